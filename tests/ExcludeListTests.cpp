#include "PathCase.h"
#include "TestHelpers.h"

#include <functional>

class ExcludeListTest : public HostFolderTest {};

using Access = PluginScannerTestAccess;
using namespace std::string_literals;

namespace
{
const std::string cacheSentinel = "<KNOWNPLUGINS/>";
const std::string markerSentinel = "/marker/entry.so";

struct LoadCase
{
    // Becomes the test name suffix, so it must be unique within the table and hold just letters,
    // digits or underscores, as GoogleTest requires.
    const char* name;
    // A std::string rather than a C string, because the UTF-16 case contains zero bytes that would
    // otherwise end the text early.
    std::string bytes;
    FileKind kind;
    std::vector<juce::String> entries;   // the in-memory list afterwards
    // Exact bytes expected on disk, or one of the markers "<missing>" and "<folder>" when there is
    // no regular file to read.
    std::string fileAfter;               // "=" means unchanged
    // The complete log in order, so an extra message fails the case as much as a missing one.
    std::vector<juce::String> log;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the raw bytes of the case.
void PrintTo (const LoadCase& c, std::ostream* os) { *os << c.name; }

// HostFolderTest already is the test fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base class.
class ExcludeListLoad : public HostFolderTest, public ::testing::WithParamInterface<LoadCase> {};
} // namespace

TEST_P (ExcludeListLoad, LoadsCleansAndReports)
{
    const auto& c = GetParam();
    const auto file = hostFile (PluginScanner::excludeListFileName);

    writeBytes (PluginScanner::pluginCacheFileName, cacheSentinel);
    writeBytes (PluginScanner::loadingMarkerFileName, markerSentinel);

    layOut (PluginScanner::excludeListFileName, c.kind, c.bytes);

    // Taken before the load, because "=" cases are checked against what really was on disk,
    // including the unreadable file, whose bytes are read here and again after the load.
    const auto before = readBytes (PluginScanner::excludeListFileName);

    PluginScanner scanner;
    // Attached before the load, since the load's own messages are under test here.
    CallbackRecorder log (scanner);

    read (c.kind, [&] { Access::loadExcludeList (scanner); });

    EXPECT_EQ (Access::excludeList (scanner), juce::StringArray (c.entries.data(), (int) c.entries.size()));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), c.fileAfter == "=" ? before : c.fileAfter);
    EXPECT_EQ (log.lines, juce::StringArray (c.log.data(), (int) c.log.size()));
    EXPECT_EQ (readBytes (PluginScanner::pluginCacheFileName), cacheSentinel);
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), markerSentinel);
}

// Cleaning rewrites the file only when a line is invalid: surrounding spaces, duplicates, other
// line endings and other encodings leave the bytes alone. For "relative/x.so\n/a\n" both lines go,
// the first for not being absolute and the second for being too short, which leaves an empty file
// and just the cleaning message. The "Loaded" message is expected only when at least one entry
// remains, and it counts duplicates, so "/a.so" listed twice gives 2.
INSTANTIATE_TEST_SUITE_P (Files, ExcludeListLoad, ::testing::Values (
    LoadCase { "Missing", "", FileKind::missing, {}, "<missing>", {} },
    LoadCase { "FolderInPlaceOfFile", "", FileKind::folder, {}, "<folder>", {} },
    LoadCase { "Unreadable", "/a/b.so\n", FileKind::unreadable, {}, "=", {} },
    LoadCase { "Empty", "", FileKind::bytes, {}, "", {} },
    LoadCase { "PathWithSpacesAround", "   /usr/lib/vst/a b.so  \n", FileKind::bytes, { "/usr/lib/vst/a b.so" }, "=", { "Loaded 1 excluded plugins" } },
    LoadCase { "CommentBlankAndEntry", "# hung last time\n\n/a/b.so\n", FileKind::bytes, { "/a/b.so" }, "=", { "Loaded 1 excluded plugins" } },
    LoadCase { "AudioUnitLineIsCleaned", "/a.so\nAudioUnit:Effects/aufx,dely,appl\n/b.vst3\n", FileKind::bytes, { "/a.so", "/b.vst3" },
               "/a.so\n/b.vst3\n", { "Cleaned invalid entries from exclude list", "Loaded 2 excluded plugins" } },
    LoadCase { "OnlyInvalidLines", "relative/x.so\n/a\n", FileKind::bytes, {}, "", { "Cleaned invalid entries from exclude list" } },
    LoadCase { "CleaningKeepsTheUsersComments", "# mine\nrelative/x.so\n\n/a.so\n", FileKind::bytes, { "/a.so" }, "# mine\n\n/a.so\n",
               { "Cleaned invalid entries from exclude list", "Loaded 1 excluded plugins" } },
    LoadCase { "DuplicatesStay", "/a.so\n/a.so\n", FileKind::bytes, { "/a.so", "/a.so" }, "=", { "Loaded 2 excluded plugins" } },
    LoadCase { "CrLfLines", "/a.so\r\n/b.so\r\n", FileKind::bytes, { "/a.so", "/b.so" }, "=", { "Loaded 2 excluded plugins" } },
    LoadCase { "CrLines", "/a.so\r/b.so", FileKind::bytes, { "/a.so", "/b.so" }, "=", { "Loaded 2 excluded plugins" } },
    LoadCase { "Utf8ByteOrderMark", "\xef\xbb\xbf/a.so\n", FileKind::bytes, { "/a.so" }, "=", { "Loaded 1 excluded plugins" } },
    LoadCase { "Utf16LittleEndian", "\xff\xfe/\0a\0.\0s\0o\0\n\0"s, FileKind::bytes, { "/a.so" }, "=", { "Loaded 1 excluded plugins" } },
    LoadCase { "NonAsciiPath", "/home/j\xc3\xb8rn/.vst/\xe9\x9f\xb3.so\n", FileKind::bytes,
               { juce::String (juce::CharPointer_UTF8 ("/home/j\xc3\xb8rn/.vst/\xe9\x9f\xb3.so")) }, "=", { "Loaded 1 excluded plugins" } }),
    [] (const auto& info) { return std::string (info.param.name); });

// A failed rewrite must not bring the invalid line back into memory: "not-a-path" is dropped from
// the list while the file still has it. The error takes the place of the cleaning message, and the
// load still reports its one entry.
TEST_F (ExcludeListTest, CleaningThatCannotBeWrittenIsReportedAsAFailure)
{
    writeBytes (PluginScanner::excludeListFileName, "/a.so\nnot-a-path\n");
    const auto before = readBytes (PluginScanner::excludeListFileName);

    PluginScanner scanner;
    CallbackRecorder log (scanner);
    {
        // Limited to this block, so the folder is restored before the file is read again and
        // before the fixture cleans up.
        ScopedReadOnlyFolder readOnly (hostDirectory());
        Access::loadExcludeList (scanner);
    }

    EXPECT_EQ (Access::excludeList (scanner), juce::StringArray ("/a.so"));
    EXPECT_EQ (log.lines, juce::StringArray ("ERROR: Failed to write to exclude list file", "Loaded 1 excluded plugins"));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), before);
}

//==============================================================================
namespace
{
struct AddCase
{
    const char* name;
    const char* fileBefore;   // nullptr: no host folder at all
    juce::String identifier;
    // Compared after record lines have been replaced by "<record>", as their time differs from run
    // to run.
    const char* fileAfter;
    std::vector<juce::String> log;
    // Not the same as having been added: the scanner's own plugin is excluded by rule though no
    // file gets written for it.
    bool excludedAfter;
};

void PrintTo (const AddCase& c, std::ostream* os) { *os << c.name; }

class ExcludeListAdd : public HostFolderTest, public ::testing::WithParamInterface<AddCase> {};
} // namespace

// The file with each record line the scanner wrote, which holds the time, shown as "<record>".
std::string withRecordsMarked (const std::string& bytes)
{
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    // addLines yields an empty last line for text that ends in a line break: "/a\n" gives "/a" and
    // "". That one is dropped here and the break is put back when joining, so real contents must
    // end in a line break or their last line would be lost.
    lines.remove (lines.size() - 1);

    for (auto& line : lines)
        if (line.startsWith ("# excluded "))
            line = "<record>";

    // Empty text and the "<missing>" style markers are not file contents and are returned as they
    // came, without the added line break.
    return bytes.empty() || bytes[0] == '<' ? bytes : (lines.joinIntoString ("\n") + "\n").toStdString();
}

TEST_P (ExcludeListAdd, RecordsInMemoryAndInTheFile)
{
    const auto& c = GetParam();

    if (c.fileBefore != nullptr)
        writeBytes (PluginScanner::excludeListFileName, c.fileBefore);

    PluginScanner scanner;
    Access::loadExcludeList (scanner);
    // Created after the load, so messages about loading or cleaning the prepared file stay out of
    // the expected log, which holds the outcome of the add alone.
    CallbackRecorder log (scanner);

    Access::addToExcludeList (scanner, c.identifier);

    EXPECT_EQ (withRecordsMarked (readBytes (PluginScanner::excludeListFileName)), c.fileAfter);
    EXPECT_EQ (log.lines, juce::StringArray (c.log.data(), (int) c.log.size()));
    EXPECT_EQ (Access::isPluginExcluded (scanner, c.identifier), c.excludedAfter);
}

// A new entry goes to the end of the file with its record line directly above it, and existing
// comments and blank lines keep their place. The shortest accepted path has three characters:
// "/ab" is added, while "/a" is neither written nor excluded. Refused identifiers create no file
// and log nothing, and an entry that is already listed adds no second one.
INSTANTIATE_TEST_SUITE_P (Files, ExcludeListAdd, ::testing::Values (
    AddCase { "CreatesFolderAndFile", nullptr, "/usr/lib/vst/hang.so", "<record>\n/usr/lib/vst/hang.so\n", { "Added to exclude list: /usr/lib/vst/hang.so" }, true },
    AddCase { "RebuildsFromTheFileKeepingComments", "# comment\n  /a.so \n\nAudioUnit:x,y,z\n/a.so\n", "/b.so",
              "# comment\n/a.so\n\n/a.so\n<record>\n/b.so\n", { "Added to exclude list: /b.so" }, true },
    AddCase { "AudioUnitIsNeverAdded", nullptr, "AudioUnit:Synths/aumu,abcd,Manu", "<missing>", {}, false },
    // Where case counts, the entry names another file.
    PathCase::ignoresCase() ? AddCase { "ListedInOtherCase", "/Usr/Lib/VST/A.so\n", "/usr/lib/vst/a.so", "/Usr/Lib/VST/A.so\n", {}, true }
                            : AddCase { "ListedInOtherCase", "/Usr/Lib/VST/A.so\n", "/usr/lib/vst/a.so", "/Usr/Lib/VST/A.so\n<record>\n/usr/lib/vst/a.so\n",
                                        { "Added to exclude list: /usr/lib/vst/a.so" }, true },
    AddCase { "OwnPluginIsNotAdded", nullptr, "/usr/lib/vst3/ZQ MIDI.vst3", "<missing>", {}, true },
    AddCase { "ThreeCharactersAreEnough", nullptr, "/ab", "<record>\n/ab\n", { "Added to exclude list: /ab" }, true },
    AddCase { "TwoCharactersAreNot", nullptr, "/a", "<missing>", {}, false },
    AddCase { "RelativePathIsNotAdded", nullptr, "vst/a.so", "<missing>", {}, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ExcludeListTest, IdentifierWithLineBreakNeverAddsLinesToTheFile)
{
    writeBytes (PluginScanner::excludeListFileName, "/a.so\n");

    PluginScanner scanner;
    Access::loadExcludeList (scanner);
    CallbackRecorder log (scanner);

    for (const auto* breakText : { "\n", "\r\n", "\r" })
    {
        // Written as it stands, this would become two lines, and the second would exclude a plugin
        // that nobody asked to exclude.
        const auto crafted = "/tmp/evil.so" + juce::String (breakText) + "/usr/lib/vst/good.so";
        Access::addToExcludeList (scanner, crafted);

        EXPECT_TRUE (Access::isPluginExcluded (scanner, crafted)) << "stays excluded for this run";
    }

    // The identifier is kept in memory as one whole string, so neither half of it matches by
    // itself.
    EXPECT_FALSE (Access::isPluginExcluded (scanner, "/usr/lib/vst/good.so"));
    EXPECT_FALSE (Access::isPluginExcluded (scanner, "/tmp/evil.so"));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), "/a.so\n");
    // One error for each of the three line breaks, as every attempt is refused and the file keeps
    // its single entry.
    EXPECT_EQ (log.lines, juce::StringArray ({ "ERROR: Failed to write to exclude list file",
                                               "ERROR: Failed to write to exclude list file",
                                               "ERROR: Failed to write to exclude list file" }));
}

TEST_F (ExcludeListTest, WriteFailureKeepsTheEntryInMemoryOnly)
{
    // A file where the host data folder should be: nothing can be created below it.
    ASSERT_TRUE (hostDirectory().getParentDirectory().createDirectory());
    // The parent has to exist first, or this file could not be created. It then occupies the
    // folder's own path, which makes creating the folder fail too.
    ASSERT_TRUE (hostDirectory().replaceWithText ("not a folder"));

    PluginScanner scanner;
    CallbackRecorder log (scanner);
    Access::addToExcludeList (scanner, "/usr/lib/vst/crash.so");

    // The plugin must stay excluded for the running scanner even though nothing could be saved.
    EXPECT_TRUE (Access::isPluginExcluded (scanner, "/usr/lib/vst/crash.so"));
    EXPECT_EQ (log.lines, juce::StringArray ("ERROR: Failed to write to exclude list file"));
    EXPECT_EQ (hostDirectory().loadFileAsString(), "not a folder");
}

//==============================================================================
namespace
{
struct ExclusionCase
{
    const char* name;
    juce::String identifier;
    bool excluded;
};

void PrintTo (const ExclusionCase& c, std::ostream* os) { *os << c.name; }

class Exclusion : public HostFolderTest, public ::testing::WithParamInterface<ExclusionCase> {};
} // namespace

TEST_P (Exclusion, FollowsTheListAndTheOwnPluginRules)
{
    // One listed path is enough, because the other excluded cases have to come from the built-in
    // rules and not from the file.
    writeBytes (PluginScanner::excludeListFileName, "/usr/lib/vst/Listed.so\n");

    PluginScanner scanner;
    Access::loadExcludeList (scanner);

    EXPECT_EQ (Access::isPluginExcluded (scanner, GetParam().identifier), GetParam().excluded);
}

// Listed paths match as a whole, so a prefix of one does not count, and letter case follows the
// platform. Own bundle names ignore case and a trailing slash but need the right extension: "ZQ
// MIDI.vst3" matches and "ZQ MIDI.so" does not. The "Z-" prefix is case-sensitive and applies to
// .component bundles, not to .vst3. The manufacturer code must match in case and counts only after
// a comma in an AudioUnit identifier, so a file path ending in ",Zqph" is not excluded.
INSTANTIATE_TEST_SUITE_P (Files, Exclusion, ::testing::Values (
    ExclusionCase { "ListedEntry", "/usr/lib/vst/Listed.so", true },
    ExclusionCase { "ListedEntryInOtherCase", "/USR/lib/vst/listed.SO", PathCase::ignoresCase() },
    ExclusionCase { "PrefixOfListedEntry", "/usr/lib/vst/Listed", false },
    ExclusionCase { "OwnBundle", "/usr/lib/vst3/ZQH Multi FX.vst3", true },
    ExclusionCase { "OwnBundleInOtherCase", "/usr/lib/vst3/zq midi.VST3", true },
    ExclusionCase { "OwnBundleWithTrailingSlash", "/usr/lib/vst3/NW-ZQHInst.vst3/", true },
    ExclusionCase { "OwnComponent", "/Library/Audio/Plug-Ins/Components/Ableton ZQH.component", true },
    ExclusionCase { "OwnBaseNameAsVst2", "/usr/lib/vst/ZQ MIDI.so", false },
    ExclusionCase { "ZDashComponentInCapitals", "/Library/Z-Thing.COMPONENT", true },
    ExclusionCase { "LowerZDashComponent", "/Library/z-Thing.component", false },
    ExclusionCase { "ZDashVst3", "/usr/lib/vst3/Z-Thing.vst3", false },
    ExclusionCase { "OwnAudioUnitManufacturer", "AudioUnit:Effects/aufx,abcd,Zqph", true },
    ExclusionCase { "AudioUnitManufacturerInLowerCase", "AudioUnit:Effects/aufx,abcd,zqph", false },
    ExclusionCase { "OtherAudioUnit", "AudioUnit:Effects/aufx,abcd,Appl", false },
    ExclusionCase { "AudioUnitWithoutComma", "AudioUnit:Zqph", false },
    ExclusionCase { "ManufacturerCodeInAPath", "/usr/lib/vst/a,Zqph", false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ExcludeListTest, ExcludedPluginsArePurgedFromTheCacheAndTheCacheIsSaved)
{
    PluginScanner scanner;
    auto& cache = Access::cache (scanner);

    cache.add (makeDescription ("Listed", "/usr/lib/vst/listed.so", 1));
    // Two descriptions that share one file, excluded by the own-plugin rule without being listed.
    // The log counts descriptions and not files: 1 listed plus these 2 gives the 3 expected below.
    cache.add (makeDescription ("Shell A", "/usr/lib/vst3/ZQ MIDI.vst3", 2));
    cache.add (makeDescription ("Shell B", "/usr/lib/vst3/ZQ MIDI.vst3", 3));
    cache.add (makeDescription ("Kept", "/usr/lib/vst/kept.so", 4));

    writeBytes (PluginScanner::excludeListFileName, "/usr/lib/vst/listed.so\n");
    Access::loadExcludeList (scanner);
    CallbackRecorder log (scanner);

    Access::removeExcludedFromCache (scanner);

    ASSERT_EQ (cache.size(), 1);
    EXPECT_EQ (cache.getDescriptions()[0].name, "Kept");
    EXPECT_EQ (log.lines, juce::StringArray ("Removed 3 excluded plugins from cache"));

    // A second scanner starts without the first one's memory, so finding the kept plugin here
    // shows that the purge also saved the cache to disk.
    PluginScanner reader;
    Access::loadPluginCache (reader);
    ASSERT_EQ (Access::cache (reader).size(), 1);
    EXPECT_EQ (Access::cache (reader).getDescriptions()[0].fileOrIdentifier, "/usr/lib/vst/kept.so");
}

TEST_F (ExcludeListTest, NothingToPurgeLeavesTheCacheFileAlone)
{
    // This text does not contain the "Kept" plugin, so any save of the cache would change the
    // bytes and be noticed.
    writeBytes (PluginScanner::pluginCacheFileName, cacheSentinel);

    PluginScanner scanner;
    Access::cache (scanner).add (makeDescription ("Kept", "/usr/lib/vst/kept.so", 4));
    CallbackRecorder log (scanner);

    Access::removeExcludedFromCache (scanner);

    EXPECT_EQ (Access::cache (scanner).size(), 1);
    EXPECT_TRUE (log.lines.isEmpty());
    EXPECT_EQ (readBytes (PluginScanner::pluginCacheFileName), cacheSentinel);
}

//==============================================================================
// The file's own lines as ExcludeList reads and rewrites them.
TEST (ExcludeListFile, ARecordReadsBackAsWritten)
{
    // juce::Time counts months from zero, so 11 is December. The 120 milliseconds matter: the
    // record must store the time that finely for the comparison below to hold. The space in the
    // path checks that the entry line is not split.
    const ExcludeList::Entry written { "/a b/Crash.so", true, ExcludeList::Reason::timedOut,
                                       juce::Time (2026, 11, 17, 21, 15, 3, 120), 1761120000000, true };
    ExcludeList list;
    list.add (written);
    // The opposite case, a file that did not exist when it was excluded. That has to survive the
    // round trip as well.
    list.add ({ "/gone.so", true, ExcludeList::Reason::leftOver, juce::Time (2026, 0, 1, 0, 0), 0, false });

    juce::TemporaryFile file;
    ASSERT_TRUE (list.write (file.getFile()));
    // Held by value, since the list it comes from is a temporary that is gone after this
    // statement.
    const auto entries = ExcludeList::read (file.getFile()).getEntries();

    // Asserted rather than expected, because the lines below index into the vector.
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
    // The one change made between reading and comparing; it works on the list in memory and does
    // not save it.
    std::function<void (ExcludeList&)> edit;
    const char* after;
};

void PrintTo (const FileEditCase& c, std::ostream* os) { *os << c.name; }

class ExcludeListFileEdit : public ::testing::TestWithParam<FileEditCase> {};

// A well-formed record, put in for "<record>" in the cases below. It has to parse, as a line that
// merely starts with "# excluded " is treated as a user comment and would test something else.
const char* record = "# excluded 2026-12-17T21:15:03.120Z: crashed while loading (file time 2026-11-02T09:00:00.000Z)";
} // namespace

TEST_P (ExcludeListFileEdit, KeepsEveryLineTheEditIsNotAbout)
{
    const auto& c = GetParam();
    juce::TemporaryFile file;
    ASSERT_TRUE (file.getFile().replaceWithText (juce::String (c.before).replace ("<record>", record)));

    auto list = ExcludeList::read (file.getFile());
    c.edit (list);

    // Compares the text the list would write, so the result does not depend on a second trip
    // through the file.
    EXPECT_EQ (list.toText(), juce::String (c.after).replace ("<record>", record));
}

// A record belongs to the entry directly below it and leaves together with it. When a comment
// stands between them the record has no entry, so dropInvalidLines removes it and keeps the
// comment. A record that cannot be parsed counts as the user's own text and stays even when the
// entry under it goes. setTrials discards the old trial lines wherever they were and appends the
// new ones: the line for /k.so at the top is replaced by one for /m.so at the end.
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
    EXPECT_EQ (ExcludeList::describe (entries[0]), "no reason recorded (listed by hand, or by an older version)");
}
