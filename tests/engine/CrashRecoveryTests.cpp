// Plugins that crash or hang while being loaded take down only the helper process: the scan
// reports each with one line, excludes it and runs to its summary. Only when the program itself
// dies mid-load (a user kills it) is the plugin named in the loading marker left for the next
// scans, and the orphaned helper ends by itself.

#include "ScanTestHelpers.h"

#include <csignal>
#include <fstream>

namespace
{
// The process id of this process's child with the given command name, or 0.
int childNamed (const juce::String& name)
{
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        // "pid (name) state ppid ...", in a file whose size reads as 0.
        std::ifstream file (entry.getChildFile ("stat").getFullPathName().toStdString());
        std::string line;
        std::getline (file, line);
        const juce::String stat (line);
        const auto afterName = stat.fromLastOccurrenceOf (") ", false, false);

        if (stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) == name
            && afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue() == (int) getpid())
            return entry.getFileName().getIntValue();
    }

    return 0;
}
} // namespace

class CrashRecoveryTest : public HostFolderTest {};

// Folders are listed in order and worked from the last entry: in each format the crash comes
// first, then the hang, then the plugin that loads.
TEST_F (CrashRecoveryTest, CrashesAndHangsCostALineEachAndTheScanRunsToItsSummary)
{
    const auto vst2Good = installFixture ("vst2/ZQTestDescribe.so", folder ("a")).getFullPathName();
    const auto vst2Hang = installFixture ("vst2/ZQTestHang.so", folder ("b")).getFullPathName();
    const auto vst2Crash = installFixture ("vst2/ZQTestCrash.so", folder ("c")).getFullPathName();
    const auto vst3Good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("d")).getFullPathName();
    const auto vst3Hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("e")).getFullPathName();
    const auto vst3Crash = installFixture ("vst3/ZQTestCrash3.vst3", folder ("f")).getFullPathName();

    juce::StringArray paths;
    for (const auto* name : { "a", "b", "c", "d", "e", "f" })
        paths.add (folder (name).getFullPathName());

    const auto threadsBefore = countThreadsAtRest();
    TestClock::now = 1000;

    // One load at a time, so that moving the clock times out only the hang.
    ScanRecorder scan (onTestClock());
    scan.scanner->setJobs (1);
    scan.start (paths);

    for (const auto& hang : { vst2Hang, vst3Hang })
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == hang; }, 60000))
            << scan.lines.joinIntoString ("\n");
        ASSERT_TRUE (waitUntilHanging (hang));
        TestClock::now += 15001;
    }

    ASSERT_TRUE (scan.waitUntilFinished());

    const auto crashAndHang = [] (const juce::String& crash, const juce::String& hang, const char* format)
    {
        juce::StringArray lines;

        for (const auto& line : { "CRASHED: " + crash + " - excluding", ownCrashCause (juce::File (crash)), "Added to exclude list: " + crash,
                                  juce::String ("Restarted scanner after crash, continuing..."),
                                  "TIMEOUT (15s): " + hang + " - skipping", hangCause, "Added to exclude list: " + hang,
                                  "Restarted scanner for " + juce::String (format) + " format, continuing..." })
            lines.add (line);

        return lines;
    };

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins..." },
                                     crashAndHang (vst2Crash, vst2Hang, "VST"),
                                     { "Scanned: " + vst2Good, "Scanning for VST3 plugins..." },
                                     crashAndHang (vst3Crash, vst3Hang, "VST3"),
                                     { "Scanned: " + vst3Good },
                                     scanSummary (2, 2, 4) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 2, 4 } }));

    EXPECT_EQ (exclusions(), juce::StringArray (vst2Crash + " (crashed while loading)", vst2Hang + " (took longer than 15 s to load)",
                                                vst3Crash + " (crashed while loading)", vst3Hang + " (took longer than 15 s to load)"));
    auto cached = cachedIdentifiers();
    cached.sort (false);
    EXPECT_EQ (cached, juce::StringArray (vst2Good, vst3Good));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");

    EXPECT_TRUE (runningHelpers().empty());

    // Without its scanner JUCE's timer thread goes too, and nothing else of the scan stays.
    scan.scanner.reset();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countThreads() <= threadsBefore; }, 2000))
        << countThreads() << " threads, " << threadsBefore << " before the scan";
}

class FailureBesideCrashesTest : public HostFolderTest, public ::testing::WithParamInterface<int> {};

// A plugin that fails is reported and excluded when its result is taken, so the format going on
// after each crash does not load it again; its line keeps its place in the list's order.
TEST_P (FailureBesideCrashesTest, TheFailingPluginIsLoadedOnceAndReportedInItsPlace)
{
    juce::StringArray crashers;

    for (const auto* name : { "A-Crash.so", "B-Crash.so", "D-Crash.so", "E-Crash.so", "F-Crash.so" })
        crashers.add (installFixture ("vst2/ZQTestCrash.so", folder ("plugins"), name).getFullPathName());

    const auto failing = installFixture ("vst2/ZQTestCountedFailure.so", folder ("plugins"), "C-Fails.so");
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    ScanRecorder scan;
    scan.scanner->setJobs (GetParam());
    scan.run (paths);

    const auto crashed = [] (const juce::String& plugin)
    {
        return juce::StringArray ("CRASHED: " + plugin + " - excluding", ownCrashCause (juce::File (plugin)),
                                  "Added to exclude list: " + plugin, "Restarted scanner after crash, continuing...");
    };

    // Worked from the listing's end.
    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0), { "Scanning for VST plugins..." },
                                     crashed (crashers[4]), crashed (crashers[3]), crashed (crashers[2]),
                                     { "FAILED: " + failing.getFullPathName(), noPluginCause,
                                       "Added to exclude list: " + failing.getFullPathName() },
                                     crashed (crashers[1]), crashed (crashers[0]),
                                     { "Scanning for VST3 plugins..." }, scanSummary (0, 0, 6) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 6 } }));
    EXPECT_EQ (failing.getSiblingFile ("C-Fails.so.loads").getSize(), 1) << "loads of the failing plugin";
    EXPECT_TRUE (exclusions().contains (failing.getFullPathName() + " (failed to load)"));
}

INSTANTIATE_TEST_SUITE_P (LoadsAtOnce, FailureBesideCrashesTest, ::testing::Values (1, 2),
                          [] (const ::testing::TestParamInfo<int>& info) { return "Jobs" + std::to_string (info.param); });

namespace
{
// Runs the scan child over the folders, `jobs` plugins at once, until it prints `lastLine` and the
// loading marker names the plugins `loading` in this order, then kills it as a user or a logout
// would; returns what it printed. Its `helpers` helpers must end within `helperEndMs` of the kill.
juce::StringArray killScanChildWhileLoading (const juce::StringArray& paths, const juce::String& lastLine,
                                             const juce::StringArray& loading, int helperEndMs,
                                             int jobs = 1, size_t helpers = 1)
{
    juce::ChildProcess child;
    juce::StringArray command (ZQ_SCAN_CHILD, "--jobs", juce::String (jobs));
    command.addArray (paths);
    EXPECT_TRUE (child.start (command, juce::ChildProcess::wantStdOut));

    // Read a byte at a time: a larger read waits until it is filled.
    std::string output;
    const auto wanted = (lastLine + "\n").toStdString();

    while (output.find (wanted) == std::string::npos)
    {
        char byte = 0;

        if (child.readProcessOutput (&byte, 1) != 1)
        {
            ADD_FAILURE() << output;
            return {};
        }

        output += byte;
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return loadingMarkerEntries() == loading; }))
        << loadingMarkerEntries().joinIntoString (", ");

    const auto childPid = childNamed ("zq_scan_child");
    EXPECT_NE (childPid, 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return runningHelpers (childPid).size() == helpers; }));

    EXPECT_EQ (::kill (childPid, SIGKILL), 0);
    EXPECT_TRUE (child.waitForProcessToFinish (5000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return runningHelpers (childPid).empty(); }, helperEndMs))
        << "the orphaned helper must end within " << helperEndMs << " ms";

    juce::StringArray lines;
    lines.addLines ((juce::String::fromUTF8 (output.data(), (int) output.size()) + child.readAllProcessOutput()).trimEnd());
    return lines;
}
} // namespace

// The program killed while a VST2 plugin hangs in its helper: the marker names the plugin, and the
// helper notices within a second that its program is gone. The plugin did not end the program, so
// the next scan loads it first; only when that scan is killed while it loads too is it excluded.
TEST_F (CrashRecoveryTest, AProgramKilledTwiceWhileOnePluginLoadsExcludesItThen)
{
    const auto bad = installFixture ("vst2/ZQTestHang.so", folder ("a")).getFullPathName();
    const auto good = installFixture ("vst2/ZQTestDescribe.so", folder ("b")).getFullPathName();
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());

    // The good plugin is saved while the hanging one already loads, so its line, which follows
    // the save, is what says the cache holds it.
    EXPECT_EQ (killScanChildWhileLoading (paths, "Scanned: " + good, juce::StringArray (bad), 1000),
               joined ({ scanHeader (paths, 0), { "Scanning for VST plugins...", "Scanned: " + good } }));

    // What the dead program left: the plugin it found, and the one it was loading.
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good));
    EXPECT_EQ (lastLoadingMarkerEntry(), bad);

    const juce::StringArray secondStart ("Loaded plugin cache: 1 plugins", "Was loading when the last scan ended, scanning it first: " + bad);
    // Here the helper is started for this very load, and on a busy machine may still be starting
    // up when its program is killed: it ends once it sees that, which can take longer.
    EXPECT_EQ (killScanChildWhileLoading (paths, "Skipped 1 already-known VST plugins", juce::StringArray (bad), 5000),
               joined ({ secondStart, scanHeader (paths, 1), { "Scanning for VST plugins...", "Skipped 1 already-known VST plugins" } }));
    EXPECT_TRUE (exclusions().isEmpty());

    ScanRecorder scan;
    scan.start (paths);
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    ASSERT_TRUE (scan.waitUntilFinished());

    EXPECT_EQ (scan.lines, joined ({ { "Loaded plugin cache: 1 plugins",
                                       "Was loading when the last two scans ended, excluding: " + bad,
                                       "Added to exclude list: " + bad },
                                     scanHeader (paths, 1),
                                     { "Scanning for VST plugins...", "Excluded 1 plugins from VST scan",
                                       "Skipped 1 already-known VST plugins", "Scanning for VST3 plugins..." },
                                     scanSummary (0, 1, 0) }));
    EXPECT_EQ (exclusions(), juce::StringArray (bad + " (was loading when an earlier scan ended)"));
    EXPECT_TRUE (ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getTrials().isEmpty());
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

// The program killed while three plugins hang in three helpers: the marker names all three, in the
// order their loads began, and the next scan loads each of them first. Killed again while they
// load, the scan after excludes each of them.
TEST_F (CrashRecoveryTest, AProgramKilledWhileSeveralPluginsLoadLeavesEachToTheNextScans)
{
    juce::StringArray paths, hangs;

    for (const auto* name : { "a", "b", "c" })
    {
        hangs.insert (0, installFixture ("vst2/ZQTestHang.so", folder (name)).getFullPathName());
        paths.add (folder (name).getFullPathName());
    }

    const auto good = installFixture ("vst2/ZQTestDescribe.so", folder ("d")).getFullPathName();
    paths.add (folder ("d").getFullPathName());

    // Worked from the listing's end: the good plugin first, then c, b and a, all at once.
    EXPECT_EQ (killScanChildWhileLoading (paths, "Scanned: " + good, hangs, 1000, 4, 4),
               joined ({ scanHeader (paths, 0), { "Scanning for VST plugins...", "Scanned: " + good } }));

    juce::StringArray secondStart ("Loaded plugin cache: 1 plugins");
    for (const auto& hang : hangs)
        secondStart.add ("Was loading when the last scan ended, scanning it first: " + hang);

    EXPECT_EQ (killScanChildWhileLoading (paths, "Skipped 1 already-known VST plugins", hangs, 5000, 4, 3),
               joined ({ secondStart, scanHeader (paths, 1), { "Scanning for VST plugins...", "Skipped 1 already-known VST plugins" } }));
    EXPECT_EQ (ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getTrials(), hangs);
    EXPECT_TRUE (exclusions().isEmpty());

    ScanRecorder scan;
    scan.run (paths);

    juce::StringArray thirdStart ("Loaded plugin cache: 1 plugins");
    juce::StringArray excluded;

    for (const auto& hang : hangs)
    {
        thirdStart.add ("Was loading when the last two scans ended, excluding: " + hang);
        thirdStart.add ("Added to exclude list: " + hang);
        excluded.add (hang + " (was loading when an earlier scan ended)");
    }

    EXPECT_EQ (scan.lines, joined ({ thirdStart, scanHeader (paths, 1),
                                     { "Scanning for VST plugins...", "Excluded 3 plugins from VST scan",
                                       "Skipped 1 already-known VST plugins", "Scanning for VST3 plugins..." },
                                     scanSummary (0, 1, 0) }));
    EXPECT_EQ (exclusions(), excluded);
    EXPECT_TRUE (ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getTrials().isEmpty());
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}
