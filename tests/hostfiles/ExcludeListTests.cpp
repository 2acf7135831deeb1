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
