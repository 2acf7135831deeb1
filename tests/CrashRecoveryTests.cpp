// A plugin that crashes takes the whole process down. The scan runs in a child process here; the
// next scan must find the crashed plugin named in the loading marker, exclude it and go on.

#include "ScanTestHelpers.h"

#include <cstdio>
#include <sys/wait.h>

namespace
{
struct ChildResult
{
    juce::StringArray lines;
    int status = 0;
};

// Runs the scan-child program over one folder; the status is waitpid's.
ChildResult runScanChild (const juce::File& folder)
{
    const auto command = juce::String (ZQ_SCAN_CHILD) + " " + folder.getFullPathName().quoted ('\'') + " 2>/dev/null";

    ChildResult result;
    auto* pipe = popen (command.toRawUTF8(), "r");

    if (pipe == nullptr)
        return result;

    juce::MemoryOutputStream output;
    char buffer[4096];

    for (size_t n; (n = fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
        output.write (buffer, n);

    result.status = pclose (pipe);
    result.lines.addLines (output.toString().trimEnd());
    return result;
}
} // namespace

class CrashRecoveryTest : public HostFolderTest {};

TEST_F (CrashRecoveryTest, APluginThatCrashedThePreviousRunIsDetectedExcludedAndItsMarkerDeleted)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("plugins");
    const auto good = installFixture ("vst2/ZQTestDescribe.so", folder).getFullPathName();
    const auto crasher = installFixture ("vst3/ZQTestCrash3.vst3", folder).getFullPathName();
    const juce::StringArray paths (folder.getFullPathName());

    const auto child = runScanChild (folder);

    EXPECT_FALSE (WIFEXITED (child.status) && WEXITSTATUS (child.status) == 0) << "the crash fixture must take its process down";
    EXPECT_EQ (child.lines, joined ({ scanHeader (paths, 0),
                                      { "Scanning for VST plugins...", "Scanned: " + good, "Scanning for VST3 plugins..." } }));

    // What the dead process left: the plugin it found, and the one it died in.
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good));
    EXPECT_EQ (PluginScannerTestAccess::readLastDeadMansPedalEntry(), crasher);

    ScanRecorder scan;
    scan.start (paths);
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
    ASSERT_TRUE (scan.waitUntilFinished());

    EXPECT_EQ (scan.lines, joined ({ { "Loaded plugin cache: 1 plugins",
                                       "Detected crashed plugin from previous session: " + crasher,
                                       "Added to exclude list: " + crasher },
                                     scanHeader (paths, 1),
                                     { "Scanning for VST plugins...", "Skipped 1 already-known VST plugins",
                                       "Scanning for VST3 plugins...", "Excluded 1 plugins from VST3 scan" },
                                     scanSummary (0, 1, 0) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), (crasher + "\n").toStdString());
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (good));
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
}
