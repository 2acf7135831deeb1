// Audio Units that crash, hang or give no description, scanned through the stand-in format
// (tests/audiounits) with the real helper: each is excluded in the exclude list's comment form
// with its version, and not loaded again until its version changes or the user takes it back.
// Whole logs, the cache and the exclude list are asserted.

#include "AudioUnitTable.h"
#include "CommandRun.h"

#include <functional>

namespace
{
class AudioUnitExclusionTest : public HostFolderTest
{
protected:
    void SetUp() override
    {
        HostFolderTest::SetUp();
        TestClock::now = 1000;
    }

    static juce::File unitsFolder() { return folder ("units"); }

    // A unit of the test maker's, version 1.2.3, named and coded after `code`.
    static AudioUnitTable::Unit unit (const juce::String& code, const juce::String& fixture)
    {
        return { code, "aufx", code, "ZqTf", "ZQ Test Units: " + code, 0x010203, fixture, {} };
    }

    // A scan one load at a time, on the test's clock, so that a hang times out when the test
    // moves the clock and not before.
    static std::unique_ptr<ScanRecorder> scanOnTestClock()
    {
        auto scan = std::make_unique<ScanRecorder> (onTestClock());
        scan->scanner->setJobs (1);
        return scan;
    }

    // Runs a scan of the units alone; a unit that hangs is timed out once it is loading.
    static juce::StringArray scanUnits (const juce::String& timeOut = {})
    {
        auto scan = scanOnTestClock();
        scan->start ({});

        if (timeOut.isNotEmpty())
        {
            EXPECT_TRUE (waitUntilHanging (timeOut));
            TestClock::now += 15001;
        }

        EXPECT_TRUE (scan->waitUntilFinished()) << scan->lines.joinIntoString ("\n");
        return scan->lines;
    }

    // The log of a scan of units alone: what the exclude list and the cache held, the header,
    // the units' lines, the two other formats with nothing to scan, and the summary.
    static juce::StringArray unitsLog (const juce::StringArray& start, const juce::StringArray& unitLines, int newPlugins, int total, int failed)
    {
        return joined ({ start, scanHeader ({}, total - newPlugins), { "Scanning for AudioUnit plugins..." }, unitLines,
                         { "Scanning for VST plugins...", "Scanning for VST3 plugins..." }, scanSummary (newPlugins, total, failed) });
    }

    // The exclude list without the times of its records.
    static juce::String excludeList()
    {
        return withoutScanTimes (juce::String (readBytes (HostDataFolder::excludeListFileName)));
    }
};

juce::StringArray withUnit (std::vector<const char*> lines, const juce::String& identifier)
{
    juce::StringArray result;

    for (const auto* line : lines)
        result.add (juce::String (line).replace ("<unit>", identifier));

    return result;
}

//==============================================================================
struct FailureCase
{
    const char* name;
    const char* fixture;
    bool hangs;
    std::vector<const char*> lines; // the unit's, "<unit>" standing for its identifier
    const char* reasonKey;
    const char* causeKey;
    const char* cause; // logged below the failure's first line
};

void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

class AudioUnitFailureTest : public AudioUnitExclusionTest, public ::testing::WithParamInterface<FailureCase>
{
};
} // namespace

// A unit that fails is excluded with its reason and its version, below which the unit's comment
// stands, and the next scan passes it over without loading it: each fixture would fail again.
TEST_P (AudioUnitFailureTest, IsExcludedInTheCommentFormAndNotLoadedAgain)
{
    const auto& c = GetParam();
    AudioUnitTable units (unitsFolder());
    const auto bad = units.add (unit ("Bad1", c.fixture));

    auto lines = withUnit (c.lines, bad);
    lines.insert (1, causeLine (c.cause));
    EXPECT_EQ (scanUnits (c.hangs ? bad : juce::String()), unitsLog ({}, lines, 0, 0, 1));
    const auto list = "# cause [" + juce::String (c.causeKey) + "]: " + c.cause + "\n# excluded <time>: " + juce::String (c.reasonKey)
                    + " (version 1.2.3)\n# audio unit: " + bad + "\n";
    EXPECT_EQ (excludeList(), list);
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray());

    EXPECT_EQ (scanUnits(), unitsLog ({ "Loaded plugin cache: 0 plugins", "Loaded 1 excluded plugins" },
                                      { "Excluded 1 plugins from AudioUnit scan" }, 0, 0, 0));
    EXPECT_EQ (excludeList(), list);
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

INSTANTIATE_TEST_SUITE_P (Units, AudioUnitFailureTest, ::testing::Values (
    FailureCase { "Crashes", "ZQTestUnitCrash", false,
                  { "CRASHED: <unit> - excluding", "Added to exclude list: <unit>", "Restarted scanner after crash, continuing..." },
                  "crashed while loading", "crashed", "crashed (SIGSEGV, Segmentation fault) in its own code (Bad1)" },
    FailureCase { "HangsPastTheLimit", "ZQTestUnitHang", true,
                  { "TIMEOUT (15s): <unit> - skipping", "Added to exclude list: <unit>", "Restarted scanner for AudioUnit format, continuing..." },
                  "took longer than 15 s to load", "timed out", "was sleeping when its time was up" },
    FailureCase { "GivesNoDescription", "ZQTestUnitFail", false, { "FAILED: <unit>", "Added to exclude list: <unit>" }, "failed to load",
                  "no plugin", "loads, but its entry point ZQStandInAudioUnitMain gave no plugin that could be described" },
    FailureCase { "HasNoEntry", "ZQTestUnitNoEntry", false, { "FAILED: <unit>", "Added to exclude list: <unit>" }, "failed to load",
                  "not a plugin", "not a plugin: it has no entry point (ZQStandInAudioUnitMain)" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct UpdateCase
{
    const char* name;
    juce::int64 newVersion;
    const char* newFixture; // nullptr: the same binary
    std::vector<const char*> lines;
    int newPlugins, total, failed;
    const char* listAfter;
};

void PrintTo (const UpdateCase& c, std::ostream* os) { *os << c.name; }

class AudioUnitUpdateTest : public AudioUnitExclusionTest, public ::testing::WithParamInterface<UpdateCase>
{
};
} // namespace

// An excluded unit whose installed version is not the one its record names is tried once more,
// as a changed file is: described when the update mended it, excluded anew with the new version
// when it did not. Its plist written again with the same version changes nothing.
TEST_P (AudioUnitUpdateTest, AChangedVersionTriesTheUnitOnceMore)
{
    const auto& c = GetParam();
    AudioUnitTable units (unitsFolder());
    const auto bad = units.add (unit ("Upd1", "ZQTestUnitCrash"));
    scanUnits();
    const juce::String crashCause = "crashed (SIGSEGV, Segmentation fault) in its own code (Upd1)";
    ASSERT_EQ (excludeList(), "# cause [crashed]: " + crashCause + "\n# excluded <time>: crashed while loading (version 1.2.3)\n# audio unit: " + bad + "\n");

    units.setVersion (bad, c.newVersion);

    if (c.newFixture != nullptr)
    {
        ASSERT_TRUE (fixture ("audiounits/" + juce::String (c.newFixture) + ".so").copyFileTo (units.binaryOf (bad)));
    }

    EXPECT_EQ (scanUnits(), unitsLog ({ "Loaded plugin cache: 0 plugins", "Loaded 1 excluded plugins" }, withUnit (c.lines, bad),
                                      c.newPlugins, c.total, c.failed));
    EXPECT_EQ (excludeList(), juce::String (c.listAfter).replace ("<unit>", bad).replace ("<cause>", crashCause));
    EXPECT_EQ (cachedIdentifiers(), c.total > 0 ? juce::StringArray (bad) : juce::StringArray());

    // Still broken, it costs one load per update, not one per scan.
    if (c.failed > 0)
    {
        EXPECT_TRUE (scanUnits().contains ("Excluded 1 plugins from AudioUnit scan"));
    }
}

INSTANTIATE_TEST_SUITE_P (Units, AudioUnitUpdateTest, ::testing::Values (
    UpdateCase { "MendedByTheUpdate", 0x010300, "ZQTestUnitDescribe",
                 { "Changed since it was excluded, scanning it again: <unit>", "Scanned: Upd1" }, 1, 1, 0, "" },
    UpdateCase { "StillCrashingAfterTheUpdate", 0x010300, nullptr,
                 { "Changed since it was excluded, scanning it again: <unit>", "CRASHED: <unit> - excluding",
                   "  Cause: crashed (SIGSEGV, Segmentation fault) in its own code (Upd1)",
                   "Added to exclude list: <unit>", "Restarted scanner after crash, continuing..." },
                 0, 0, 1, "# cause [crashed]: <cause>\n# excluded <time>: crashed while loading (version 1.3.0)\n# audio unit: <unit>\n" },
    UpdateCase { "DowngradedIsChangedToo", 0x010000, nullptr,
                 { "Changed since it was excluded, scanning it again: <unit>", "CRASHED: <unit> - excluding",
                   "  Cause: crashed (SIGSEGV, Segmentation fault) in its own code (Upd1)",
                   "Added to exclude list: <unit>", "Restarted scanner after crash, continuing..." },
                 0, 0, 1, "# cause [crashed]: <cause>\n# excluded <time>: crashed while loading (version 1.0.0)\n# audio unit: <unit>\n" },
    UpdateCase { "TheSameVersionWrittenAgain", 0x010203, "ZQTestUnitDescribe", { "Excluded 1 plugins from AudioUnit scan" }, 0, 0, 0,
                 "# cause [crashed]: <cause>\n# excluded <time>: crashed while loading (version 1.2.3)\n# audio unit: <unit>\n" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Entries that say nothing of a version are never tried again by themselves: a unit recorded
// when it could not be found, and units listed by hand, bare or in the comment form. Each one's
// binary crashes, so a load would show; the file is left as it is.
TEST_F (AudioUnitExclusionTest, EntriesWithoutAVersionAreNeverTriedAgainByThemselves)
{
    AudioUnitTable units (unitsFolder());
    const auto lost = units.add (unit ("Lst1", "ZQTestUnitCrash"));
    const auto bare = units.add (unit ("Bar1", "ZQTestUnitCrash"));
    const auto byHand = units.add (unit ("Hnd1", "ZQTestUnitCrash"));
    const auto bytes = "# excluded 2027-01-03T06:20:00.000Z: crashed while loading (no version)\n# audio unit: " + lost + "\n" + bare
                     + "\n# audio unit: " + byHand + "\n";
    writeBytes (HostDataFolder::excludeListFileName, bytes.toStdString());

    EXPECT_EQ (scanUnits(), unitsLog ({ "Loaded 3 excluded plugins" }, { "Excluded 3 plugins from AudioUnit scan" }, 0, 0, 0));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), bytes.toStdString());
}

//==============================================================================
// A unit the loading marker names was loading when the last scan ended: it is tried first in its
// format, the exclude list noting the trial, and excluded only when a second scan in a row ended
// while it loaded. Here it hangs, and the files are left as a scan killed in that moment leaves
// them.
TEST_F (AudioUnitExclusionTest, AUnitALeftoverMarkerNamesIsTriedFirstAndExcludedAtTheSecondEnd)
{
    AudioUnitTable units (unitsFolder());
    const auto other = units.add (unit ("Oth1", "ZQTestUnitDescribe"));
    const auto hang = units.add (unit ("Hng1", "ZQTestUnitHang"));
    writeBytes (HostDataFolder::loadingMarkerFileName, hang.toStdString());

    std::string listWhileLoading, markerWhileLoading;
    {
        auto scan = scanOnTestClock();
        scan->start ({});
        ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == hang; }, 30000));
        listWhileLoading = readBytes (HostDataFolder::excludeListFileName);
        markerWhileLoading = readBytes (HostDataFolder::loadingMarkerFileName);

        EXPECT_EQ (scan->lines, joined ({ { "Was loading when the last scan ended, scanning it first: " + hang }, scanHeader ({}, 0),
                                          { "Scanning for AudioUnit plugins..." } }))
            << "loaded first, before the unit the list hands out first";
        scan->scanner->stopScan();
        ASSERT_TRUE (scan->waitUntilFinished());
        EXPECT_EQ (cachedIdentifiers(), juce::StringArray()) << "the other unit was never loaded";
    }

    EXPECT_EQ (listWhileLoading, "# trying again first, it was loading when the last scan ended: " + hang + "\n");
    writeBytes (HostDataFolder::excludeListFileName, listWhileLoading);
    writeBytes (HostDataFolder::loadingMarkerFileName, markerWhileLoading);

    // The stopped scan found nothing, and wrote no cache.
    EXPECT_EQ (scanUnits(), unitsLog ({ "Was loading when the last two scans ended, excluding: " + hang,
                                        "Added to exclude list: " + hang },
                                      { "Excluded 1 plugins from AudioUnit scan", "Scanned: Oth1" }, 1, 1, 0));
    EXPECT_EQ (excludeList(), "# excluded <time>: was loading when an earlier scan ended (version 1.2.3)\n# audio unit: " + hang + "\n");
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (other));
    units.releaseHang (hang);
}

//==============================================================================
namespace
{
struct LateCrashCase
{
    const char* name;
    const char* fixture;
    std::vector<const char*> unitLines, vstLines; // "~/" stands for the plugins' folder
    int newPlugins, total;
    const char* cause; // of the crash, as the log gives it
};

void PrintTo (const LateCrashCase& c, std::ostream* os) { *os << c.name; }

class AudioUnitLateCrashTest : public AudioUnitExclusionTest, public ::testing::WithParamInterface<LateCrashCase>
{
};
} // namespace

// A thread the unit left running crashes while the helper loads a VST2 plugin for 1.5 s: the
// crash is held against the unit, whose exclusion names its version, and the plugin that was
// loading is loaded again and cached.
TEST_P (AudioUnitLateCrashTest, TheBlameFallsOnTheUnit)
{
    const auto& c = GetParam();
    AudioUnitTable units (unitsFolder());
    const auto late = units.add (unit ("Lat1", c.fixture));
    const auto plugins = folder ("plugins");
    const auto victim = installFixture ("vst2/ZQTestSlow.so", plugins).getFullPathName();

    CommandRun run ({ "--jobs", "1", plugins.getFullPathName() });
    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();

    juce::StringArray middle ("Scanning for AudioUnit plugins...");
    middle.addArray (withUnit (c.unitLines, late));
    middle.add ("Scanning for VST plugins...");

    for (const auto* line : c.vstLines)
        middle.add (juce::String (line).replace ("<unit>", late).replace ("~/", plugins.getFullPathName() + "/"));

    middle.add ("Scanning for VST3 plugins...");
    const juce::StringArray paths (plugins.getFullPathName());
    EXPECT_EQ (run.logLines(), joined ({ scanHeader (paths, 0), middle, scanSummary (c.newPlugins, c.total, 1) }));
    EXPECT_EQ (excludeList(), "# cause [crashed]: " + juce::String (c.cause).fromFirstOccurrenceOf ("  Cause: ", false, false)
                                  + "\n# excluded <time>: crashed after its load returned (version 1.2.3)\n# audio unit: " + late + "\n");
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (victim));
}

INSTANTIATE_TEST_SUITE_P (Units, AudioUnitLateCrashTest, ::testing::Values (
    LateCrashCase { "ThreadOfAUnitThatWasUnloaded", "ZQTestUnitLateCrash",
                    { "FAILED: <unit>", "  Cause: loads, but its entry point ZQStandInAudioUnitMain gave no plugin that could be described",
                      "Added to exclude list: <unit>" },
                    { "CRASHED after its load returned: <unit> - excluding", lateCrashCause,
                      "Was loading when another plugin crashed, scanning it again: ~/ZQTestSlow.so",
                      "Restarted scanner after crash, continuing...", "Scanned: ~/ZQTestSlow.so" }, 1, 1, lateCrashCause },
    LateCrashCase { "ThreadThatAbortsFromAUnitStillLoaded", "ZQTestUnitLateAbort", { "Scanned: Lat1" },
                    { "CRASHED after its load returned: <unit> - excluding", lateAbortCause, "Added to exclude list: <unit>",
                      "Removed 1 excluded plugins from cache",
                      "Was loading when another plugin crashed, scanning it again: ~/ZQTestSlow.so",
                      "Restarted scanner after crash, continuing...", "Scanned: ~/ZQTestSlow.so" }, 1, 1, lateAbortCause }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The command line over a unit a scan excluded: listed by its identifier, and taken back by it,
// after which the next scan loads it again.
TEST_F (AudioUnitExclusionTest, ListExcludedAndRetryTakeAScannedUnitByItsIdentifier)
{
    AudioUnitTable units (unitsFolder());
    const auto bad = units.add (unit ("Crs1", "ZQTestUnitCrash"));
    {
        // An empty folder in place of the default ones, which hold the system's plugins.
        ASSERT_TRUE (folder ("plugins").createDirectory());
        CommandRun scan ({ folder ("plugins").getFullPathName() });
        ASSERT_EQ (scan.waitForExit(), 0) << scan.errorText();
        EXPECT_TRUE (scan.logLines().contains ("Added to exclude list: " + bad)) << scan.logLines().joinIntoString ("\n");
    }

    const auto entries = ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getEntries();
    ASSERT_EQ (entries.size(), 1u);
    {
        CommandRun list ({ "--list-excluded" });
        EXPECT_EQ (list.waitForExit(), 0) << list.errorText();
        EXPECT_EQ (list.outputText(), bad + "\t" + entries[0].excludedAt.formatted ("%Y-%m-%d %H:%M:%S")
                                          + "\tcrashed while loading: crashed (SIGSEGV, Segmentation fault) in its own code (Crs1)\n");
    }
    {
        CommandRun retry ({ "--retry", bad });
        EXPECT_EQ (retry.waitForExit(), 0) << retry.errorText();
        EXPECT_EQ (retry.outputText(), "Will be scanned again: " + bad + "\n");
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "");
    }

    EXPECT_EQ (scanUnits(), unitsLog ({ "Loaded plugin cache: 0 plugins" },
                                      withUnit ({ "CRASHED: <unit> - excluding",
                                                  "  Cause: crashed (SIGSEGV, Segmentation fault) in its own code (Crs1)",
                                                  "Added to exclude list: <unit>", "Restarted scanner after crash, continuing..." }, bad),
                                      0, 0, 1));
}
