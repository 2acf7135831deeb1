#include "RetryExclusions.h"

#include "CommandOutput.h"
#include "ExclusionRetry.h"
#include "ExitStatus.h"
#include "HostDataFolder.h"
#include "LogText.h"
#include "RetryPaths.h"

int retryExclusions (const CommandLine& commandLine)
{
    const auto folder = HostDataFolder::getZQHostDirectory();
    RetryPaths asked (commandLine.retry);
    const auto retry = ExclusionRetry::takeBack (folder, [&] (const juce::String& path)
    {
        return commandLine.retryAll || asked.matches (path);
    });

    if (retry.status == ExclusionRetry::Status::scanRunning)
    {
        CommandOutput::writeAnotherScanRunning();
        return ExitStatus::anotherScanRunning;
    }

    if (retry.status == ExclusionRetry::Status::writeFailed)
    {
        CommandOutput::writeError (LogText::excludeListNotWritten() + " "
                                   + folder.getChildFile (HostDataFolder::excludeListFileName).getFullPathName());
        return ExitStatus::writeFailed;
    }

    CommandOutput output;

    for (const auto& path : retry.taken)
        output.writeLine ("Will be scanned again: " + path);

    int status = output.hasFailed() ? ExitStatus::outputFailed : ExitStatus::success;

    for (const auto& unmatched : asked.getUnmatched())
    {
        // The same plugin reached by another path, or another plugin of the same name: the user
        // can tell which, and give the listed path.
        const auto hint = unmatched.listedAs.isEmpty() ? juce::String()
                        : unmatched.listedAs.size() == 1 ? "; a plugin of that name is listed as '" + unmatched.listedAs[0] + "'"
                                                         : "; plugins of that name are listed as '" + unmatched.listedAs.joinIntoString ("', '") + "'";
        CommandOutput::writeError ("not on the exclude list: '" + unmatched.path + "'" + hint);
        status = ExitStatus::notExcluded;
    }

    return status;
}
