#include "TestHelpers.h"

#include <chrono>
#include <thread>

class PluginScannerTest : public HostFolderTest {};

using Access = PluginScannerTestAccess;

namespace
{
template <typename Fn>
double millisecondsTaken (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST_F (PluginScannerTest, RegistersVstThenVst3AndStartsWithNothingNew)
{
    PluginScanner scanner;

    juce::StringArray names;
    for (auto* format : Access::formatManager (scanner).getFormats())
        names.add (format->getName());

    EXPECT_EQ (names, juce::StringArray ("VST", "VST3"));
    EXPECT_EQ (scanner.getNewPluginCount(), 0);
    EXPECT_FALSE (hostDirectory().exists()) << "construction reads and writes nothing";
}

TEST_F (PluginScannerTest, StopScanWhenIdleDoesNothing)
{
    PluginScanner scanner;
    CallbackRecorder calls (scanner);

    scanner.stopScan();

    EXPECT_TRUE (calls.lines.isEmpty());
    EXPECT_TRUE (calls.finished.empty());
}

TEST_F (PluginScannerTest, StopIsLoggedForEachRequestAndEndsTheScanOnceAtTheNextTick)
{
    writeBytes (PluginScanner::loadingMarkerFileName, "\xff\xfe");

    PluginScanner scanner;
    CallbackRecorder calls (scanner);
    Access::setScanning (scanner, true);
    Access::setNewPluginCount (scanner, 2);

    scanner.stopScan();
    scanner.stopScan();
    EXPECT_TRUE (calls.finished.empty()) << "a stop takes effect at the next tick";

    Access::timerTick (scanner);

    EXPECT_EQ (calls.lines, juce::StringArray ({ "Stop requested...", "Stop requested...", "Scan stopped by user. Found 2 new plugins." }));
    EXPECT_EQ (calls.finished, (std::vector<std::pair<int, int>> { { 2, 0 } }));
    EXPECT_TRUE (calls.progressReports.empty());
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (scanner.getNewPluginCount(), 2);

    scanner.stopScan(); // idle again
    EXPECT_EQ (calls.lines.size(), 3);
}

TEST_F (PluginScannerTest, DestroyingAnIdleScannerDoesNotWait)
{
    auto scanner = std::make_unique<PluginScanner>();

    EXPECT_LT (millisecondsTaken ([&] { scanner.reset(); }), 100.0);
}

TEST_F (PluginScannerTest, DestructionWaitsForARunningStepToFinish)
{
    auto scanner = std::make_unique<PluginScanner>();
    auto& state = Access::scanState (*scanner);
    state.finished = false;

    std::thread worker ([&state]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        state.finished = true;
    });

    const auto taken = millisecondsTaken ([&] { scanner.reset(); });
    worker.join();

    EXPECT_GE (taken, 300.0);
    EXPECT_LT (taken, 1000.0);
}

TEST_F (PluginScannerTest, DestructionGivesUpOnAHungStepAfterTwoSecondsSilently)
{
    writeBytes (PluginScanner::loadingMarkerFileName, "\xff\xfe/hung.so");

    auto scanner = std::make_unique<PluginScanner>();
    CallbackRecorder calls (*scanner);
    Access::setScanning (*scanner, true);
    Access::holdHostFolder (*scanner); // as its scan does, which makes the marker its own
    Access::scanState (*scanner).finished = false; // a step that never ends

    const auto taken = millisecondsTaken ([&] { scanner.reset(); });

    EXPECT_GE (taken, 1950.0);
    EXPECT_LT (taken, 3000.0);
    EXPECT_TRUE (calls.lines.isEmpty());
    EXPECT_TRUE (calls.finished.empty());
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
}

TEST_F (PluginScannerTest, AWorkersDirectoryScannerKeepsTheListAndFormatAliveAfterTheScanner)
{
    ASSERT_TRUE (hostDirectory().createDirectory());

    auto scanner = std::make_unique<PluginScanner>();
    auto& list = Access::knownPlugins (*scanner);
    auto directoryScanner = Access::makeDirectoryScanner (*scanner, 0, { debianVst2PluginPath });

    scanner.reset();

    // The worker step, as a scan runs it: on a thread of its own, after its scanner is gone, with
    // the list and the format still there to use.
    juce::String name;
    bool moreFiles = true;
    std::atomic<bool> done { false };
    std::thread worker ([directoryScanner, &name, &moreFiles, &done]
    {
        moreFiles = directoryScanner->scanNextFile (true, name);
        done = true;
    });

    EXPECT_TRUE (runMessageLoopUntil ([&] { return done.load(); }));
    worker.join();

    EXPECT_FALSE (moreFiles);
    EXPECT_TRUE (name.isNotEmpty());
    EXPECT_EQ (list.getNumTypes(), 0) << "the scanner closed its helper, so nothing loads any more";
    EXPECT_EQ (directoryScanner->getFailedFiles(), juce::StringArray (debianVst2PluginPath));
    EXPECT_TRUE (runningHelpers().empty());
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "\xff\xfe") << "the load was marked and unmarked";
}
