#include "ScanTestHelpers.h"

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
    writeBytes (HostDataFolder::loadingMarkerFileName, "\xff\xfe");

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
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (scanner.getNewPluginCount(), 2);

    scanner.stopScan(); // idle again
    EXPECT_EQ (calls.lines.size(), 3);
}

TEST_F (PluginScannerTest, DestroyingAnIdleScannerDoesNotWait)
{
    auto scanner = std::make_unique<PluginScanner>();

    EXPECT_LT (millisecondsTaken ([&] { scanner.reset(); }), 100.0);
}

// A plugin loading in this process cannot be ended: destruction waits for it, but at most two
// seconds, and then leaves it running, silently, with the loading marker gone and not written again.
TEST_F (PluginScannerTest, DestructionGivesUpOnALoadInThisProcessAfterTwoSecondsSilently)
{
    // JUCE loads a VST3 in the calling thread (a VST2 on the message thread).
    const auto plugin = installFixture ("vst3/ZQTestHang3.vst3", folder ("plugins"));

    ScanRecorder scan;
    Access::useHelper (*scan.scanner, folder ("no-helper-here").getChildFile ("ZQHostPluginScannerHelper"));
    scan.start (juce::StringArray (folder ("plugins").getFullPathName()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return Access::readLastDeadMansPedalEntry() == plugin.getFullPathName(); }));
    scan.lines.clear();

    const auto taken = millisecondsTaken ([&] { scan.scanner.reset(); });

    EXPECT_GE (taken, 1950.0);
    EXPECT_LT (taken, 3000.0);
    EXPECT_TRUE (scan.lines.isEmpty());
    EXPECT_TRUE (scan.finished.empty());
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");

    // The hung load, let go, returns into a scanner that is gone: it uses the format its load
    // kept alive, and writes nothing.
    releaseHang (plugin);
    runMessageLoopUntil ([] { return false; }, 2500);
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}
