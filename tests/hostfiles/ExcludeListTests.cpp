#include "ExcludeList.h"
#include "TestHelpers.h"

using namespace std::string_literals;

//==============================================================================
// The file's own lines as ExcludeList reads and rewrites them.
TEST (ExcludeListFile, ARecordReadsBackAsWritten)
{
    const ExcludeList::Entry written { "/a b/Crash.so", true, ExcludeList::Reason::timedOut,
                                       juce::Time (2026, 11, 17, 21, 15, 3, 120), 1761120000000, true };
    ExcludeList list;
    list.add (written);
    list.add ({ "/gone.so", true, ExcludeList::Reason::leftOver, juce::Time (2026, 0, 1, 0, 0), 0, false });

    juce::TemporaryFile file;
    ASSERT_TRUE (list.write (file.getFile()));
    const auto entries = ExcludeList::read (file.getFile()).getEntries();

    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].path, written.path);
    EXPECT_TRUE (entries[0].hasRecord);
    EXPECT_EQ (entries[0].reason, written.reason);
    EXPECT_EQ (entries[0].excludedAt, written.excludedAt);
    EXPECT_EQ (entries[0].fileModified, written.fileModified);
    EXPECT_TRUE (entries[0].fileExisted);
    EXPECT_EQ (entries[1].reason, ExcludeList::Reason::leftOver);
    EXPECT_FALSE (entries[1].fileExisted);
}

namespace
{
struct FileEditCase
{
    const char* name;
    const char* before;
    std::function<void (ExcludeList&)> edit;
    const char* after;
};

void PrintTo (const FileEditCase& c, std::ostream* os) { *os << c.name; }

class ExcludeListFileEdit : public ::testing::TestWithParam<FileEditCase> {};

const char* record = "# excluded 2026-12-17T21:15:03.120Z: crashed while loading (file time 2026-11-02T09:00:00.000Z)";
} // namespace

TEST_P (ExcludeListFileEdit, KeepsEveryLineTheEditIsNotAbout)
{
    const auto& c = GetParam();
    juce::TemporaryFile file;
    ASSERT_TRUE (file.getFile().replaceWithText (juce::String (c.before).replace ("<record>", record)));

    auto list = ExcludeList::read (file.getFile());
    c.edit (list);

    EXPECT_EQ (list.toText(), juce::String (c.after).replace ("<record>", record));
}

INSTANTIATE_TEST_SUITE_P (Lines, ExcludeListFileEdit, ::testing::Values (
    FileEditCase { "RemovingAnEntryTakesItsRecordAlong", "# mine\n<record>\n/a.so\n\n/b.so\n",
                   [] (ExcludeList& l) { l.removeIf ([] (const ExcludeList::Entry& e) { return e.path == "/a.so"; }); },
                   "# mine\n\n/b.so\n" },
    FileEditCase { "ARecordWithoutItsEntryGoes", "<record>\n# the user deleted the line below\n/b.so\n",
                   [] (ExcludeList& l) { l.dropInvalidLines(); }, "# the user deleted the line below\n/b.so\n" },
    FileEditCase { "AGarbledRecordIsTheUsersComment", "# excluded sometime: crashed\n/a.so\n",
                   [] (ExcludeList& l) { l.removeIf ([] (const ExcludeList::Entry& e) { return e.path == "/a.so"; }); },
                   "# excluded sometime: crashed\n" },
    FileEditCase { "TrialsAreReplacedAtTheEnd", "# trying again first, it was loading when the last scan ended: /k.so\n/a.so\n",
                   [] (ExcludeList& l) { l.setTrials ({ "/m.so" }); },
                   "/a.so\n# trying again first, it was loading when the last scan ended: /m.so\n" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
// The key a record stores each reason by: fixed for ever, as the files already written hold it,
// whatever words the window and the command line come to show.
struct StoredReasonCase
{
    const char* name;
    ExcludeList::Reason reason;
    const char* key;
};

void PrintTo (const StoredReasonCase& c, std::ostream* os) { *os << c.name; }

class ExcludeListStoredReason : public ::testing::TestWithParam<StoredReasonCase> {};
} // namespace

TEST_P (ExcludeListStoredReason, IsWrittenAndReadBackByItsKey)
{
    const auto& c = GetParam();

    ExcludeList written;
    written.add ({ "/a.so", true, c.reason, juce::Time (2026, 11, 17, 21, 15, 3, 120), 0, false });
    EXPECT_EQ (written.toText().fromFirstOccurrenceOf (": ", false, false), juce::String (c.key) + " (no file)\n/a.so\n");

    juce::TemporaryFile file;
    ASSERT_TRUE (file.getFile().replaceWithText ("# excluded 2026-12-17T21:15:03.120Z: " + juce::String (c.key) + " (no file)\n/a.so\n"));
    const auto entries = ExcludeList::read (file.getFile()).getEntries();

    ASSERT_EQ (entries.size(), 1u);
    EXPECT_TRUE (entries[0].hasRecord);
    EXPECT_EQ (entries[0].reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P (Reasons, ExcludeListStoredReason, ::testing::Values (
    StoredReasonCase { "Crashed", ExcludeList::Reason::crashed, "crashed while loading" },
    StoredReasonCase { "TimedOut", ExcludeList::Reason::timedOut, "took longer than 15 s to load" },
    StoredReasonCase { "FailedToLoad", ExcludeList::Reason::failedToLoad, "failed to load" },
    StoredReasonCase { "LeftOver", ExcludeList::Reason::leftOver, "was loading when an earlier scan ended" },
    StoredReasonCase { "CrashedLater", ExcludeList::Reason::crashedLater, "crashed after its load returned" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A record whose reason is no key is the user's comment: its entry has no reason.
TEST (ExcludeListFile, ARecordOfAnUnknownReasonIsAComment)
{
    juce::TemporaryFile file;
    ASSERT_TRUE (file.getFile().replaceWithText ("# excluded 2026-12-17T21:15:03.120Z: crashed (no file)\n/a.so\n"));
    const auto entries = ExcludeList::read (file.getFile()).getEntries();

    ASSERT_EQ (entries.size(), 1u);
    EXPECT_FALSE (entries[0].hasRecord);
    EXPECT_EQ (ExclusionReasons::describe (entries[0]), "no reason recorded (listed by hand, or by an older version)");
}
