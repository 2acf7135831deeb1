// zq-host-plugin-scan: the window's scan, run from a terminal or by a script or host. Same
// engine, same three files, same log lines; no window and no X display needed.

#include "CommandLine.h"
#include "CommandOutput.h"
#include "ExitStatus.h"
#include "FoldersNotListed.h"
#include "ListExclusions.h"
#include "PluginScanner.h"
#include "RetryExclusions.h"
#include "RunScan.h"
#include "SharedApplication.h"
#include "StandardDescriptors.h"
#include "StopSignalWatcher.h"

int main (int argc, char* argv[])
{
    openStandardDescriptors();
    const auto commandLine = CommandLine::parse (argc, argv);

    if (commandLine.error.isNotEmpty())
    {
        CommandOutput::writeError (commandLine.error);
        CommandOutput::writeText (stderr, "Try '" + juce::String (CommandOutput::commandName) + " --help' for more information.\n");
        return ExitStatus::badCommandLine;
    }

    if (commandLine.help)
        return CommandOutput::writeText (stdout, CommandLine::helpText) ? ExitStatus::success : ExitStatus::outputFailed;

    if (commandLine.version)
    {
        const auto version = juce::String (CommandOutput::commandName) + " " + ZQ_VERSION + "\n";
        return CommandOutput::writeText (stdout, version) ? ExitStatus::success : ExitStatus::outputFailed;
    }

    if (commandLine.listExcluded)
        return listExclusions (commandLine.details);

    if (commandLine.retryAll || ! commandLine.retry.isEmpty())
        return retryExclusions (commandLine);

    // Before JUCE's start, as in JUCEApplicationBase::main: JUCE's message manager watches the
    // application whose loop it runs.
    createSharedApplication();

    // After JUCE's start, which may install a Ctrl-C handler of its own.
    const juce::ScopedJuceInitialiser_GUI juce;
    StopSignalWatcher::installSignalHandlers();
    const auto folders = commandLine.folders.isEmpty() ? PluginScanner::getDefaultSearchPaths() : commandLine.folders;

    // The scan still gets every folder, so that its log and files are the window's for the same
    // folders: the known plugins of one it cannot list are kept, and logged as out of reach.
    const bool allListed = warnOfFoldersNotListed (folders);
    const int status = runScan (folders, commandLine.jobs);
    return status == ExitStatus::success && ! allListed ? ExitStatus::folderNotListed : status;
}
