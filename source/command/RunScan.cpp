#include "RunScan.h"

#include "CommandOutput.h"
#include "ExitStatus.h"
#include "LogLine.h"
#include "PluginScanner.h"
#include "ProgressLine.h"
#include "StopSignalWatcher.h"

int runScan (const juce::StringArray& folders, int jobs)
{
    ProgressLine progress;
    CommandOutput output;
    PluginScanner scanner;

    if (jobs > 0)
        scanner.setJobs (jobs);

    scanner.onLog = [&progress, &output] (const juce::String& line)
    {
        progress.hide();
        output.writeLine (timeStampedLogLine (juce::Time::getCurrentTime(), line));
        progress.draw();
    };

    scanner.onProgress = [&progress] (float value, const juce::String&) { progress.setProgress (value); };
    scanner.onActivity = [&progress] (const PluginScanner::Activity& activity) { progress.setActivity (activity); };
    scanner.onFinished = [] (int, int) { juce::MessageManager::getInstance()->stopDispatchLoop(); };

    if (! scanner.startScan (folders))
    {
        CommandOutput::writeAnotherScanRunning();
        return ExitStatus::anotherScanRunning;
    }

    StopSignalWatcher stopSignals (scanner, output);
    juce::MessageManager::getInstance()->runDispatchLoop();
    progress.hide();

    if (stopSignals.getStoppedBy() != 0)
        return ExitStatus::stoppedBySignal (stopSignals.getStoppedBy());

    if (output.hasFailed())
        return ExitStatus::outputFailed;

    if (scanner.scannedBeforeTheHelperOfOtherVersion())
        return ExitStatus::helperOfOtherVersionMidScan;

    if (scanner.endedForHelperOfOtherVersion())
        return ExitStatus::helperOfOtherVersion;

    return scanner.getFailedWriteCount() > 0 ? ExitStatus::writeFailed : ExitStatus::success;
}
