// The scan's exclusions: the exclude list as it was read, what the scan adds and takes back, and
// the host maker's own plugins.

#include "AudioUnitComponents.h"
#include "Exclusions.h"
#include "PathCase.h"
#include "ScanTestHelpers.h"

using namespace std::string_literals;

namespace
{
const std::string cacheSentinel = "<KNOWNPLUGINS/>";
const std::string markerSentinel = "/marker/entry.so";

// The comment the scanner puts above a line it cannot use.
const std::string mark = std::string (ExcludeList::unusableLineMark) + "\n";

struct LoadCase
{
    const char* name;
    std::string bytes;
    FileKind kind;
    std::vector<juce::String> entries; // the in-memory list afterwards; "$HOME" the home folder
    std::string fileAfter;             // "=" means unchanged
    std::vector<juce::String> unusable = {}; // the lines passed over, as written
};

void PrintTo (const LoadCase& c, std::ostream* os) { *os << c.name; }

class ExclusionsTest : public HostFolderTest {};

class ExclusionsLoad : public HostFolderTest, public ::testing::WithParamInterface<LoadCase> {};
} // namespace

TEST_P (ExclusionsLoad, LoadsKeepsWhatTheUserWroteAndReports)
{
    const auto& c = GetParam();

    writeBytes (HostDataFolder::pluginCacheFileName, cacheSentinel);
    writeBytes (HostDataFolder::loadingMarkerFileName, markerSentinel);

    layOut (HostDataFolder::excludeListFileName, c.kind, c.bytes);

    const auto before = readBytes (HostDataFolder::excludeListFileName);

    Exclusions exclusions;
    Exclusions::Loaded loaded;
    read (c.kind, [&] { loaded = exclusions.load(); });

    juce::StringArray entries;

    for (const auto& entry : c.entries)
        entries.add (entry.replace ("$HOME", juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName()));

    EXPECT_EQ (exclusions.getEntries(), entries);
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), c.fileAfter == "=" ? before : c.fileAfter);
    EXPECT_EQ (loaded.unusableLines, juce::StringArray (c.unusable.data(), (int) c.unusable.size()));
    EXPECT_FALSE (loaded.markNotWritten);
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), cacheSentinel);
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), markerSentinel);
}

INSTANTIATE_TEST_SUITE_P (Files, ExclusionsLoad, ::testing::Values (
    LoadCase { "Missing", "", FileKind::missing, {}, "<missing>" },
    LoadCase { "FolderInPlaceOfFile", "", FileKind::folder, {}, "<folder>" },
    LoadCase { "Unreadable", "/a/b.so\n", FileKind::unreadable, {}, "=" },
    LoadCase { "Empty", "", FileKind::bytes, {}, "" },
    LoadCase { "PathWithSpacesAround", "   /usr/lib/vst/a b.so  \n", FileKind::bytes, { "/usr/lib/vst/a b.so" }, "=" },
    LoadCase { "CommentBlankAndEntry", "# hung last time\n\n/a/b.so\n", FileKind::bytes, { "/a/b.so" }, "=" },
    LoadCase { "AudioUnitLineIsAnEntry", "/a.so\nAudioUnit:Effects/aufx,dely,appl\n/b.vst3\n", FileKind::bytes,
               { "/a.so", "AudioUnit:Effects/aufx,dely,appl", "/b.vst3" }, "=" },
    LoadCase { "AudioUnitCommentIsAnEntry", "# audio unit: AudioUnit:Effects/aufx,dely,appl\n", FileKind::bytes,
               { "AudioUnit:Effects/aufx,dely,appl" }, "=" },
    // The mark of a line it cannot use rewrites the file, a bare unit in its comment form.
    LoadCase { "MarkingWritesABareAudioUnitAsAComment", "AudioUnit:Effects/aufx,dely,appl\nAudioUnit:Effects/aufx\n", FileKind::bytes,
               { "AudioUnit:Effects/aufx,dely,appl" }, "# audio unit: AudioUnit:Effects/aufx,dely,appl\n" + mark + "AudioUnit:Effects/aufx\n",
               { "AudioUnit:Effects/aufx" } },
    LoadCase { "OnlyUnusableLines", "relative/x.so\n/a\n", FileKind::bytes, {}, mark + "relative/x.so\n" + mark + "/a\n",
               { "relative/x.so", "/a" } },
    LoadCase { "AnUnusableLineStaysBesideTheUsersComments", "# mine\nrelative/x.so\n\n/a.so\n", FileKind::bytes, { "/a.so" },
               "# mine\n" + mark + "relative/x.so\n\n/a.so\n", { "relative/x.so" } },
    LoadCase { "AMarkedLineIsMarkedOnce", mark + "Bad2.so\n", FileKind::bytes, {}, "=", { "Bad2.so" } },
    LoadCase { "AMarkWhoseLineIsGoneGoes", "# mine\n" + mark + "\n/a.so\n", FileKind::bytes, { "/a.so" }, "=" },
    LoadCase { "TildeIsTheHomeFolder", "~/.vst/Bad.so\n~user/x.so\n", FileKind::bytes, { "$HOME/.vst/Bad.so" },
               "~/.vst/Bad.so\n" + mark + "~user/x.so\n", { "~user/x.so" } },
    LoadCase { "DuplicatesStay", "/a.so\n/a.so\n", FileKind::bytes, { "/a.so", "/a.so" }, "=" },
    LoadCase { "CrLfLines", "/a.so\r\n/b.so\r\n", FileKind::bytes, { "/a.so", "/b.so" }, "=" },
    LoadCase { "CrLines", "/a.so\r/b.so", FileKind::bytes, { "/a.so", "/b.so" }, "=" },
    LoadCase { "Utf8ByteOrderMark", "\xef\xbb\xbf/a.so\n", FileKind::bytes, { "/a.so" }, "=" },
    LoadCase { "Utf16LittleEndian", "\xff\xfe/\0a\0.\0s\0o\0\n\0"s, FileKind::bytes, { "/a.so" }, "=" },
    LoadCase { "NonAsciiPath", "/home/j\xc3\xb8rn/.vst/\xe9\x9f\xb3.so\n", FileKind::bytes,
               { juce::String (juce::CharPointer_UTF8 ("/home/j\xc3\xb8rn/.vst/\xe9\x9f\xb3.so")) }, "=" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ExclusionsTest, AMarkThatCannotBeWrittenIsReportedAsAFailure)
{
    writeBytes (HostDataFolder::excludeListFileName, "/a.so\nnot-a-path\n");
    const auto before = readBytes (HostDataFolder::excludeListFileName);

    Exclusions exclusions;
    Exclusions::Loaded loaded;
    {
        ScopedReadOnlyFolder readOnly (hostDirectory());
        loaded = exclusions.load();
    }

    EXPECT_EQ (exclusions.getEntries(), juce::StringArray ("/a.so"));
    EXPECT_EQ (loaded.unusableLines, juce::StringArray ("not-a-path"));
    EXPECT_TRUE (loaded.markNotWritten);
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), before);
}

//==============================================================================
namespace
{
using Outcome = Exclusions::Outcome;

struct AddCase
{
    const char* name;
    const char* fileBefore; // nullptr: no host folder at all
    juce::String identifier;
    std::string fileAfter;
    Outcome outcome;
    bool excludedAfter;
};

void PrintTo (const AddCase& c, std::ostream* os) { *os << c.name; }

class ExclusionsAdd : public HostFolderTest, public ::testing::WithParamInterface<AddCase> {};
} // namespace

// The file with each record line the scanner wrote, which holds the time, shown as "<record>".
std::string withRecordsMarked (const std::string& bytes)
{
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    lines.remove (lines.size() - 1);

    for (auto& line : lines)
        if (line.startsWith ("# excluded "))
            line = "<record>";

    return bytes.empty() || bytes[0] == '<' ? bytes : (lines.joinIntoString ("\n") + "\n").toStdString();
}

TEST_P (ExclusionsAdd, RecordsInMemoryAndInTheFile)
{
    const auto& c = GetParam();

    if (c.fileBefore != nullptr)
        writeBytes (HostDataFolder::excludeListFileName, c.fileBefore);

    Exclusions exclusions;
    exclusions.load();

    EXPECT_EQ (exclusions.add (c.identifier, ExcludeList::Reason::failedToLoad), c.outcome);
    EXPECT_EQ (withRecordsMarked (readBytes (HostDataFolder::excludeListFileName)), c.fileAfter);
    EXPECT_EQ (exclusions.isExcluded (c.identifier), c.excludedAfter);
}

INSTANTIATE_TEST_SUITE_P (Files, ExclusionsAdd, ::testing::Values (
    AddCase { "CreatesFolderAndFile", nullptr, "/usr/lib/vst/hang.so", "<record>\n/usr/lib/vst/hang.so\n", Outcome::added, true },
    AddCase { "RebuildsFromTheFileKeepingComments", "# comment\n  /a.so \n\nAudioUnit:x,y,z\nrelative/x.so\n/a.so\n", "/b.so",
              "# comment\n/a.so\n\n# audio unit: AudioUnit:x,y,z\n" + mark + "relative/x.so\n/a.so\n<record>\n/b.so\n", Outcome::added, true },
    AddCase { "AudioUnitIsAddedAsAComment", nullptr, "AudioUnit:Synths/aumu,abcd,Manu", "<record>\n# audio unit: AudioUnit:Synths/aumu,abcd,Manu\n",
              Outcome::added, true },
    AddCase { "AudioUnitListedInOtherCaseIsAnother", "# audio unit: AudioUnit:Synths/aumu,ABCD,Manu\n", "AudioUnit:Synths/aumu,abcd,Manu",
              "# audio unit: AudioUnit:Synths/aumu,ABCD,Manu\n<record>\n# audio unit: AudioUnit:Synths/aumu,abcd,Manu\n", Outcome::added, true },
    AddCase { "AudioUnitWithoutItsCodesIsNotAdded", nullptr, "AudioUnit:Synths/aumu,abcd", "<missing>", Outcome::alreadyThere, false },
    // Where case counts, the entry names another file.
    PathCase::ignoresCase() ? AddCase { "ListedInOtherCase", "/Usr/Lib/VST/A.so\n", "/usr/lib/vst/a.so", "/Usr/Lib/VST/A.so\n", Outcome::alreadyThere, true }
                            : AddCase { "ListedInOtherCase", "/Usr/Lib/VST/A.so\n", "/usr/lib/vst/a.so", "/Usr/Lib/VST/A.so\n<record>\n/usr/lib/vst/a.so\n",
                                        Outcome::added, true },
    AddCase { "OwnPluginIsNotAdded", nullptr, "/usr/lib/vst3/ZQ MIDI.vst3", "<missing>", Outcome::alreadyThere, true },
    AddCase { "ThreeCharactersAreEnough", nullptr, "/ab", "<record>\n/ab\n", Outcome::added, true },
    AddCase { "TwoCharactersAreNot", nullptr, "/a", "<missing>", Outcome::alreadyThere, false },
    AddCase { "RelativePathIsNotAdded", nullptr, "vst/a.so", "<missing>", Outcome::alreadyThere, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ExclusionsTest, IdentifierWithLineBreakNeverAddsLinesToTheFile)
{
    writeBytes (HostDataFolder::excludeListFileName, "/a.so\n");

    Exclusions exclusions;
    exclusions.load();

    for (const auto* breakText : { "\n", "\r\n", "\r" })
    {
        const auto crafted = "/tmp/evil.so" + juce::String (breakText) + "/usr/lib/vst/good.so";

        EXPECT_EQ (exclusions.add (crafted, ExcludeList::Reason::crashed), Outcome::notWritten);
        EXPECT_TRUE (exclusions.isExcluded (crafted)) << "stays excluded for this run";
    }

    EXPECT_FALSE (exclusions.isExcluded ("/usr/lib/vst/good.so"));
    EXPECT_FALSE (exclusions.isExcluded ("/tmp/evil.so"));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "/a.so\n");
}

// A unit's record names its version, which a later scan compares with the installed one; a unit
// that cannot be found has none. Taking it back takes its record along, and leaves the rest.
TEST_F (ExclusionsTest, AnAudioUnitIsRecordedWithItsVersionAndTakenBackWithItsRecord)
{
    const juce::String unit ("AudioUnit:Effects/aufx,Gone,Acme");
    writeBytes (HostDataFolder::excludeListFileName, "# mine\n/a.so\n");

    Exclusions exclusions;
    exclusions.load();
    ASSERT_EQ (exclusions.add (unit, ExcludeList::Reason::crashed), Outcome::added);
    ASSERT_EQ (AudioUnitComponents::findVersion (unit), "") << "no such unit is installed";

    const auto entries = ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getEntries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[1].path, unit);
    EXPECT_TRUE (entries[1].hasRecord);
    EXPECT_EQ (entries[1].version, "");
    EXPECT_TRUE (juce::String (readBytes (HostDataFolder::excludeListFileName)).endsWith (": crashed while loading (no version)\n# audio unit: " + unit + "\n"));
    EXPECT_EQ (exclusions.getRecords().count (unit), 1u);

    ASSERT_TRUE (exclusions.forgive ({ unit }));
    EXPECT_FALSE (exclusions.isExcluded (unit));
    EXPECT_EQ (exclusions.getEntries(), juce::StringArray ("/a.so"));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "# mine\n/a.so\n");
}

TEST_F (ExclusionsTest, WriteFailureKeepsTheEntryInMemoryOnly)
{
    // A file where the host data folder should be: nothing can be created below it.
    ASSERT_TRUE (hostDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (hostDirectory().replaceWithText ("not a folder"));

    Exclusions exclusions;

    EXPECT_EQ (exclusions.add ("/usr/lib/vst/crash.so", ExcludeList::Reason::crashed), Outcome::notWritten);
    EXPECT_TRUE (exclusions.isExcluded ("/usr/lib/vst/crash.so"));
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
    writeBytes (HostDataFolder::excludeListFileName, "/usr/lib/vst/Listed.so\n# audio unit: AudioUnit:Effects/aufx,Dly1,Acme\n");

    Exclusions exclusions;
    exclusions.load();

    EXPECT_EQ (exclusions.isExcluded (GetParam().identifier), GetParam().excluded);
}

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
    ExclusionCase { "ManufacturerCodeInAPath", "/usr/lib/vst/a,Zqph", false },
    ExclusionCase { "ListedAudioUnit", "AudioUnit:Effects/aufx,Dly1,Acme", true },
    // Codes are case-sensitive on every system.
    ExclusionCase { "ListedAudioUnitInOtherCase", "AudioUnit:Effects/aufx,DLY1,Acme", false },
    ExclusionCase { "ListedAudioUnitsCodesUnderAnotherCategory", "AudioUnit:Generators/aufx,Dly1,Acme", false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
std::atomic<bool> listingReturned { false };

// A listing that waits until the scan ends it, so that a test sees what the scan's start did.
PluginCandidates listUntilCancelled (juce::AudioPluginFormat&, const juce::FileSearchPath&, const std::atomic<bool>& cancelled)
{
    for (int i = 0; i < 3000 && ! cancelled.load(); ++i)
        juce::Thread::sleep (10);

    listingReturned = true;
    return {};
}

// Stops the scan, and lets its listing thread end before the test does.
void stopAndLetTheListingEnd (ScanRecorder& scan)
{
    scan.scanner->stopScan();
    EXPECT_TRUE (scan.waitUntilFinished());
    EXPECT_TRUE (runMessageLoopUntil ([] { return listingReturned.load(); }, 30000));
    runMessageLoopUntil ([] { return false; }, 100);
}

PluginScanner::Setup withListingThatWaits()
{
    listingReturned = false;
    PluginScanner::Setup setup;
    setup.listCandidates = listUntilCancelled;
    return setup;
}
} // namespace

TEST_F (ExclusionsTest, ExcludedPluginsArePurgedFromTheCacheAndTheCacheIsSaved)
{
    PluginCache cache;
    cache.add (makeDescription ("Listed", "/usr/lib/vst/listed.so", 1));
    cache.add (makeDescription ("Shell A", "/usr/lib/vst3/ZQ MIDI.vst3", 2));
    cache.add (makeDescription ("Shell B", "/usr/lib/vst3/ZQ MIDI.vst3", 3));
    cache.add (makeDescription ("Kept", "/usr/lib/vst/kept.so", 4));
    CacheWriter (cache).save();
    writeBytes (HostDataFolder::excludeListFileName, "/usr/lib/vst/listed.so\n");

    ScanRecorder scan (withListingThatWaits());
    scan.start (juce::StringArray (folder ("plugins").getFullPathName()));

    EXPECT_EQ (scan.lines[2], "Removed 3 excluded plugins from cache");
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray ("/usr/lib/vst/kept.so")) << "saved before the line is shown";
    stopAndLetTheListingEnd (scan);
}

TEST_F (ExclusionsTest, NothingToPurgeLeavesTheCacheFileAlone)
{
    PluginCache cache;
    cache.add (makeDescription ("Kept", "/usr/lib/vst/kept.so", 4));
    CacheWriter (cache).save();
    const auto before = readBytes (HostDataFolder::pluginCacheFileName);

    ScanRecorder scan (withListingThatWaits());
    scan.start (juce::StringArray (folder ("plugins").getFullPathName()));

    EXPECT_FALSE (scan.lines.joinIntoString ("\n").contains ("excluded plugins from cache"));
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), before);
    stopAndLetTheListingEnd (scan);
}
