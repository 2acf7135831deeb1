#include "ExcludeList.h"
#include "TestHelpers.h"
#include "TextFile.h"

using namespace std::string_literals;

//==============================================================================
// The file's own lines as ExcludeList reads and rewrites them.
TEST (ExcludeListFile, ARecordReadsBackAsWritten)
{
    const ExcludeList::Entry written { "/a b/Crash.so", true, ExcludeList::Reason::timedOut,
                                       juce::Time (2026, 11, 17, 21, 15, 3, 120), 1761120000000, true, {}, {}, {} };
    ExcludeList list;
    list.add (written);
    list.add ({ "/gone.so", true, ExcludeList::Reason::leftOver, juce::Time (2026, 0, 1, 0, 0), 0, false, {}, {}, {} });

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
    juce::String after;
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
                   [] (ExcludeList& l) { l.markUnusableLines(); }, "# the user deleted the line below\n/b.so\n" },
    // A line that names no plugin stays as the user wrote it, marked; a line starting ~/ is an
    // entry, below the home folder, and is written back as it was.
    FileEditCase { "ALineThatNamesNoPluginStaysMarked", "# mine\nBad2.so\n~/.vst/Bad.so\n",
                   [] (ExcludeList& l)
                   {
                       EXPECT_EQ (l.getUnusableLines(), juce::StringArray ("Bad2.so"));
                       EXPECT_TRUE (l.markUnusableLines());
                       EXPECT_FALSE (l.markUnusableLines()) << "marked once";
                       ASSERT_EQ (l.getEntries().size(), 1u);
                       EXPECT_EQ (l.getEntries()[0].path, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst/Bad.so").getFullPathName());
                   },
                   "# mine\n" + juce::String (ExcludeList::unusableLineMark) + "\nBad2.so\n~/.vst/Bad.so\n" },
    FileEditCase { "AnEntryWrittenWithTildeIsRemovedByItsPath", "~/.vst/Bad.so\n/b.so\n",
                   [] (ExcludeList& l)
                   {
                       const auto bad = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst/Bad.so").getFullPathName();
                       EXPECT_EQ (l.removeIf ([&] (const ExcludeList::Entry& e) { return e.path == bad; }).size(), 1u);
                   },
                   "/b.so\n" },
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
    written.add ({ "/a.so", true, c.reason, juce::Time (2026, 11, 17, 21, 15, 3, 120), 0, false, {}, {}, {} });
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

//==============================================================================
// Audio Units, which have no path: each is written as a comment below its record, so that the
// host's readers, which take one absolute path a line, pass over it; the record names the unit's
// version. Files of every earlier version read as they did.
namespace
{
const char* fileRecord = "# excluded 2026-12-17T21:15:03.120Z: crashed while loading (file time 2026-11-02T09:00:00.000Z)";
const char* unitRecord = "# excluded 2027-01-03T06:20:00.000Z: took longer than 15 s to load (version 1.2.3)";
const char* lostUnitRecord = "# excluded 2027-01-03T06:20:00.000Z: failed to load (no version)";
const char* trial = "# trying again first, it was loading when the last scan ended: ";
const char* delay = "AudioUnit:Effects/aufx,Dly1,Acme";
const juce::Time addedAt (2027, 0, 3, 6, 20, 0, 0, false);

juce::String expand (const juce::String& text)
{
    return text.replace ("<file record>", fileRecord).replace ("<unit record>", unitRecord)
                              .replace ("<lost unit record>", lostUnitRecord).replace ("<trial>", trial)
                              .replace ("<added at>", addedAt.toISO8601 (true));
}

// An entry as the case table writes it: its name, and what its record says.
juce::String describe (const ExcludeList::Entry& entry)
{
    if (! entry.hasRecord)
        return entry.path;

    const auto kept = entry.path.startsWith ("AudioUnit:") ? (entry.version.isNotEmpty() ? "version " + entry.version : "no version")
                                                           : (entry.fileExisted ? "file time " + juce::String (entry.fileModified) : "no file");
    return entry.path + " (" + ExclusionReasons::describe (entry.reason) + ", " + kept + ")";
}

ExcludeList::Entry unitEntry (const juce::String& identifier, const juce::String& version)
{
    return { identifier, true, ExcludeList::Reason::crashed, addedAt, 0, false, version, {}, {} };
}

struct UnitFileCase
{
    const char* name;
    const char* before;
    std::function<void (ExcludeList&)> edit; // nullptr: the file is rewritten as read
    std::vector<juce::String> entries;       // as read, before the edit
    std::vector<juce::String> trials;        // as read, before the edit
    juce::String after;                      // "=": the bytes read
};

void PrintTo (const UnitFileCase& c, std::ostream* os) { *os << c.name; }

class ExcludeListAudioUnits : public ::testing::TestWithParam<UnitFileCase> {};
} // namespace

TEST_P (ExcludeListAudioUnits, AreReadAndRewrittenInTheCommentForm)
{
    const auto& c = GetParam();
    const auto before = expand (c.before);
    juce::TemporaryFile file;
    ASSERT_TRUE (file.getFile().replaceWithText (before));

    auto list = ExcludeList::read (file.getFile());
    juce::StringArray entries, trials;

    for (const auto& entry : list.getEntries())
        entries.add (describe (entry));

    EXPECT_EQ (entries, juce::StringArray (c.entries.data(), (int) c.entries.size()));
    EXPECT_EQ (list.getTrials(), juce::StringArray (c.trials.data(), (int) c.trials.size()));

    if (c.edit != nullptr)
        c.edit (list);

    ASSERT_TRUE (list.write (file.getFile()));
    EXPECT_EQ (readTextFile (file.getFile()), juce::String (c.after) == "=" ? before : expand (c.after));
}

INSTANTIATE_TEST_SUITE_P (Lines, ExcludeListAudioUnits, ::testing::Values (
    UnitFileCase { "AnOlderFileOfPathsStaysAsItWas", "# mine\n<file record>\n/a.so\n\n/b.so\n<trial>/k.so\n", nullptr,
                   { "/a.so (crashed while loading, file time 1793610000000)", "/b.so" }, { "/k.so" }, "=" },
    UnitFileCase { "UnitsThisVersionWroteReadBackByteForByte",
                   "<unit record>\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n<lost unit record>\n# audio unit: AudioUnit:Synths/aumu,Sy  ,Acm \n",
                   nullptr,
                   { "AudioUnit:Effects/aufx,Dly1,Acme (took longer than 15 s to load, version 1.2.3)",
                     "AudioUnit:Synths/aumu,Sy  ,Acm  (failed to load, no version)" }, {}, "=" },
    UnitFileCase { "PathsAndUnitsMixed", "<file record>\n/a.so\n# mine\n<unit record>\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n\n/b.vst3\n",
                   nullptr,
                   { "/a.so (crashed while loading, file time 1793610000000)",
                     "AudioUnit:Effects/aufx,Dly1,Acme (took longer than 15 s to load, version 1.2.3)", "/b.vst3" }, {}, "=" },
    UnitFileCase { "ABareLineByHandIsAnEntryWrittenAsAComment", "/a.so\n  AudioUnit:Effects/aufx,Dly1,Acme  \n# mine\n", nullptr,
                   { "/a.so", "AudioUnit:Effects/aufx,Dly1,Acme" }, {}, "/a.so\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n# mine\n" },
    UnitFileCase { "ABareLineBelowARecordKeepsIt", "<unit record>\nAudioUnit:Effects/aufx,Dly1,Acme\n", nullptr,
                   { "AudioUnit:Effects/aufx,Dly1,Acme (took longer than 15 s to load, version 1.2.3)" }, {},
                   "<unit record>\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n" },
    UnitFileCase { "AUnitWithoutItsThreeCodesIsNoEntry",
                   "AudioUnit:Effects/aufx,Dly1\n# audio unit: AudioUnit:Effects/aufx,,Acme\n# audio unit: /a.so\n",
                   [] (ExcludeList& l) { EXPECT_EQ (l.getUnusableLines().size(), 1); l.markUnusableLines(); }, {}, {},
                   juce::String (ExcludeList::unusableLineMark) + "\nAudioUnit:Effects/aufx,Dly1\n# audio unit: AudioUnit:Effects/aufx,,Acme\n# audio unit: /a.so\n" },
    UnitFileCase { "ARecordOfTheOtherKindIsNotTheEntrysRecord",
                   "<unit record>\n/a.so\n<file record>\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n",
                   [] (ExcludeList& l) { l.markUnusableLines(); }, { "/a.so", "AudioUnit:Effects/aufx,Dly1,Acme" }, {},
                   "/a.so\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n" },
    UnitFileCase { "AUnitIsAddedWithItsVersion", "/a.so\n",
                   [] (ExcludeList& l) { l.add (unitEntry (delay, "1.2.3")); l.add (unitEntry ("AudioUnit:Synths/aumu,Syn1,Acme", {})); },
                   { "/a.so" }, {},
                   "/a.so\n# excluded 2027-01-03T06:20:00.000Z: crashed while loading (version 1.2.3)\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n"
                   "# excluded <added at>: crashed while loading (no version)\n# audio unit: AudioUnit:Synths/aumu,Syn1,Acme\n" },
    UnitFileCase { "RemovingAUnitTakesItsRecordAlong",
                   "<file record>\n/a.so\n<unit record>\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n# mine\n",
                   [] (ExcludeList& l) { l.removeIf ([] (const ExcludeList::Entry& e) { return e.path == delay; }); },
                   { "/a.so (crashed while loading, file time 1793610000000)",
                     "AudioUnit:Effects/aufx,Dly1,Acme (took longer than 15 s to load, version 1.2.3)" }, {},
                   "<file record>\n/a.so\n# mine\n" },
    UnitFileCase { "TrialsNameUnits", "/a.so\n<trial>AudioUnit:Effects/aufx,Dly1,Acme\n<trial>/k.so\n",
                   [] (ExcludeList& l) { l.setTrials ({ "/m.so", "AudioUnit:Synths/aumu,Sy  ,Acm " }); },
                   { "/a.so" }, { "AudioUnit:Effects/aufx,Dly1,Acme", "/k.so" },
                   "/a.so\n<trial>/m.so\n<trial>AudioUnit:Synths/aumu,Sy  ,Acm \n" },
    UnitFileCase { "ExcludingAUnitEndsItsTrial", "<trial>AudioUnit:Effects/aufx,Dly1,Acme\n",
                   [] (ExcludeList& l) { l.add (unitEntry (delay, "1.2.3")); }, {}, { "AudioUnit:Effects/aufx,Dly1,Acme" },
                   "# excluded <added at>: crashed while loading (version 1.2.3)\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The line of cause above a record: why the plugin failed, by a key of the scanner's own and in
// words. Readers that know only records take it for a comment.
namespace
{
const char* causeLine = "# cause [missing library]: needs libfoo.so.1, which is not installed";

ExcludeList::Entry causedEntry (const juce::String& path, const juce::String& key, const juce::String& words)
{
    return { path, true, ExcludeList::Reason::failedToLoad, addedAt, 0, false, {}, key, words };
}

// What a reader that takes no comment sees of the file.
juce::StringArray linesNotComments (const juce::String& text)
{
    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromLines (text))
        if (! line.trim().startsWithChar ('#'))
            lines.add (line);

    return lines;
}
} // namespace

// Directly above its record, on one line whatever the words hold, and read back with both.
TEST (ExcludeListCause, IsWrittenAboveItsRecordAndReadBack)
{
    const struct
    {
        const char* what;
        juce::String key, words;
        juce::String readKey, readWords;
    } cases[] = {
        { "words", "missing library", "needs libfoo.so.1, which is not installed", "missing library", "needs libfoo.so.1, which is not installed" },
        { "line breaks", "loader error", "cannot open shared object file:\nlibfoo.so.1\r\nat all", "loader error",
          "cannot open shared object file: libfoo.so.1  at all" },
        { "a break at the end", "system too old", "needs GLIBC_2.38\n", "system too old", "needs GLIBC_2.38" },
        { "not ASCII", "missing library", juce::String::fromUTF8 ("needs libGr\xc3\xb6\xc3\x9f" "e.so \xe2\x80\x94 \xe6\x97\xa5"), "missing library",
          juce::String::fromUTF8 ("needs libGr\xc3\xb6\xc3\x9f" "e.so \xe2\x80\x94 \xe6\x97\xa5") },
        { "words that look like a key's end", "threw", "threw [std::runtime_error]: bad", "threw", "threw [std::runtime_error]: bad" },
        { "a key that would end early", "odd]\nkey", "words", "oddkey", "words" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ExcludeList written;
        written.add (causedEntry ("/a.so", c.key, c.words));
        const auto lines = juce::StringArray::fromLines (written.toText().trimEnd());

        ASSERT_EQ (lines.size(), 3) << written.toText();
        EXPECT_TRUE (lines[0].startsWith ("# cause [" + c.readKey + "]: ")) << lines[0];
        EXPECT_TRUE (lines[1].startsWith ("# excluded ")) << lines[1];
        EXPECT_EQ (lines[2], "/a.so");

        juce::TemporaryFile file;
        ASSERT_TRUE (written.write (file.getFile()));
        const auto read = ExcludeList::read (file.getFile());
        const auto entries = read.getEntries();

        ASSERT_EQ (entries.size(), 1u);
        EXPECT_TRUE (entries[0].hasRecord);
        EXPECT_EQ (entries[0].reason, ExcludeList::Reason::failedToLoad);
        EXPECT_EQ (entries[0].causeKey, c.readKey);
        EXPECT_EQ (entries[0].cause, c.readWords);
        EXPECT_EQ (read.toText(), written.toText()) << "rewritten as read";
    }

    ExcludeList withoutCause;
    withoutCause.add (causedEntry ("/a.so", {}, {}));
    EXPECT_FALSE (withoutCause.toText().contains ("# cause")) << withoutCause.toText();
}

// Only the line directly above a record is its cause.
TEST (ExcludeListCause, OnlyTheLineDirectlyAboveARecordIsItsCause)
{
    const struct
    {
        const char* what;
        const char* text;
        bool hasRecord;
        const char* cause;
    } cases[] = {
        { "directly above", "<cause>\n<file record>\n/a.so\n", true, "needs libfoo.so.1, which is not installed" },
        { "a blank line between", "<cause>\n\n<file record>\n/a.so\n", true, "" },
        { "a comment between", "<cause>\n# mine\n<file record>\n/a.so\n", true, "" },
        { "above an entry without a record", "<cause>\n/a.so\n", false, "" },
        { "above the user's comment", "<cause>\n# excluded 2026-12-17T21:15:03.120Z: crashed (no file)\n/a.so\n", false, "" },
        { "the nearer of two", "# cause [threw]: first\n<cause>\n<file record>\n/a.so\n", true, "needs libfoo.so.1, which is not installed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::TemporaryFile file;
        ASSERT_TRUE (file.getFile().replaceWithText (expand (c.text).replace ("<cause>", causeLine)));
        const auto entries = ExcludeList::read (file.getFile()).getEntries();

        ASSERT_EQ (entries.size(), 1u);
        EXPECT_EQ (entries[0].hasRecord, c.hasRecord);
        EXPECT_EQ (entries[0].cause, c.cause);
        EXPECT_EQ (entries[0].causeKey, juce::String (c.cause).isEmpty() ? "" : "missing library");
    }
}

// Files of every earlier version, which wrote no causes, read as they did, and so does a file with
// causes for whoever reads only records: the same entries, the same reasons and times.
TEST (ExcludeListCause, CausesChangeNothingForAReaderOfRecords)
{
    const auto before = expand ("# mine\n<file record>\n/a.so\n\n/b.so\n<unit record>\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n"
                                "<lost unit record>\n# audio unit: AudioUnit:Synths/aumu,Syn1,Acme\n");
    const auto withCauses = expand ("# mine\n<cause>\n<file record>\n/a.so\n\n/b.so\n# cause [timed out]: waited on a pipe\n<unit record>\n"
                                    "# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n<lost unit record>\n# audio unit: AudioUnit:Synths/aumu,Syn1,Acme\n")
                                .replace ("<cause>", causeLine);

    juce::TemporaryFile oldFile, newFile;
    ASSERT_TRUE (oldFile.getFile().replaceWithText (before));
    ASSERT_TRUE (newFile.getFile().replaceWithText (withCauses));
    const auto oldList = ExcludeList::read (oldFile.getFile());
    const auto newList = ExcludeList::read (newFile.getFile());
    const auto oldEntries = oldList.getEntries();
    const auto newEntries = newList.getEntries();

    juce::StringArray described;

    for (const auto& entry : oldEntries)
        described.add (describe (entry));

    EXPECT_EQ (described, juce::StringArray ("/a.so (crashed while loading, file time 1793610000000)", "/b.so",
                                             "AudioUnit:Effects/aufx,Dly1,Acme (took longer than 15 s to load, version 1.2.3)",
                                             "AudioUnit:Synths/aumu,Syn1,Acme (failed to load, no version)"));
    ASSERT_EQ (newEntries.size(), oldEntries.size());

    for (size_t i = 0; i < oldEntries.size(); ++i)
    {
        SCOPED_TRACE (oldEntries[i].path);
        EXPECT_EQ (newEntries[i].path, oldEntries[i].path);
        EXPECT_EQ (newEntries[i].hasRecord, oldEntries[i].hasRecord);
        EXPECT_EQ (newEntries[i].reason, oldEntries[i].reason);
        EXPECT_EQ (newEntries[i].excludedAt, oldEntries[i].excludedAt);
        EXPECT_EQ (newEntries[i].fileModified, oldEntries[i].fileModified);
        EXPECT_EQ (newEntries[i].fileExisted, oldEntries[i].fileExisted);
        EXPECT_EQ (newEntries[i].version, oldEntries[i].version);
        EXPECT_EQ (oldEntries[i].causeKey + oldEntries[i].cause, "");
    }

    EXPECT_EQ (newEntries[0].cause, "needs libfoo.so.1, which is not installed");
    EXPECT_EQ (newEntries[2].causeKey, "timed out");
    EXPECT_EQ (newEntries[2].cause, "waited on a pipe");
    EXPECT_EQ (newEntries[1].cause + newEntries[3].cause, "");

    EXPECT_EQ (linesNotComments (withCauses), linesNotComments (before)) << "what a host reads";
    EXPECT_EQ (oldList.toText(), before);
    EXPECT_EQ (newList.toText(), withCauses);
}

// A cause goes with its record: removed with it, and dropped once it stands above none; the user's
// comments stay.
INSTANTIATE_TEST_SUITE_P (CauseLines, ExcludeListFileEdit, ::testing::Values (
    FileEditCase { "RemovingAnEntryTakesItsCauseAlong",
                   "# mine\n# cause [crashed]: in its constructor\n<record>\n/a.so\n# cause [threw]: an exception\n<record>\n/b.so\n",
                   [] (ExcludeList& l)
                   {
                       const auto removed = l.removeIf ([] (const ExcludeList::Entry& e) { return e.path == "/a.so"; });
                       ASSERT_EQ (removed.size(), 1u);
                       EXPECT_EQ (removed[0].causeKey, "crashed");
                       EXPECT_EQ (removed[0].cause, "in its constructor");
                   },
                   "# mine\n# cause [threw]: an exception\n<record>\n/b.so\n" },
    FileEditCase { "AStrayCauseGoesWhenUnusableLinesAreMarked",
                   "# cause [crashed]: its record was deleted\n# mine\n/b.so\n# cause [threw]: above an entry\n/c.so\n",
                   [] (ExcludeList& l) { l.markUnusableLines(); }, "# mine\n/b.so\n/c.so\n" },
    FileEditCase { "ARecordAboveAnUnusableLineGoes", "<record>\nnot a path\n/b.so\n", [] (ExcludeList& l) { l.markUnusableLines(); },
                   juce::String (ExcludeList::unusableLineMark) + "\nnot a path\n/b.so\n" },
    FileEditCase { "ACauseGoesWithTheRecordOfAnUnusableLine", "# mine\n# cause [crashed]: x\n<record>\nnot a path\n/b.so\n",
                   [] (ExcludeList& l) { l.markUnusableLines(); }, "# mine\n" + juce::String (ExcludeList::unusableLineMark) + "\nnot a path\n/b.so\n" },
    FileEditCase { "ACauseGoesWithARecordWithoutItsEntry", "# cause [crashed]: x\n<record>\n# the user deleted the line below\n/b.so\n",
                   [] (ExcludeList& l) { l.markUnusableLines(); }, "# the user deleted the line below\n/b.so\n" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Any rewrite drops a cause that stands above no record, the scanner's own add too.
TEST (ExcludeListCause, AStrayCauseGoesWhenAnEntryIsAdded)
{
    juce::TemporaryFile file;
    ASSERT_TRUE (file.getFile().replaceWithText ("# cause [crashed]: its record was deleted\n# mine\n/b.so\n\n# cause [threw]: above a blank\n\n"));

    auto list = ExcludeList::read (file.getFile());
    list.add (causedEntry ("/c.so", "threw", "an exception"));

    EXPECT_EQ (list.toText(), expand ("# mine\n/b.so\n\n\n# cause [threw]: an exception\n# excluded <added at>: failed to load (no file)\n/c.so\n"));
}

// A unit's cause stands above its record as a file's does.
TEST (ExcludeListCause, AnAudioUnitsCauseStandsAboveItsRecord)
{
    auto unit = unitEntry (delay, "1.2.3");
    unit.causeKey = "crashed";
    unit.cause = "crashed in the unit's own code";

    ExcludeList written;
    written.add (causedEntry ("/a.so", "threw", "an exception"));
    written.add (unit);
    EXPECT_EQ (written.toText(), expand ("# cause [threw]: an exception\n# excluded <added at>: failed to load (no file)\n/a.so\n"
                                         "# cause [crashed]: crashed in the unit's own code\n# excluded <added at>: crashed while loading (version 1.2.3)\n"
                                         "# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n"));

    juce::TemporaryFile file;
    ASSERT_TRUE (written.write (file.getFile()));
    auto read = ExcludeList::read (file.getFile());
    const auto entries = read.getEntries();

    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (describe (entries[1]), "AudioUnit:Effects/aufx,Dly1,Acme (crashed while loading, version 1.2.3)");
    EXPECT_EQ (entries[1].causeKey, "crashed");
    EXPECT_EQ (entries[1].cause, "crashed in the unit's own code");

    const auto removed = read.removeIf ([] (const ExcludeList::Entry& e) { return e.path == delay; });
    ASSERT_EQ (removed.size(), 1u);
    EXPECT_EQ (removed[0].cause, "crashed in the unit's own code");
    EXPECT_EQ (read.toText(), expand ("# cause [threw]: an exception\n# excluded <added at>: failed to load (no file)\n/a.so\n"));
}
