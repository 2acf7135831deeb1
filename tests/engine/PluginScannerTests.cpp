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
    ScannedFormats formats;

    juce::StringArray names;
    for (auto* format : formats.manager.getFormats())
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
    // Two plugins found, then one that hangs: a format loads its listing from the end, so the
    // hang's folder comes first.
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("a"));
    installFixture ("vst2/ZQTestDescribe.so", folder ("b"));
    installFixture ("vst3/ZQTestDescribe3.vst3", folder ("b"));

    ScanRecorder scan;
    auto& scanner = *scan.scanner;
    scan.start (juce::StringArray (folder ("a").getFullPathName(), folder ("b").getFullPathName()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scanner.getNewPluginCount() == 2 && lastLoadingMarkerEntry() == hang.getFullPathName(); }))
        << scan.lines.joinIntoString ("\n");
    Access::stopTimer (scanner);

    scanner.stopScan();
    scanner.stopScan();
    EXPECT_TRUE (scan.finished.empty()) << "a stop takes effect at the next tick";

    Access::timerTick (scanner);

    const auto stopLines = scan.lines.joinIntoString ("\n").fromFirstOccurrenceOf ("Stop requested...", true, false);
    EXPECT_EQ (stopLines, "Stop requested...\nStop requested...\nScan stopped by user. Found 2 new plugins.");
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 2, 0 } }));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (scanner.getNewPluginCount(), 2);

    const auto linesAtTheEnd = scan.lines.size();
    scanner.stopScan(); // idle again
    EXPECT_EQ (scan.lines.size(), linesAtTheEnd);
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

    ScanRecorder scan (withHelper (folder ("no-helper-here").getChildFile ("ZQHostPluginScannerHelper")));
    scan.start (juce::StringArray (folder ("plugins").getFullPathName()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == plugin.getFullPathName(); }));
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
