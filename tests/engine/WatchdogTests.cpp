// The watchdog around the loads: plugins that hang, the 15000 ms limit, stops, threads that
// cannot be started, results taken as soon as a load ends, and scanners destroyed mid-load.

#include "ScanTestHelpers.h"

#include <future>
#include <system_error>

using Access = PluginScannerTestAccess;

class WatchdogTest : public HostFolderTest
{
protected:
    void SetUp() override
    {
        HostFolderTest::SetUp();
        TestClock::now = 1000;
    }


    // A scan whose loads read the test clock instead of the real one, one load at a time, so that
    // moving the clock times out only the load under test.
    static std::unique_ptr<ScanRecorder> scanWithTestClock (PluginScanner::Setup setup = {})
    {
        auto scan = std::make_unique<ScanRecorder> (onTestClock (std::move (setup)));
        scan->scanner->setJobs (1);
        return scan;
    }

    // Waits until a load of the given plugin has begun (the loading marker names it).
    static bool waitUntilLoading (const juce::File& plugin)
    {
        return runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == plugin.getFullPathName(); });
    }

    static juce::String timeoutLine (const juce::File& plugin)
    {
        return "TIMEOUT (15s): " + plugin.getFullPathName() + " - skipping";
    }

    // Lets the scanner's first `threadsToStart` threads start (the formats' listings) and holds
    // the next one, the first load's, in heldLoad until the test runs it.
    static inline std::function<void()> heldLoad;
    static inline int threadsLeftToStart = 0;

    static PluginScanner::Setup holdingFirstLoad (int threadsToStart)
    {
        heldLoad = nullptr;
        threadsLeftToStart = threadsToStart;

        PluginScanner::Setup setup;
        setup.environment.startThread = [] (std::function<void()>&& work)
        {
            if (threadsLeftToStart-- > 0)
                std::thread (std::move (work)).detach();
            else if (heldLoad == nullptr)
                heldLoad = std::move (work);
        };
        return setup;
    }
};

// The one run against the real clock: the limit really is 15 seconds.
TEST_F (WatchdogTest, AHangingPluginIsTimedOutAfterFifteenSecondsExcludedAndTheScanGoesOn)
{
    const auto first = folder ("a");
    const auto second = folder ("b");
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", first);
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", second);
    const juce::StringArray paths (first.getFullPathName(), second.getFullPathName());

    ScanRecorder scan;
    const auto start = juce::Time::getMillisecondCounter();
    scan.start (paths);
    ASSERT_TRUE (scan.waitForLine (timeoutLine (hang), 30000));
    EXPECT_GT (juce::Time::getMillisecondCounter() - start, 15000u);
    ASSERT_TRUE (scan.waitUntilFinished());

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                       timeoutLine (hang), hangCause, "Added to exclude list: " + hang.getFullPathName(),
                                       "Restarted scanner for VST3 format, continuing...",
                                       "Scanned: " + good.getFullPathName() },
                                     scanSummary (1, 1, 1) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 1, 1 } }));
    EXPECT_EQ (exclusions(), juce::StringArray (hang.getFullPathName() + " (took longer than 15 s to load)"));
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good.getFullPathName()));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_TRUE (runningHelpers().empty());

    // Excluded for good: the next scan does not load it.
    ScanRecorder again;
    again.run (paths);
    EXPECT_TRUE (again.lines.contains ("Excluded 1 plugins from VST3 scan"));
}

// Folders are listed in order and worked from the last entry, so b's plugin comes first.
TEST_F (WatchdogTest, TwoHangsInOneFormatGiveTwoTimeoutsAndTwoRestarts)
{
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a"));
    const auto laterHang = installFixture ("vst3/ZQTestHang3.vst3", folder ("b"));
    const auto firstHang = installFixture ("vst3/ZQTestHang3.vst3", folder ("c"));
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName(), folder ("c").getFullPathName());

    auto scan = scanWithTestClock();
    scan->start (paths);

    for (const auto& hang : { firstHang, laterHang })
    {
        ASSERT_TRUE (waitUntilLoading (hang));
        ASSERT_TRUE (waitUntilHanging (hang.getFullPathName()));
        TestClock::now += 15001;
        ASSERT_TRUE (scan->waitForLine (timeoutLine (hang)));
    }

    ASSERT_TRUE (scan->waitUntilFinished());

    EXPECT_EQ (scan->lines, joined ({ scanHeader (paths, 0),
                                      { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                        timeoutLine (firstHang), hangCause, "Added to exclude list: " + firstHang.getFullPathName(),
                                        "Restarted scanner for VST3 format, continuing...",
                                        timeoutLine (laterHang), hangCause, "Added to exclude list: " + laterHang.getFullPathName(),
                                        "Restarted scanner for VST3 format, continuing...",
                                        "Scanned: " + good.getFullPathName() },
                                      scanSummary (1, 1, 2) }));
    EXPECT_EQ (exclusions(), juce::StringArray (firstHang.getFullPathName() + " (took longer than 15 s to load)",
                                                laterHang.getFullPathName() + " (took longer than 15 s to load)"));
}

// 15000 ms is kept, 15001 ms is not, also when the 32-bit millisecond counter wraps meanwhile.
TEST_F (WatchdogTest, TheLimitIsStrictAndSurvivesTheCounterWrapping)
{
    for (const juce::uint32 launchTime : { 1000u, 0xffffffffu - 5000u, 0xffffffffu - 15000u })
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) launchTime).toStdString());
        SetUp();
        TestClock::now = launchTime;

        const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("plugins"));

        auto scan = scanWithTestClock();
        scan->start (juce::StringArray (folder ("plugins").getFullPathName()));
        ASSERT_TRUE (waitUntilLoading (hang));

        TestClock::now = launchTime + 15000u;
        runMessageLoopUntil ([] { return false; }, 200);
        EXPECT_FALSE (scan->lines.contains (timeoutLine (hang)));

        TestClock::now = launchTime + 15001u;
        EXPECT_TRUE (scan->waitForLine (timeoutLine (hang), 2000));
        EXPECT_TRUE (scan->waitUntilFinished());
    }
}

// Hangs are waited for without end when the plugin's path names a WaveShell, in any letter case;
// only a stop ends such a scan.
TEST_F (WatchdogTest, AWaveShellIsNeverTimedOut)
{
    const std::pair<const char*, const char*> cases[] = {
        { "vst3/WaveShell-ZQTestHang3.vst3", "plugins" },
        { "vst3/ZQTestHang3.vst3", "waveshell-lower" },
        { "vst3/ZQTestHang3.vst3", "WAVESHELL" },
    };

    for (const auto& [fixturePath, folderName] : cases)
    {
        SCOPED_TRACE (folderName);
        SetUp();

        const auto hang = installFixture (fixturePath, folder (folderName));
        const juce::StringArray paths (folder (folderName).getFullPathName());

        auto scan = scanWithTestClock();
        scan->start (paths);
        ASSERT_TRUE (waitUntilLoading (hang));

        for (const juce::uint32 later : { 15001u, 60000u, 3600000u })
        {
            TestClock::now = 1000 + later;
            runMessageLoopUntil ([] { return false; }, 100);
        }

        scan->scanner->stopScan();
        ASSERT_TRUE (scan->waitUntilFinished());

        EXPECT_EQ (scan->lines, joined ({ scanHeader (paths, 0),
                                          { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                            "Stop requested...", "Scan stopped by user. Found 0 new plugins." } }));
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
        // A killed process is gone only once the kernel has ended it.
        EXPECT_TRUE (runMessageLoopUntil ([] { return runningHelpers().empty(); }, 10000))
            << "the stop kills the helper the WaveShell hangs in";
    }
}

// The loading marker cannot be written when the host data folder cannot be made (here a file
// stands in its place); the hung plugin is still named, and though its exclusion cannot be written
// it is not handed out again, so the scan still ends by itself.
TEST_F (WatchdogTest, AHangIsNamedAndNotRetriedWhenTheHostFolderCannotBeWritten)
{
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a"));
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("b"));
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());

    ASSERT_TRUE (hostDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (hostDirectory().create());

    auto scan = scanWithTestClock();
    scan->start (paths);
    ASSERT_TRUE (scan->waitForLine ("Scanning for VST3 plugins..."));
    runMessageLoopUntil ([] { return false; }, 300);
    ASSERT_FALSE (scan->scanner->haveLoadsReturned()) << "the load is inside the plugin";

    // The marker names nothing in a folder that cannot be written.
    ASSERT_TRUE (runMessageLoopUntil ([] { return sleepingHelpers() > 0; }));
    TestClock::now += 15001;
    ASSERT_TRUE (scan->waitUntilFinished (10000)) << scan->lines.joinIntoString ("\n");

    EXPECT_EQ (scan->lines, joined ({ { hostFolderNotWritableLine ("Not a directory") },
                                      scanHeader (paths, 0),
                                      { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                        "ERROR: Failed to write loading marker file",
                                        timeoutLine (hang), hangCause, "ERROR: Failed to write to exclude list file",
                                        "Restarted scanner for VST3 format, continuing...",
                                        "ERROR: Failed to write plugin cache file", "Scanned, but not saved: " + good.getFullPathName(),
                                        "ERROR: Failed to write plugin cache file" },
                                      unsavedScanSummary (1, 0, 1, 1) }));
}

// Destroying the scanner kills the helper, so the window closes at once even during a hang, and
// the worker returns before the loading marker is deleted.
TEST_F (WatchdogTest, DestroyingTheScannerDuringAHangEndsTheLoadAtOnce)
{
    for (const auto* fixturePath : { "vst2/ZQTestHang.so", "vst3/ZQTestHang3.vst3" })
    {
        SCOPED_TRACE (fixturePath);
        SetUp();
        const auto hang = installFixture (fixturePath, folder ("plugins"));
        const auto threadsBefore = countThreadsAtRest();

        auto scan = std::make_unique<ScanRecorder>();
        scan->start (juce::StringArray (folder ("plugins").getFullPathName()));
        ASSERT_TRUE (waitUntilLoading (hang));

        const auto start = juce::Time::getMillisecondCounter();
        scan->scanner.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);

        EXPECT_TRUE (runningHelpers().empty());
        EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
        EXPECT_TRUE (scan->finished.empty());

        runMessageLoopUntil ([&] { return countThreads() <= threadsBefore; }, 2000);
        EXPECT_LE (countThreads(), threadsBefore);
    }
}

TEST_F (WatchdogTest, AStopDuringARunningLoadEndsTheScanAtOnce)
{
    const auto slow = installFixture ("vst3/ZQTestSlow3.vst3", folder ("plugins"));
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    ScanRecorder scan;
    scan.start (paths);
    ASSERT_TRUE (waitUntilLoading (slow));

    scan.scanner->stopScan();
    ASSERT_TRUE (scan.waitUntilFinished (500)) << "the stop does not wait for the plugin";
    EXPECT_TRUE (runningHelpers().empty()) << "the stop ends the load by killing the helper";

    // The killed load returns at once, and nothing more is reported.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scan.scanner->haveLoadsReturned(); }, 1000));
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (scan.scanner->getNewPluginCount(), 0);

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...", "Stop requested...",
                                       "Scan stopped by user. Found 0 new plugins." } }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
    EXPECT_TRUE (scan.progressReports.empty());
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), "<missing>");
}

// The load has found its plugin when the stop is acted on, on a tick or when the load's own
// wake-up arrives: the stop wins either way, and the result is kept but never reported.
TEST_F (WatchdogTest, AStopBeatsAFinishedLoad)
{
    for (const bool onATick : { true, false })
    {
        SCOPED_TRACE (onATick ? "tick" : "wake-up");
        SetUp();
        const auto plugin = installFixture ("vst3/ZQTestSlow3.vst3", folder ("plugins"));
        const juce::StringArray paths (folder ("plugins").getFullPathName());

        ScanRecorder scan;
        scan.start (paths);
        ASSERT_TRUE (waitUntilLoading (plugin));
        Access::stopTimer (*scan.scanner);

        // Waits without running the message loop, so that the load's wake-up stays queued.
        for (int i = 0; i < 1000 && ! scan.scanner->haveLoadsReturned(); ++i)
            juce::Thread::sleep (10);

        ASSERT_TRUE (scan.scanner->haveLoadsReturned()) << "the load has found its plugin";

        scan.scanner->stopScan();

        if (onATick)
            Access::timerTick (*scan.scanner);

        ASSERT_TRUE (scan.waitUntilFinished (1000));
        runMessageLoopUntil ([] { return false; }, 100);

        EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                         { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                           "Stop requested...", "Scan stopped by user. Found 1 new plugins." } }));
        EXPECT_EQ (scan.finished.size(), 1u);
        EXPECT_TRUE (scan.progressReports.empty());
        EXPECT_EQ (cachedIdentifiers(), juce::StringArray (plugin.getFullPathName())) << "what was found is kept";
        EXPECT_FALSE (Access::isTimerRunning (*scan.scanner));
    }
}

// With the timer stopped, only the loads' own wake-ups drive the scan: each takes its result at
// once and starts the format's next load, and the last one ends the scan.
TEST_F (WatchdogTest, AFinishedLoadIsTakenWithoutWaitingForATick)
{
    // Slow plugins, so that a load is seen running.
    const auto first = installFixture ("vst3/ZQTestSlow3.vst3", folder ("a")).getFullPathName();
    const auto second = installFixture ("vst3/ZQTestSlow3.vst3", folder ("b"));
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());

    ScanRecorder scan;
    scan.scanner->setJobs (1);
    scan.start (paths);
    ASSERT_TRUE (waitUntilLoading (second));
    Access::stopTimer (*scan.scanner);

    ASSERT_TRUE (scan.waitForLine ("Scanned: " + second.getFullPathName(), 10000));
    EXPECT_FALSE (scan.scanner->haveLoadsReturned()) << "the next load runs";
    EXPECT_FALSE (Access::isTimerRunning (*scan.scanner));

    ASSERT_TRUE (scan.waitUntilFinished (10000));
    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                       "Scanned: " + second.getFullPathName(), "Scanned: " + first },
                                     scanSummary (2, 2, 0) }));
}

// Without a thread the entry cannot be examined: it counts as failed, but the plugin is not to
// blame, so it is not excluded, and the scan goes on.
TEST_F (WatchdogTest, AThreadThatCannotBeStartedFailsItsEntryAndTheScanGoesOn)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")).getFullPathName();
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    PluginScanner::Setup setup;
    setup.environment.startThread = [] (std::function<void()>&&)
    {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    };
    ScanRecorder scan (setup);
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "FAILED: " + plugin, "Scanning for VST3 plugins..." },
                                     scanSummary (0, 0, 1) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 1 } }));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
}

// A load started just before Stop whose thread reaches the helper only after the stop loads
// nothing: no helper starts, no plugin hangs unwatched, and the host data folder is let go.
TEST_F (WatchdogTest, ALoadThatReachesTheHelperAfterAStopLoadsNothing)
{
    const auto hang = installFixture ("vst2/ZQTestHang.so", folder ("plugins"));
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    // The format's listing starts as usual; the first load's thread is held back.
    ScanRecorder scan (holdingFirstLoad (1));

    scan.start (paths);
    ASSERT_TRUE (runMessageLoopUntil ([] { return heldLoad != nullptr; }));
    scan.scanner->stopScan();
    ASSERT_TRUE (scan.waitUntilFinished());

    auto load = std::async (std::launch::async, [] { heldLoad(); });
    const bool returned = load.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

    EXPECT_TRUE (returned) << "the load reached its plugin after the stop";
    EXPECT_TRUE (runningHelpers().empty());

    if (! returned)
        releaseHang (hang);

    load.wait();
    EXPECT_TRUE (runMessageLoopUntil ([] { return ! HostFolderLock (HostDataFolder::getZQHostDirectory()).isHeldElsewhere(); }, 2000));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
}

// A load whose thread reaches its helper only after its limit has passed, as on a busy machine
// where the clock moves before the thread runs: it is still timed out, and loads nothing.
TEST_F (WatchdogTest, ALoadWhoseThreadStartsAfterItsLimitIsStillTimedOut)
{
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("plugins"));
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    // The two formats' listings start as usual; the first load's thread is held back.
    auto scan = scanWithTestClock (holdingFirstLoad (2));

    scan->start (paths);
    ASSERT_TRUE (runMessageLoopUntil ([] { return heldLoad != nullptr; }));
    ASSERT_TRUE (waitUntilLoading (hang));
    TestClock::now += 15001;
    runMessageLoopUntil ([] { return false; }, 100);

    std::thread (std::move (heldLoad)).detach();
    ASSERT_TRUE (scan->waitForLine (timeoutLine (hang)));
    ASSERT_TRUE (scan->waitUntilFinished());
    EXPECT_TRUE (runMessageLoopUntil ([] { return runningHelpers().empty(); }, 5000));
    EXPECT_EQ (exclusions(), juce::StringArray (hang.getFullPathName() + " (took longer than 15 s to load)"));
}

//==============================================================================
namespace
{
// A small ext4 file system of the test's own, loop-mounted, that the test can freeze (fsfreeze):
// a write into it then waits in the kernel, where even SIGKILL waits, until it thaws. Root only.
class FreezableFolder
{
public:
    explicit FreezableFolder (const juce::File& home)
        : image (home.getChildFile ("frozen.img")), mountPoint (home.getChildFile ("frozen"))
    {
        if (::geteuid() != 0)
        {
            problem = "freezing a file system needs root";
            return;
        }

        if (! mountPoint.createDirectory() || ! run ({ "truncate", "-s", "16M", image.getFullPathName() })
            || ! run ({ "mkfs.ext4", "-q", image.getFullPathName() })
            || ! run ({ "mount", "-o", "loop", image.getFullPathName(), mountPoint.getFullPathName() }))
            problem = "no loop-mounted file system could be made here: " + problem;
        else
            mounted = true;
    }

    ~FreezableFolder()
    {
        thaw();

        // A helper still writing there holds it busy until it has ended.
        if (mounted)
            run ({ "umount", "-l", mountPoint.getFullPathName() });
    }

    bool freeze() { return frozen = run ({ "fsfreeze", "-f", mountPoint.getFullPathName() }); }

    void thaw()
    {
        if (frozen)
            run ({ "fsfreeze", "-u", mountPoint.getFullPathName() });

        frozen = false;
    }

    const juce::File image, mountPoint;
    bool mounted = false;
    juce::String problem;

private:
    bool run (const juce::StringArray& command)
    {
        juce::ChildProcess process;

        if (! process.start (command) || ! process.waitForProcessToFinish (30000) || process.getExitCode() != 0)
        {
            problem = command.joinIntoString (" ") + " failed: " + process.readAllProcessOutput();
            return false;
        }

        return true;
    }

    bool frozen = false;
};

// Whether a helper of this process is stuck in the kernel (state D).
bool aHelperIsStuckInTheKernel()
{
    for (const auto helper : runningHelpers())
    {
        juce::FileInputStream stat { juce::File ("/proc/" + juce::String (helper) + "/stat") };

        if (stat.openedOk() && stat.readEntireStreamAsString().fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('D'))
            return true;
    }

    return false;
}
} // namespace

// A plugin whose write waits on a frozen file system puts its helper where even SIGKILL waits. Its
// time-out costs its own load and nothing else: the other plugins' results come, the scan
// reaches its summary while the file system stays frozen, and a stop ends a scan at once.
TEST_F (WatchdogTest, AHelperStuckInTheKernelCostsOnlyItsOwnLoad)
{
    FreezableFolder frozen (folder (""));

    if (! frozen.mounted)
        GTEST_SKIP() << frozen.problem;

    const auto plugins = folder ("plugins");
    const auto writer = installFixture ("vst2/ZQTestWriteFrozen.so", plugins);
    ASSERT_TRUE (writer.getSiblingFile (writer.getFileName() + ".target").replaceWithText (frozen.mountPoint.getFullPathName()));
    const auto good = installFixture ("vst2/ZQTestDescribe.so", plugins).getFullPathName();
    const auto alsoGood = installFixture ("vst3/ZQTestDescribe3.vst3", plugins).getFullPathName();
    const juce::StringArray paths (plugins.getFullPathName());
    ASSERT_TRUE (frozen.freeze()) << frozen.problem;

    for (const bool stop : { false, true })
    {
        SCOPED_TRACE (stop ? "stopped" : "timed out");
        ASSERT_TRUE (hostDirectory().deleteRecursively());
        auto scan = std::make_unique<ScanRecorder> (onTestClock());
        scan->scanner->setJobs (2);
        scan->start (paths);
        ASSERT_TRUE (runMessageLoopUntil (aHelperIsStuckInTheKernel, 30000));

        if (stop)
        {
            scan->scanner->stopScan();
            ASSERT_TRUE (scan->waitUntilFinished (10000)) << scan->lines.joinIntoString ("\n");
            EXPECT_TRUE (scan->lines[scan->lines.size() - 1].startsWith ("Scan stopped by user. Found ")) << scan->lines.joinIntoString ("\n");
            continue;
        }

        // The clock moves for every load: the others must have returned by then.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loadingMarkerEntries() == juce::StringArray (writer.getFullPathName()); }, 30000))
            << loadingMarkerEntries().joinIntoString ("\n");
        TestClock::now += 15001;
        ASSERT_TRUE (scan->waitUntilFinished (10000)) << scan->lines.joinIntoString ("\n");
        EXPECT_TRUE (scan->lines.contains (timeoutLine (writer))) << scan->lines.joinIntoString ("\n");
        EXPECT_TRUE (scan->lines.contains ("Scanned: " + good)) << scan->lines.joinIntoString ("\n");
        EXPECT_TRUE (scan->lines.contains ("Scanned: " + alsoGood));
        EXPECT_TRUE (scan->lines.contains ("=== Scan complete ==="));
        EXPECT_TRUE (aHelperIsStuckInTheKernel()) << "still frozen, still stuck";
    }

    frozen.thaw();
    EXPECT_TRUE (runMessageLoopUntil ([] { return runningHelpers().empty(); }, 30000));
}
