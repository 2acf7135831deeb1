// Several plugins loading at once, each in a helper of its own: the same scan as one load at a
// time, every load watched on its own, and every load ended by a stop.

#include "CommandRun.h"

using Access = PluginScannerTestAccess;

namespace
{
struct Placed
{
    const char* fixture;
    const char* folder;
};

struct SameScanCase
{
    const char* name;
    std::vector<Placed> plugins;
    /** The folders searched, in order; a folder may be given twice, or inside another. */
    std::vector<const char*> searched;
};

void PrintTo (const SameScanCase& c, std::ostream* os) { *os << c.name; }

struct ScanOutcome
{
    juce::StringArray lines;
    std::vector<std::pair<float, juce::String>> progress;
    std::vector<std::pair<int, int>> finished;
    juce::StringArray files;
};

class SameScanForAnyJobs : public HostFolderTest, public ::testing::WithParamInterface<SameScanCase> {};
class ParallelLoadTest : public HostFolderTest {};
} // namespace

// The same folders scanned one plugin at a time and four at a time, each from an empty host data
// folder: the same log, progress, cache and exclude list, in the same order.
TEST_P (SameScanForAnyJobs, GivesTheSameLogAndFiles)
{
    const auto& c = GetParam();

    for (const auto& plugin : c.plugins)
        installFixture (plugin.fixture, folder (plugin.folder));

    juce::StringArray paths;

    for (const auto* name : c.searched)
        paths.add (folder (name).getFullPathName());

    const auto scanWith = [&] (int jobs)
    {
        EXPECT_TRUE (hostDirectory().deleteRecursively());

        ScanRecorder scan;
        scan.scanner->setJobs (jobs);
        scan.run (paths, 120000);
        EXPECT_TRUE (runningHelpers().empty());

        return ScanOutcome { scan.lines, scan.progressReports, scan.finished, snapshotHostFolder (ScanTimes::leftOut) };
    };

    const auto oneAtATime = scanWith (1);
    const auto fourAtATime = scanWith (4);

    EXPECT_EQ (fourAtATime.lines, oneAtATime.lines);
    EXPECT_EQ (fourAtATime.progress, oneAtATime.progress);
    EXPECT_EQ (fourAtATime.finished, oneAtATime.finished);
    EXPECT_EQ (fourAtATime.files, oneAtATime.files);
    EXPECT_EQ (oneAtATime.files.size(), 3) << "the cache, the exclude list and its details";
}

INSTANTIATE_TEST_SUITE_P (Folders, SameScanForAnyJobs, ::testing::Values (
    SameScanCase { "FaultsAmongGoodPluginsInTwoFormats",
                   { { "vst2/ZQTestDescribe.so", "a" }, { "vst3/ZQTestDescribe3.vst3", "a" },
                     { "vst2/ZQTestCrash.so", "b" }, { "vst3/ZQTestMulti3.vst3", "b" },
                     { "vst2/ZQTestSlow.so", "c" }, { "vst3/ZQTestHang3.vst3", "c" },
                     { "vst2/ZQTestGarbage.so", "d" }, { "vst3/ZQTestCrash3.vst3", "d" },
                     { "vst2/ZQTestDescribe.so", "e" }, { "vst3/ZQTestSlow3.vst3", "e" },
                     { "vst2/ZQTestThrow.so", "f" }, { "vst3/ZQTestGarbage3.vst3", "f" },
                     { "vst2/ZQTestNoEntry.so", "g" }, { "vst3/ZQTestDescribe3.vst3", "g" } },
                   { "a", "b", "c", "d", "e", "f", "g" } },
    SameScanCase { "AShellAmongOthers",
                   { { "vst2/ZQTestShell.so", "a" }, { "vst2/ZQTestDescribe.so", "b" }, { "vst2/ZQTestSlow.so", "c" },
                     { "vst2/ZQTestCrash.so", "d" }, { "vst3/ZQTestDescribe3.vst3", "d" } },
                   { "a", "b", "c", "d" } },
    SameScanCase { "RepeatedAndNestedFolders",
                   { { "vst2/ZQTestDescribe.so", "a" }, { "vst2/ZQTestCrash.so", "a/sub" },
                     { "vst2/ZQTestSlow.so", "a/sub" }, { "vst3/ZQTestDescribe3.vst3", "a/sub" } },
                   { "a", "a/sub", "a" } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Two hangs and a crash among good plugins, all loading at once: each is reported once, in the
// order of the list, each hang after its own 15 s, and no helper is left.
TEST_F (ParallelLoadTest, TwoHangsAndACrashLoadingAtOnceAreEachReportedOnceInOrder)
{
    const auto a = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a")).getFullPathName();
    const auto b = installFixture ("vst3/ZQTestHang3.vst3", folder ("b")).getFullPathName();
    const auto c = installFixture ("vst3/ZQTestCrash3.vst3", folder ("c")).getFullPathName();
    const auto d = installFixture ("vst3/ZQTestHang3.vst3", folder ("d")).getFullPathName();
    const auto e = installFixture ("vst3/ZQTestMulti3.vst3", folder ("e")).getFullPathName();

    juce::StringArray paths;
    for (const auto* name : { "a", "b", "c", "d", "e" })
        paths.add (folder (name).getFullPathName());

    ScanRecorder scan;
    scan.scanner->setJobs (4);
    scan.start (paths);

    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto loading = loadingMarkerEntries();
        return loading.contains (b) && loading.contains (d);
    })) << "both hangs load at the same time";

    ASSERT_TRUE (scan.waitUntilFinished (60000));

    const auto timeout = [] (const juce::String& plugin)
    {
        return juce::StringArray ("TIMEOUT (15s): " + plugin + " - skipping", hangCause, "Added to exclude list: " + plugin,
                                  "Restarted scanner for VST3 format, continuing...");
    };

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...", "Scanned: " + e },
                                     timeout (d),
                                     { "CRASHED: " + c + " - excluding", ownCrashCause (juce::File (c)), "Added to exclude list: " + c,
                                       "Restarted scanner after crash, continuing..." },
                                     timeout (b),
                                     { "Scanned: " + a },
                                     scanSummary (3, 3, 3) }));
    EXPECT_EQ (exclusions(), juce::StringArray (d + " (took longer than 15 s to load)", c + " (crashed while loading)",
                                                b + " (took longer than 15 s to load)"));
    EXPECT_TRUE (runningHelpers().empty());
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

// A stop, or the window closing (which destroys its scanner), while four plugins hang in four
// helpers: every helper is gone within a second, and the stop logs what it always logs.
TEST_F (ParallelLoadTest, AStopOrACloseEndsEveryLoadAtOnce)
{
    for (const bool close : { false, true })
    {
        SCOPED_TRACE (close ? "close" : "stop");
        SetUp();

        juce::StringArray paths;

        for (const auto* name : { "a", "b", "c", "d" })
        {
            installFixture ("vst2/ZQTestHang.so", folder (name));
            paths.add (folder (name).getFullPathName());
        }

        ScanRecorder scan;
        scan.scanner->setJobs (4);
        scan.start (paths);
        ASSERT_TRUE (runMessageLoopUntil ([] { return loadingMarkerEntries().size() == 4 && runningHelpers().size() == 4; }));

        const auto start = juce::Time::getMillisecondCounter();

        if (close)
        {
            scan.scanner.reset();
        }
        else
        {
            scan.scanner->stopScan();
            ASSERT_TRUE (scan.waitUntilFinished (1000));
        }

        EXPECT_TRUE (runMessageLoopUntil ([] { return runningHelpers().empty(); }, 1000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);

        if (close)
            EXPECT_TRUE (scan.finished.empty());
        else
            EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                             { "Scanning for VST plugins...", "Stop requested...",
                                               "Scan stopped by user. Found 0 new plugins." } }));

        EXPECT_TRUE (runMessageLoopUntil ([] { return readBytes (HostDataFolder::loadingMarkerFileName) == "<missing>"; }, 1000));
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    }
}

//==============================================================================
// Plugins that each leak descriptors, under a descriptor limit that a helper serving them all would
// reach: a load that fails in a helper others loaded in is tried again in a fresh one, and none
// fails.
TEST_F (ParallelLoadTest, WhatEarlierPluginsLeftInAHelperFailsNoOther)
{
    const auto plugins = folder ("plugins");
    constexpr int copies = 40;

    for (int i = 0; i < copies; ++i)
    {
        ASSERT_TRUE (installFixture ("vst2/ZQTestLeakDescriptors.so", plugins)
                         .moveFileTo (plugins.getChildFile ("Leak" + juce::String (i).paddedLeft ('0', 2) + ".so")));
    }

    for (const int jobs : { 1, 2 })
    {
        SCOPED_TRACE ("--jobs " + std::to_string (jobs));
        ASSERT_TRUE (hostDirectory().deleteRecursively());

        // Each plugin leaves 8 descriptors open: a helper runs out after a dozen of them.
        CommandRun run ({ "--jobs", juce::String (jobs), plugins.getFullPathName() }, CommandRun::ErrorTo::file,
                        CommandRun::OutputTo::file, { "/bin/sh", "-c", "ulimit -n 128 && exec \"$0\" \"$@\"" });
        ASSERT_EQ (run.waitForExit (300000), 0) << run.errorText();

        const auto log = run.logLines();
        EXPECT_EQ (log[log.size() - 2], "Failed: 0") << log.joinIntoString ("\n");
        EXPECT_EQ (cachedIdentifiers().size(), copies);
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    }
}

// A plugin that hangs after another loaded in its helper is given a second chance in a fresh
// helper, with the whole limit, before it is timed out; the log says so once, as for any hang.
TEST_F (ParallelLoadTest, AHangInAHelperOthersLoadedInIsConfirmedInAFreshOne)
{
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("a"));
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("b"));
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());

    TestClock::now = 1000;
    ScanRecorder scan (onTestClock());
    scan.scanner->setJobs (1);
    scan.start (paths);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == hang.getFullPathName()
                                                   && runningHelpers().size() == 1; }));
    const auto firstHelper = runningHelpers();
    TestClock::now += 15001;

    // Loaded again in a helper of its own, and not timed out yet.
    ASSERT_TRUE (runMessageLoopUntil ([&] { const auto now = runningHelpers(); return now.size() == 1 && now != firstHelper; }));
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_FALSE (scan.lines.joinIntoString ("\n").contains ("TIMEOUT")) << scan.lines.joinIntoString ("\n");
    EXPECT_EQ (loadingMarkerEntries(), juce::StringArray (hang.getFullPathName()));

    ASSERT_TRUE (waitUntilHanging (hang.getFullPathName()));
    TestClock::now += 15001;
    ASSERT_TRUE (scan.waitUntilFinished());

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                       "Scanned: " + good.getFullPathName(),
                                       "TIMEOUT (15s): " + hang.getFullPathName() + " - skipping", hangCause,
                                       "Added to exclude list: " + hang.getFullPathName(),
                                       "Restarted scanner for VST3 format, continuing..." },
                                     scanSummary (1, 1, 1) }));
}
