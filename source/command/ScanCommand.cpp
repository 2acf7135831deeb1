// zq-host-plugin-scan: the window's scan, run from a terminal or by a script or host. Same
// engine, same three files, same log lines; no window and no X display needed.

#include "ExcludeList.h"
#include "ExclusionReasons.h"
#include "ExclusionRetry.h"
#include "HostDataFolder.h"
#include "HostFolderLock.h"
#include "LogLine.h"
#include "PluginScanner.h"
#include "RetryPaths.h"
#include "StandardDescriptors.h"
#include "Utf8.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
constexpr const char* commandName = "zq-host-plugin-scan";

/** The exit statuses the manual page lists. A scan stopped by a signal exits with 128 plus the
    signal's number, as a shell reports a command the signal killed.
*/
enum ExitStatus
{
    success = 0,
    writeFailed = 1,
    badCommandLine = 2,
    anotherScanRunning = 3,
    notExcluded = 4,
    outputFailed = 5,
    helperOfOtherVersion = 6,
    folderNotListed = 7
};

const char* const helpText =
    "Usage: zq-host-plugin-scan [OPTION]... [FOLDER]...\n"
    "Scan the FOLDERs, or the default plugin folders when none are given, for VST2 and VST3\n"
    "plugins, and write what is found into the ZQ Host's plugin cache, as the ZQ Host Plugin\n"
    "Scanner's window does. The scan's log goes to standard output; while standard error is a\n"
    "terminal, it shows the progress. Ctrl-C stops the scan as the window's Stop button does.\n"
    "\n"
    "A plugin that crashes, hangs or fails to load is put on the exclude list, and later scans\n"
    "skip it until its file changes. These options show and take back exclusions, and scan\n"
    "nothing:\n"
    "  --list-excluded  list the excluded plugins: path, when, and why, separated by tabs\n"
    "  --retry PLUGIN   take PLUGIN (its file or bundle) off the exclude list, so that the\n"
    "                   next scan tries it again; may be given more than once\n"
    "  --retry-all      take every plugin off the exclude list\n"
    "\n"
    "  --jobs N         load up to N plugins at once, each in a helper process of its own\n"
    "                   (1 to 64; by default one per core, at most 8). The log, the cache and\n"
    "                   the exclude list come out the same for any N\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "  --               end of options: every argument after it is a folder\n"
    "\n"
    "Exit status of a scan:\n"
    "  0    the scan ran to its end and every file was written\n"
    "  1    the scan ran to its end, but a file in the host data folder could not be written\n"
    "  2    bad command line: an unknown option, or a folder that does not exist\n"
    "  3    another scan of the same host data folder is running; nothing was changed\n"
    "  5    standard output could not be written (a full disk, a reader that went away): the\n"
    "       scan stopped as Ctrl-C stops it\n"
    "  6    the plugin helper belongs to another version of the program (installed over it\n"
    "       since it started): nothing was scanned; start the scan again\n"
    "  7    the scan ran to its end and every file was written, but a folder to scan could\n"
    "       not be listed (its permissions, say): standard error names it; its plugins were\n"
    "       not looked for, the other folders' were\n"
    "  130  stopped by Ctrl-C (SIGINT); 143 stopped by SIGTERM\n"
    "\n"
    "Exit status of --list-excluded, --retry and --retry-all:\n"
    "  0    done; --retry took off every plugin given\n"
    "  1    --retry or --retry-all could not write the exclude list (a full disk, a read-only\n"
    "       host data folder), and took nothing off\n"
    "  2    bad command line: an unknown option, --retry without a plugin, or these options\n"
    "       given together, with --jobs or with a folder\n"
    "  3    a scan of the same host data folder is running; nothing was changed\n"
    "  4    a plugin given to --retry is not on the exclude list (the others were taken off)\n"
    "  5    standard output could not be written (a full disk, a reader that went away); what\n"
    "       --retry or --retry-all took off stays off\n";

struct CommandLine
{
    bool help = false;
    bool version = false;
    bool listExcluded = false;
    bool retryAll = false;
    /** Absolute paths given to --retry. */
    juce::StringArray retry;
    /** Plugins loaded at once; 0 when --jobs was not given. */
    int jobs = 0;
    juce::StringArray folders;
    /** Set when the command line cannot be used. */
    juce::String error;
};

CommandLine parseCommandLine (int argc, char* argv[])
{
    CommandLine result;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];

        if (! isValidUtf8 (reinterpret_cast<const unsigned char*> (argument), std::strlen (argument)))
        {
            result.error = "argument " + juce::String (i) + " is not valid UTF-8";
            return result;
        }

        const auto text = juce::String::fromUTF8 (argument);

        if (! optionsEnded && text.startsWithChar ('-') && text.length() > 1)
        {
            if (text == "--")
                optionsEnded = true;
            else if (text == "-h" || text == "--help")
                result.help = true;
            else if (text == "-V" || text == "--version")
                result.version = true;
            else if (text == "--list-excluded")
                result.listExcluded = true;
            else if (text == "--retry-all")
                result.retryAll = true;
            else if (text == "--jobs" || text.startsWith ("--jobs="))
            {
                const bool separate = text == "--jobs";
                const char* number = separate ? (i + 1 < argc ? argv[++i] : "") : argument + std::strlen ("--jobs=");
                const auto length = std::strlen (number);
                const int jobs = length > 0 && length <= 2 && std::strspn (number, "0123456789") == length ? std::atoi (number) : 0;

                if (jobs < 1 || jobs > ParallelLoader::maxJobs)
                {
                    result.error = "option '--jobs' needs a number from 1 to " + juce::String (ParallelLoader::maxJobs);
                    return result;
                }

                result.jobs = jobs;
            }
            else if (text == "--retry" || text.startsWith ("--retry="))
            {
                const bool separate = text == "--retry";

                if (separate && i + 1 == argc)
                {
                    result.error = "option '--retry' needs a plugin";
                    return result;
                }

                const char* plugin = separate ? argv[++i] : argument + std::strlen ("--retry=");

                if (! isValidUtf8 (reinterpret_cast<const unsigned char*> (plugin), std::strlen (plugin)) || *plugin == 0)
                {
                    result.error = "argument " + juce::String (i) + " is not a plugin path";
                    return result;
                }

                // The plugin may be gone already; its exclusion can be taken back all the same.
                result.retry.add (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (plugin)).getFullPathName());
            }
            else
            {
                result.error = "unknown option '" + text + "'";
                return result;
            }

            continue;
        }

        // The scan logs and stores absolute paths, whatever folder this runs in.
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (text);

        if (text.isEmpty() || ! folder.exists())
        {
            result.error = "no such folder: '" + text + "'";
            return result;
        }

        if (! folder.isDirectory())
        {
            result.error = "not a folder: '" + text + "'";
            return result;
        }

        result.folders.add (folder.getFullPathName());
    }

    const int actions = (result.listExcluded ? 1 : 0) + (result.retryAll ? 1 : 0) + (result.retry.isEmpty() ? 0 : 1);

    if (actions > 1)
        result.error = "--list-excluded, --retry and --retry-all go one at a time";
    else if (actions == 1 && result.jobs > 0)
        result.error = "--jobs is for a scan: --list-excluded, --retry and --retry-all load nothing";
    else if (actions == 1 && ! result.folders.isEmpty())
        result.error = "--list-excluded, --retry and --retry-all scan nothing: give no folders with them";

    return result;
}

/** False when the line could not be written whole. */
bool writeLine (std::FILE* stream, const juce::String& line)
{
    const bool written = std::fputs ((line + "\n").toRawUTF8(), stream) >= 0;
    return std::fflush (stream) == 0 && written;
}

/** Writes to standard output until a write fails; then reports that once on standard error and
    writes nothing more. Message thread only.
*/
class Output final
{
public:
    bool hasFailed() const { return failed; }

    void writeLine (const juce::String& line)
    {
        if (failed || ::writeLine (stdout, line))
            return;

        failed = true;
        ::writeLine (stderr, juce::String (commandName) + ": cannot write to standard output ("
                                 + juce::String::fromUTF8 (std::strerror (errno)) + "): stopping");
    }

private:
    bool failed = false;
};

//==============================================================================
/** The progress line on standard error, redrawn in place: the share of the format's plugins
    done and what the scan is doing. Log lines written to a terminal pass above it.
*/
class ProgressLine final
{
public:
    ProgressLine() : enabled (::isatty (STDERR_FILENO) != 0) {}

    void setProgress (float progress)
    {
        percent = juce::roundToInt (progress * 100.0f);
        draw();
    }

    void setActivity (const PluginScanner::Activity& now)
    {
        // A format's listing begins its share again.
        if (now.listing)
            percent = 0;

        activity = now;
        shown = true;
        draw();
    }

    /** Clears the line, so that what is written next starts at the left. */
    void hide()
    {
        if (enabled && shown)
            std::fputs ("\r\033[K", stderr);
    }

    void draw()
    {
        if (! enabled || ! shown)
            return;

        // One terminal row, as a wrapped line could not be redrawn in place.
        winsize size {};
        const int columns = ::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
        const auto prefix = "[" + juce::String (percent).paddedLeft (' ', 3) + "%] ";
        std::fputs (("\r\033[K" + prefix + activity.describe (columns - 1 - prefix.length())).toRawUTF8(), stderr);
        std::fflush (stderr);
    }

private:
    const bool enabled;
    bool shown = false;
    int percent = 0;
    PluginScanner::Activity activity;
};

//==============================================================================
// Lock-free, so the handler may store to it; atomic, so the message thread reads it safely.
std::atomic<int> stopSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free);

extern "C" void requestStop (int signalNumber)
{
    stopSignal.store (signalNumber);
}

void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    // The first Ctrl-C stops the scan; a second ends the program at once.
    action.sa_flags = SA_RESETHAND;
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);

    // A reader that goes away (a pipe into head) must not kill the program in the middle of a
    // load: the failed write stops the scan instead, as Ctrl-C does.
    std::signal (SIGPIPE, SIG_IGN);
}

/** Watches for a stop signal (SIGINT, SIGTERM) or a log that can no longer be written, and turns
    either into the scanner's stop, on the message thread.
*/
class StopSignalWatcher final : private juce::Timer
{
public:
    StopSignalWatcher (PluginScanner& scannerToStop, const Output& outputToWatch)
        : scanner (scannerToStop), output (outputToWatch)
    {
        startTimer (20);
    }

    ~StopSignalWatcher() override { stopTimer(); }

    /** The signal that stopped the scan, or 0. */
    int getStoppedBy() const { return stoppedBy; }

private:
    void timerCallback() override
    {
        if (stopSignal.load() == 0 && ! output.hasFailed())
            return;

        stopTimer();
        stoppedBy = stopSignal.load();
        scanner.stopScan();
    }

    PluginScanner& scanner;
    const Output& output;
    int stoppedBy = 0;
};

//==============================================================================
/** --list-excluded: the exclude list read under the same lock as a scan, so that it never meets a
    scan halfway.
*/
int listExclusions()
{
    const auto folder = HostDataFolder::getZQHostDirectory();

    // Nothing excluded yet: no folder is made just to say so.
    std::unique_ptr<HostFolderLock> lock;

    if (folder.isDirectory())
    {
        lock = std::make_unique<HostFolderLock> (folder);

        if (lock->isHeldElsewhere())
        {
            writeLine (stderr, juce::String (commandName) + ": another scan is running; nothing was changed");
            return anotherScanRunning;
        }
    }

    Output output;

    for (const auto& entry : ExcludeList::read (folder.getChildFile (HostDataFolder::excludeListFileName)).getEntries())
    {
        const auto time = entry.hasRecord ? entry.excludedAt.formatted ("%Y-%m-%d %H:%M:%S") : juce::String ("-");
        output.writeLine (entry.path + "\t" + time + "\t" + ExclusionReasons::describe (entry));
    }

    return output.hasFailed() ? outputFailed : success;
}

/** --retry and --retry-all. */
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
        writeLine (stderr, juce::String (commandName) + ": another scan is running; nothing was changed");
        return anotherScanRunning;
    }

    if (retry.status == ExclusionRetry::Status::writeFailed)
    {
        writeLine (stderr, juce::String (commandName) + ": ERROR: Failed to write to exclude list file "
                               + folder.getChildFile (HostDataFolder::excludeListFileName).getFullPathName());
        return writeFailed;
    }

    Output output;

    for (const auto& path : retry.taken)
        output.writeLine ("Will be scanned again: " + path);

    int status = output.hasFailed() ? outputFailed : success;

    for (const auto& unmatched : asked.getUnmatched())
    {
        // The same plugin reached by another path, or another plugin of the same name: the user
        // can tell which, and give the listed path.
        const auto hint = unmatched.listedAs.isEmpty() ? juce::String()
                        : unmatched.listedAs.size() == 1 ? "; a plugin of that name is listed as '" + unmatched.listedAs[0] + "'"
                                                         : "; plugins of that name are listed as '" + unmatched.listedAs.joinIntoString ("', '") + "'";
        writeLine (stderr, juce::String (commandName) + ": not on the exclude list: '" + unmatched.path + "'" + hint);
        status = notExcluded;
    }

    return status;
}

/** Why the folder's plugins cannot be looked for, in the system's words, or empty when they can.
    A folder that cannot be listed is scanned as an empty one; one that can be listed but not
    searched (read permission without execute) gives names that lead nowhere, which comes to the same.
*/
juce::String whyNotListed (const juce::File& folder)
{
    const auto& path = folder.getFullPathName();

    if (auto* listing = ::opendir (path.toRawUTF8()))
    {
        ::closedir (listing);

        if (::faccessat (AT_FDCWD, path.toRawUTF8(), X_OK, AT_EACCESS) == 0)
            return {};
    }

    return juce::String::fromUTF8 (std::strerror (errno));
}

/** Names each folder to scan that is there but cannot be listed, on standard error; false when
    there was one. Folders that are not there are left to the scan, which skips them.
*/
bool warnOfFoldersNotListed (const juce::StringArray& folders)
{
    bool allListed = true;

    for (const auto& path : folders)
    {
        const juce::File folder (path);

        if (! folder.isDirectory())
            continue;

        if (const auto reason = whyNotListed (folder); reason.isNotEmpty())
        {
            writeLine (stderr, juce::String (commandName) + ": warning: cannot list the folder '" + path + "' (" + reason
                                   + "): none of its plugins are scanned");
            allListed = false;
        }
    }

    return allListed;
}

int runScan (const juce::StringArray& folders, int jobs)
{
    ProgressLine progress;
    Output output;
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
        writeLine (stderr, juce::String (commandName) + ": another scan is running; nothing was changed");
        return anotherScanRunning;
    }

    StopSignalWatcher stopSignals (scanner, output);
    juce::MessageManager::getInstance()->runDispatchLoop();
    progress.hide();

    if (stopSignals.getStoppedBy() != 0)
        return 128 + stopSignals.getStoppedBy();

    if (output.hasFailed())
        return outputFailed;

    if (scanner.endedForHelperOfOtherVersion())
        return helperOfOtherVersion;

    return scanner.getFailedWriteCount() > 0 ? writeFailed : success;
}
} // namespace

int main (int argc, char* argv[])
{
    openStandardDescriptors();
    const auto commandLine = parseCommandLine (argc, argv);

    if (commandLine.error.isNotEmpty())
    {
        writeLine (stderr, juce::String (commandName) + ": " + commandLine.error);
        writeLine (stderr, "Try '" + juce::String (commandName) + " --help' for more information.");
        return badCommandLine;
    }

    if (commandLine.help)
    {
        const bool written = std::fputs (helpText, stdout) >= 0;
        return std::fflush (stdout) == 0 && written ? success : outputFailed;
    }

    if (commandLine.version)
    {
        return writeLine (stdout, juce::String (commandName) + " " + ZQ_VERSION) ? success : outputFailed;
    }

    if (commandLine.listExcluded)
        return listExclusions();

    if (commandLine.retryAll || ! commandLine.retry.isEmpty())
        return retryExclusions (commandLine);

    // After JUCE's start, which may install a Ctrl-C handler of its own.
    const juce::ScopedJuceInitialiser_GUI juce;
    installSignalHandlers();
    const auto folders = commandLine.folders.isEmpty() ? PluginScanner::getDefaultSearchPaths() : commandLine.folders;

    // The scan still gets every folder, so that its log and files are the window's for the same
    // folders: the known plugins of one it cannot list are kept, and logged as out of reach.
    const bool allListed = warnOfFoldersNotListed (folders);
    const int status = runScan (folders, commandLine.jobs);
    return status == success && ! allListed ? folderNotListed : status;
}
