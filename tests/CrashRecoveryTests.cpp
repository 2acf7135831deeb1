// A plugin that crashes takes the whole process down, and a VST2 plugin that hangs while being
// loaded holds the message thread (JUCE creates VST2 instances there), so only ending the process
// stops it. The scan runs in a child process here; the next scan must find the plugin named in
// the loading marker, exclude it and go on, having lost nothing found before.

#include "ScanTestHelpers.h"

namespace
{
enum class Death
{
    crashes,
    isKilledWhileHanging
};

struct Case
{
    const char* badFixture;
    const char* goodFixture;
    Death death;
};
} // namespace

class CrashRecoveryTest : public HostFolderTest {};

TEST_F (CrashRecoveryTest, APluginThatEndedThePreviousRunIsDetectedExcludedAndItsMarkerDeleted)
{
    const Case cases[] = {
        { "vst3/ZQTestCrash3.vst3", "vst3/ZQTestDescribe3.vst3", Death::crashes },
        { "vst2/ZQTestCrash.so", "vst2/ZQTestDescribe.so", Death::crashes },
        { "vst2/ZQTestHang.so", "vst2/ZQTestDescribe.so", Death::isKilledWhileHanging },
    };

    for (const auto& [badFixture, goodFixture, death] : cases)
    {
        SCOPED_TRACE (badFixture);
        SetUp();

        // Folders are listed in order and worked from the last entry: b's plugin comes first.
        const auto bad = installFixture (badFixture, folder ("a")).getFullPathName();
        const auto good = installFixture (goodFixture, folder ("b")).getFullPathName();
        const juce::StringArray paths (folder ("a").getFullPathName(), folder ("b").getFullPathName());
        const bool isVst3 = bad.endsWith (".vst3");

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray (ZQ_SCAN_CHILD, paths[0], paths[1]), juce::ChildProcess::wantStdOut));

        if (death == Death::crashes)
        {
            ASSERT_TRUE (child.waitForProcessToFinish (60000));
        }
        else
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return PluginScannerTestAccess::readLastDeadMansPedalEntry() == bad; }));
            EXPECT_FALSE (child.waitForProcessToFinish (2000)) << "the hang holds the whole program";
            ASSERT_TRUE (child.kill());
        }

        juce::StringArray childLines;
        childLines.addLines (child.readAllProcessOutput().trimEnd());

        juce::StringArray formats ("Scanning for VST plugins...");
        if (isVst3)
            formats.add ("Scanning for VST3 plugins...");

        EXPECT_EQ (childLines, joined ({ scanHeader (paths, 0), formats, { "Scanned: " + good } }))
            << "the scan must not have ended by itself";

        // What the dead process left: the plugin it found, and the one it died in.
        EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good));
        EXPECT_EQ (PluginScannerTestAccess::readLastDeadMansPedalEntry(), bad);

        ScanRecorder scan;
        scan.start (paths);
        EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
        ASSERT_TRUE (scan.waitUntilFinished());

        const juce::StringArray vstLines ("Excluded 1 plugins from VST scan", "Skipped 1 already-known VST plugins");
        const juce::StringArray vst3Lines ("Excluded 1 plugins from VST3 scan", "Skipped 1 already-known VST3 plugins");

        EXPECT_EQ (scan.lines, joined ({ { "Loaded plugin cache: 1 plugins",
                                           "Detected crashed plugin from previous session: " + bad,
                                           "Added to exclude list: " + bad },
                                         scanHeader (paths, 1),
                                         { "Scanning for VST plugins..." },
                                         isVst3 ? juce::StringArray() : vstLines,
                                         { "Scanning for VST3 plugins..." },
                                         isVst3 ? vst3Lines : juce::StringArray(),
                                         scanSummary (0, 1, 0) }));
        EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
        EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), (bad + "\n").toStdString());
        EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good));
        EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
    }
}
