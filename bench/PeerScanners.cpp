#include "PeerScanners.h"
#include "CloseOnExecPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
const juce::File ardourScanner ("/usr/lib/ardour7/ardour-vst-scanner");
const juce::File qtractorScanner ("/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan");

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// A started program, with pipes to its standard input, output and error when asked for.
struct Child
{
    pid_t pid = 0;
    int input = -1, output = -1, error = -1;
};

// Starts the program with this process's environment plus `extraEnvironment`; without pipes its
// output and errors go nowhere.
Child start (const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment, bool withPipes)
{
    std::vector<char*> argv, envp;

    for (auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    for (auto& variable : extraEnvironment)
        envp.push_back (const_cast<char*> (variable.c_str()));

    for (auto** variable = environ; *variable != nullptr; ++variable)
        envp.push_back (*variable);

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    Child child;
    int pipes[3][2] = { { -1, -1 }, { -1, -1 }, { -1, -1 } };

    if (withPipes)
    {
        for (auto& pipe : pipes)
            if (! openCloseOnExecPipe (pipe))
                return {};

        posix_spawn_file_actions_adddup2 (&actions, pipes[0][0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, pipes[1][1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, pipes[2][1], STDERR_FILENO);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    if (::posix_spawn (&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = 0;

    posix_spawn_file_actions_destroy (&actions);

    if (withPipes)
    {
        ::close (pipes[0][0]);
        ::close (pipes[1][1]);
        ::close (pipes[2][1]);
        child.input = pipes[0][1];
        child.output = pipes[1][0];
        child.error = pipes[2][0];
    }

    return child;
}

// Waits for the program's end; true when a signal ended it.
bool diedOfASignal (pid_t pid)
{
    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    return WIFSIGNALED (status);
}

// Reads both streams to their ends, a line at a time for `onLine`.
template <typename LineHandler>
void readLines (const Child& child, LineHandler&& onLine)
{
    pollfd streams[] = { { child.output, POLLIN, 0 }, { child.error, POLLIN, 0 } };
    std::string pending[2];
    int open = 2;

    while (open > 0 && ::poll (streams, 2, -1) >= 0)
    {
        for (int i = 0; i < 2; ++i)
        {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;

            char buffer[4096];
            const auto got = ::read (streams[i].fd, buffer, sizeof (buffer));

            if (got <= 0)
            {
                ::close (streams[i].fd);
                streams[i].fd = -1;
                --open;
                continue;
            }

            pending[i].append (buffer, (size_t) got);

            for (auto end = pending[i].find ('\n'); end != std::string::npos; end = pending[i].find ('\n'))
            {
                onLine (i == 0, juce::String::fromUTF8 (pending[i].data(), (int) end));
                pending[i].erase (0, end + 1);
            }
        }
    }
}
} // namespace

bool peerScannersInstalled (juce::String& missing)
{
    for (const auto& program : { ardourScanner, qtractorScanner })
        if (! program.existsAsFile())
            missing = program.getFullPathName();

    return missing.isEmpty();
}

PeerRun runArdourScanner (const juce::StringArray& files, const juce::File& scratch)
{
    const auto cache = scratch.getNonexistentChildFile ("ardour-cache", {});
    cache.createDirectory();
    const std::vector<std::string> environment { "LD_LIBRARY_PATH=/usr/lib/ardour7", "XDG_CACHE_HOME=" + cache.getFullPathName().toStdString() };

    PeerRun run;
    run.files = files.size();
    const auto startMs = nowMs();

    for (const auto& file : files)
    {
        const auto child = start ({ ardourScanner.getFullPathName().toStdString(), "-f", "-q", file.toStdString() }, environment, false);

        // It answers 0 also when the file fails; a signal is a crash.
        if (child.pid != 0 && diedOfASignal (child.pid))
            ++run.crashes;
    }

    run.ms = nowMs() - startMs;
    run.described = cache.getChildFile ("ardour7/vst").getNumberOfChildFiles (juce::File::findFiles, "*.v2i");
    cache.deleteRecursively();
    return run;
}

PeerRun runQtractorScanner (const juce::StringArray& files)
{
    PeerRun run;
    run.files = files.size();
    std::set<juce::String> described;
    int next = 0;
    const auto startMs = nowMs();

    while (next < files.size())
    {
        const auto child = start ({ qtractorScanner.getFullPathName().toStdString() }, {}, true);

        if (child.pid == 0)
            break;

        // The remaining requests fit into the pipe: it reads them one at a time, as Qtractor
        // sends them.
        std::string requests;

        for (int i = next; i < files.size(); ++i)
            requests += "VST:" + files[i].toStdString() + "\n";

        const bool written = ::write (child.input, requests.data(), requests.size()) == (ssize_t) requests.size();
        ::close (child.input);

        // Every answer names its file: "VST|name|...|file|..." when described, the file and an
        // error on the standard error otherwise.
        int lastNamed = next - 1;

        readLines (child, [&] (bool isOutput, const juce::String& line)
        {
            for (int i = files.size(); --i > lastNamed;)
            {
                if (line.contains (files[i]))
                {
                    lastNamed = i;

                    if (isOutput)
                        described.insert (files[i]);

                    break;
                }
            }
        });

        if (! diedOfASignal (child.pid) || ! written)
            break;

        // Started again after the last file it answered; a file that ended it unanswered is left out.
        ++run.crashes;
        next = lastNamed >= next ? lastNamed + 1 : next + 1;
    }

    run.ms = nowMs() - startMs;
    run.described = (int) described.size();
    return run;
}
