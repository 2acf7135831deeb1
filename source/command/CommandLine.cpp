#include "CommandLine.h"

#include "AudioUnitComponents.h"
#include "ParallelLoader.h"
#include "Utf8.h"

#include <cstdlib>
#include <cstring>

const char* const CommandLine::helpText =
    "Usage: zq-host-plugin-scan [OPTION]... [FOLDER]...\n"
    "Scan the FOLDERs, or the default plugin folders when none are given, for VST2 and VST3\n"
    "plugins, and write what is found into the ZQ Host's plugin cache, as the ZQ Host Plugin\n"
    "Scanner's window does. The scan's log goes to standard output; while standard error is a\n"
    "terminal, it shows the progress. Ctrl-C stops the scan as the window's Stop button does.\n"
    "\n"
    "A plugin that crashes, hangs or fails to load is put on the exclude list, and later scans\n"
    "skip it until its file changes. These options show and take back exclusions, and scan\n"
    "nothing:\n"
    "  --list-excluded  list the excluded plugins: path (or Audio Unit), when, and why (with\n"
    "                   the cause, where the scan could tell it), separated by tabs\n"
    "  --details        with --list-excluded: under each plugin, indented, what the system\n"
    "                   said of its failure and what the plugin printed while it loaded\n"
    "  --retry PLUGIN   take PLUGIN (its file or bundle, or an Audio Unit's identifier, as\n"
    "                   --list-excluded shows it) off the exclude list, so that the next scan\n"
    "                   tries it again; may be given more than once\n"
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
    "  8    the plugin helper was replaced by another version's during the scan: the scan\n"
    "       stopped there, as Ctrl-C stops it, keeping what it had found; start it again\n"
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

namespace
{
bool isUtf8 (const char* text)
{
    return isValidUtf8 (reinterpret_cast<const unsigned char*> (text), std::strlen (text));
}
} // namespace

CommandLine CommandLine::parse (int argc, const char* const argv[])
{
    CommandLine result;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];

        if (! isUtf8 (argument))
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
            else if (text == "--details")
                result.details = true;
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

                if (! isUtf8 (plugin) || *plugin == 0)
                {
                    result.error = "argument " + juce::String (i) + " is not a plugin path";
                    return result;
                }

                // The plugin may be gone already; its exclusion can be taken back all the same. An
                // Audio Unit is named by its identifier, which is no path.
                const auto given = juce::String::fromUTF8 (plugin);
                result.retry.add (AudioUnitComponents::isAudioUnit (given) ? given
                                                                           : juce::File::getCurrentWorkingDirectory().getChildFile (given).getFullPathName());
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
    else if (result.details && ! result.listExcluded)
        result.error = "--details goes with --list-excluded";
    else if (actions == 1 && result.jobs > 0)
        result.error = "--jobs is for a scan: --list-excluded, --retry and --retry-all load nothing";
    else if (actions == 1 && ! result.folders.isEmpty())
        result.error = "--list-excluded, --retry and --retry-all scan nothing: give no folders with them";

    return result;
}
