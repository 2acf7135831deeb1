// The watchdog around the worker steps: plugins that hang, the 15000 ms limit, stops, threads
// that cannot be started, and workers that outlive their scanner.

#include "ScanTestHelpers.h"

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


    // Lets a hanging fixture return and waits until its abandoned step has added its description,
    // so that no thread is left inside a plugin that the next case deletes.
    // Lets a hung step return and waits until its worker has made its last call, so that no worker
    // outlives the test and posts to a message loop that is being shut down.
    static void releaseAndWait (const juce::File& plugin, PluginScanner& scanner,
                                const std::shared_ptr<PluginScanner::ScanState>& hungStep)
    {
        releaseHang (plugin);
        auto& known = Access::knownPlugins (scanner);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return known.getTypeForFile (plugin.getFullPathName()) != nullptr
                                                       && hungStep->finished.load(); }));
    }

    // A scan whose steps read the test clock instead of the real one.
    static std::unique_ptr<ScanRecorder> scanWithTestClock()
    {
        auto scan = std::make_unique<ScanRecorder>();
        Access::setClock (*scan->scanner, TestClock::read);
        return scan;
    }

    // Waits until a step is loading the given plugin (the loading marker names it).
    static bool waitUntilLoading (const juce::File& plugin)
    {
        return runMessageLoopUntil ([&] { return Access::readLastDeadMansPedalEntry() == plugin.getFullPathName(); });
    }

    static juce::String timeoutLine (const juce::File& plugin)
    {
        return "TIMEOUT (15s): " + plugin.getFullPathName() + " - skipping";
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
                                       timeoutLine (hang), "Added to exclude list: " + hang.getFullPathName(),
                                       "Restarted scanner for VST3 format, continuing...",
                                       "Scanned: " + good.getFullPathName() },
                                     scanSummary (1, 1, 1) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 1, 1 } }));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), (hang.getFullPathName() + "\n").toStdString());
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good.getFullPathName()));
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");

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
        TestClock::now += 15001;
        ASSERT_TRUE (scan->waitForLine (timeoutLine (hang)));
    }

    ASSERT_TRUE (scan->waitUntilFinished());

    EXPECT_EQ (scan->lines, joined ({ scanHeader (paths, 0),
                                      { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                        timeoutLine (firstHang), "Added to exclude list: " + firstHang.getFullPathName(),
                                        "Restarted scanner for VST3 format, continuing...",
                                        timeoutLine (laterHang), "Added to exclude list: " + laterHang.getFullPathName(),
                                        "Restarted scanner for VST3 format, continuing...",
                                        "Scanned: " + good.getFullPathName() },
                                      scanSummary (1, 1, 2) }));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName),
               (firstHang.getFullPathName() + "\n" + laterHang.getFullPathName() + "\n").toStdString());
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
        const auto hungStep = Access::runningStep (*scan->scanner);

        TestClock::now = launchTime + 15000u;
        runMessageLoopUntil ([] { return false; }, 200);
        EXPECT_FALSE (scan->lines.contains (timeoutLine (hang)));

        TestClock::now = launchTime + 15001u;
        EXPECT_TRUE (scan->waitForLine (timeoutLine (hang), 2000));
        EXPECT_TRUE (scan->waitUntilFinished());
        releaseAndWait (hang, *scan->scanner, hungStep);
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
        const auto hungStep = Access::runningStep (*scan->scanner);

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
        EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), "<missing>");

        releaseAndWait (hang, *scan->scanner, hungStep);
    }
}

// The marker cannot name the plugin when the host data folder cannot be made (here a file stands
// in its place); the plugin is then not excluded, but it is not handed out again either, so the
// scan still ends by itself.
TEST_F (WatchdogTest, AHangTheMarkerCouldNotNameIsNotRetriedInTheSameScan)
{
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a"));
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("b"));
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());

    ASSERT_TRUE (hostDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (hostDirectory().create());

    auto scan = scanWithTestClock();
    scan->start (paths);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scan->lines.contains ("Scanning for VST3 plugins...")
                                                    && Access::isStepRunning (*scan->scanner); }));
    runMessageLoopUntil ([] { return false; }, 300);
    ASSERT_FALSE (Access::scanState (*scan->scanner).finished.load()) << "the step is inside the plugin";

    TestClock::now += 15001;
    ASSERT_TRUE (scan->waitUntilFinished (10000)) << scan->lines.joinIntoString ("\n");

    EXPECT_EQ (scan->lines, joined ({ scanHeader (paths, 0),
                                      { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                        "TIMEOUT (15s): unknown plugin - skipping",
                                        "Restarted scanner for VST3 format, continuing...",
                                        "ERROR: Failed to write plugin cache file", "Scanned: " + good.getFullPathName(),
                                        "ERROR: Failed to write plugin cache file" },
                                      scanSummary (1, 1, 1) }));
}

// An abandoned step that returns later adds what it found, without disturbing the running scan.
TEST_F (WatchdogTest, AHungPluginThatReturnsAfterTheRestartLandsInTheList)
{
    const auto good = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a"));
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("b"));
    const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());

    auto scan = scanWithTestClock();
    scan->start (paths);
    ASSERT_TRUE (waitUntilLoading (hang));
    const auto hungStep = Access::runningStep (*scan->scanner);

    TestClock::now += 15001;
    ASSERT_TRUE (scan->waitForLine ("Restarted scanner for VST3 format, continuing..."));
    Access::stopTimer (*scan->scanner);

    releaseAndWait (hang, *scan->scanner, hungStep);
    auto& known = Access::knownPlugins (*scan->scanner);
    ASSERT_EQ (known.getNumTypes(), 1);
    EXPECT_EQ (known.getTypes()[0].fileOrIdentifier, hang.getFullPathName());

    Access::startTimer (*scan->scanner);
    ASSERT_TRUE (scan->waitUntilFinished());

    EXPECT_EQ (scan->lines, joined ({ scanHeader (paths, 0),
                                      { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                        timeoutLine (hang),
                                        "Added to exclude list: " + hang.getFullPathName(),
                                        "Restarted scanner for VST3 format, continuing...",
                                        "Scanned: " + good.getFullPathName() },
                                      scanSummary (2, 2, 1) }));
    EXPECT_EQ (scan->progressReports, (std::vector<std::pair<float, juce::String>> { { 1.0f, good.getFullPathName() } }));
}

// The directory scanner of an abandoned step keeps the plugin list and the formats alive.
TEST_F (WatchdogTest, AWorkerStillInsideAPluginOutlivesItsScanner)
{
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("plugins"));

    auto scan = std::make_unique<ScanRecorder>();
    scan->start (juce::StringArray (folder ("plugins").getFullPathName()));
    ASSERT_TRUE (waitUntilLoading (hang));

    scan->scanner.reset();
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");

    releaseHang (hang);

    // The worker's last act on the disk is to write the marker without its entry.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return readBytes (PluginScanner::loadingMarkerFileName) == "\xff\xfe"; }));
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (scan->finished.empty());
}

TEST_F (WatchdogTest, AStopDuringARunningStepEndsTheScanAtOnce)
{
    const auto slow = installFixture ("vst3/ZQTestSlow3.vst3", folder ("plugins"));
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    ScanRecorder scan;
    scan.start (paths);
    ASSERT_TRUE (waitUntilLoading (slow));

    scan.scanner->stopScan();
    ASSERT_TRUE (scan.waitUntilFinished (500)) << "the stop does not wait for the plugin";
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");

    // The abandoned step finishes on its own; nothing more is reported.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scan.scanner->getNewPluginCount() == 1; }));
    runMessageLoopUntil ([] { return false; }, 100);

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...", "Stop requested...",
                                       "Scan stopped by user. Found 0 new plugins." } }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
    EXPECT_TRUE (scan.progressReports.empty());
    EXPECT_EQ (readBytes (PluginScanner::pluginCacheFileName), "<missing>");
}

// Ticks driven by hand: the step has finished when the stop is acted on, and the stop wins.
TEST_F (WatchdogTest, AStopOnTheTickOfAFinishedStepWins)
{
    installFixture ("vst3/ZQTestDescribe3.vst3", folder ("plugins"));
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    ScanRecorder scan;
    scan.start (paths);
    Access::stopTimer (*scan.scanner);

    const auto runStep = [&]
    {
        Access::timerTick (*scan.scanner); // launches a step
        ASSERT_TRUE (runMessageLoopUntil ([&] { return Access::scanState (*scan.scanner).finished.load(); }));
    };

    runStep();                         // over VST's empty list
    Access::timerTick (*scan.scanner); // its result ends the format and sets up VST3, timer and all
    Access::stopTimer (*scan.scanner);
    runStep();                         // the VST3 plugin
    ASSERT_EQ (scan.scanner->getNewPluginCount(), 1);

    scan.scanner->stopScan();
    Access::timerTick (*scan.scanner);

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                       "Stop requested...", "Scan stopped by user. Found 1 new plugins." } }));
    EXPECT_TRUE (scan.progressReports.empty());
    EXPECT_FALSE (Access::isTimerRunning (*scan.scanner));
}

// Ticks driven by hand: the tick that takes a step's result starts the format's next step at once,
// while a new format starts on the tick after the one that set it up.
TEST_F (WatchdogTest, TheTickThatTakesAResultStartsTheFormatsNextStep)
{
    const auto first = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a")).getFullPathName();
    const auto second = installFixture ("vst3/ZQTestMulti3.vst3", folder ("b")).getFullPathName();

    ScanRecorder scan;
    scan.start ({ folder ("a").getFullPathName(), folder ("b").getFullPathName() });
    Access::stopTimer (*scan.scanner);

    const auto tickAndWait = [&]
    {
        Access::timerTick (*scan.scanner);
        Access::stopTimer (*scan.scanner);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return Access::scanState (*scan.scanner).finished.load(); }));
    };

    tickAndWait();                     // VST's step over its empty list
    Access::timerTick (*scan.scanner); // ends VST and sets up VST3
    Access::stopTimer (*scan.scanner);
    EXPECT_FALSE (Access::isStepRunning (*scan.scanner));

    tickAndWait();                     // launches the first plugin of the list's end: the second folder's
    tickAndWait();                     // takes it and launches the other one on the same tick
    EXPECT_EQ (scan.lines[scan.lines.size() - 1], "Scanned: " + second);
    EXPECT_TRUE (Access::isStepRunning (*scan.scanner));

    Access::timerTick (*scan.scanner); // takes the last one, which ends the scan
    EXPECT_FALSE (Access::isStepRunning (*scan.scanner));
    EXPECT_TRUE (scan.lines.contains ("Scanned: " + first));
    EXPECT_EQ (scan.finished.size(), 1u);
}

// Without a thread the entry cannot be examined: it counts as failed, but the plugin is not to
// blame, so it is not excluded, and the scan goes on.
TEST_F (WatchdogTest, AThreadThatCannotBeStartedFailsItsEntryAndTheScanGoesOn)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")).getFullPathName();
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    ScanRecorder scan;
    Access::setThreadStarter (*scan.scanner, [] (std::function<void()>&&)
    {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    });
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "FAILED: " + plugin, "Scanning for VST3 plugins..." },
                                     scanSummary (0, 0, 1) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 1 } }));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), "<missing>");
}
