#include "HelperProcess.h"

#include "DescendantProcesses.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace
{
// The helper's end of the socket is this descriptor in the helper, after its standard three.
constexpr int helperSocket = 3;
#if defined (ZQ_SANITIZER_REPORTS_FD)
constexpr int lastHelperDescriptor = ZQ_SANITIZER_REPORTS_FD;
#else
constexpr int lastHelperDescriptor = helperSocket;
#endif

// A descriptor that becomes readable when the process ends, whoever holds its socket.
int watchProcess ([[maybe_unused]] pid_t pid)
{
   #if defined (__linux__) && defined (SYS_pidfd_open)
    const auto watch = (int) ::syscall (SYS_pidfd_open, pid, 0);

    if (watch >= 0)
        ::fcntl (watch, F_SETFD, FD_CLOEXEC);

    return watch;
   #else
    return -1;
   #endif
}

juce::String describeError (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

// This program's environment, which the helper inherits. In a ThreadSanitizer build a race found
// inside a plugin is the plugin's own: the helper reports it and goes on, rather than halting and
// being taken for a plugin that crashed. `options` holds that variable's text, and must outlive
// the result; several helpers may start at once, each with its own.
std::vector<char*> helperEnvironment ([[maybe_unused]] std::string& options)
{
    std::vector<char*> variables;

    for (auto** variable = environ; *variable != nullptr; ++variable)
        variables.push_back (*variable);

   #if defined (__SANITIZE_THREAD__)
    const char* current = std::getenv ("TSAN_OPTIONS");
    options = std::string ("TSAN_OPTIONS=") + (current != nullptr ? current : "") + " halt_on_error=0";

    variables.erase (std::remove_if (variables.begin(), variables.end(),
                                     [] (const char* v) { return std::strncmp (v, "TSAN_OPTIONS=", 13) == 0; }),
                     variables.end());
    variables.push_back (options.data());
   #endif

    variables.push_back (nullptr);
    return variables;
}
} // namespace

HelperProcess::HelperProcess (HelperProcess&& other) noexcept
    : pid (std::exchange (other.pid, 0)),
      output (std::move (other.output)),
      socket (std::exchange (other.socket, -1)),
      endWatch (std::exchange (other.endWatch, -1)),
      killed (std::exchange (other.killed, false))
{
}

HelperProcess::~HelperProcess()
{
    if (isStarted())
        endAndReap();
}

bool HelperProcess::start (const juce::File& executable, juce::String& error)
{
    int sockets[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
    {
        error = "no socket: " + describeError (errno);
        return false;
    }

    // Another child of this program holding our end would keep the helper from seeing it gone.
    ::fcntl (sockets[0], F_SETFD, FD_CLOEXEC);
   #ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt (sockets[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
   #endif

    const auto path = executable.getFullPathName();
    const auto socketArgument = juce::String (helperSocket);
    const auto parentArgument = juce::String ((int) ::getpid());
    const char* arguments[] = { path.toRawUTF8(), "--socket", socketArgument.toRawUTF8(),
                                "--parent", parentArgument.toRawUTF8(), nullptr };

    // What plugins print goes into a pipe this program reads, never into its own output. The
    // helper gets its socket and nothing else of this program's: JUCE's own sockets, a window's
    // display connection and any file a thread has open stay here.
    auto helperOutput = std::make_unique<HelperOutput>();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    for (const int standard : { STDOUT_FILENO, STDERR_FILENO })
    {
        if (helperOutput->isOpen())
            posix_spawn_file_actions_adddup2 (&actions, helperOutput->getWriteEnd(), standard);
        else
            posix_spawn_file_actions_addopen (&actions, standard, "/dev/null", O_WRONLY, 0);
    }

    posix_spawn_file_actions_adddup2 (&actions, sockets[1], helperSocket);
   #if defined (ZQ_SANITIZER_REPORTS_FD)
    // A sanitizer's report on the helper itself stays in view, on this program's standard error.
    posix_spawn_file_actions_adddup2 (&actions, STDERR_FILENO, ZQ_SANITIZER_REPORTS_FD);
   #endif
    // On macOS POSIX_SPAWN_CLOEXEC_DEFAULT (below) gives the helper only the descriptors these
    // actions name.
   #if defined (__GLIBC__)
    posix_spawn_file_actions_addclosefrom_np (&actions, lastHelperDescriptor + 1);
   #endif

    // A process group of its own: Ctrl-C in a terminal reaches only the program, which stops the
    // scan, and is never taken for a crash of the plugin the helper was loading; and what a
    // plugin starts can be ended with the helper. Until the new process has left the program's
    // group, a key pressed in the terminal still reaches it; the signals such keys send stay
    // blocked in the helper, so that it does not die as it starts.
    sigset_t terminalSignals;
    sigemptyset (&terminalSignals);

    for (const int signalNumber : { SIGINT, SIGQUIT, SIGTSTP })
        sigaddset (&terminalSignals, signalNumber);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK;
   #if defined (__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
   #endif
    posix_spawnattr_setflags (&attributes, flags);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setsigmask (&attributes, &terminalSignals);

    pid_t started = 0;
    std::string sanitizerOptions;
    const int result = ::posix_spawn (&started, arguments[0], &actions, &attributes, const_cast<char* const*> (arguments),
                                      helperEnvironment (sanitizerOptions).data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (sockets[1]);
    helperOutput->closeWriteEnd();

    if (result != 0)
    {
        ::close (sockets[0]);
        error = path + " could not be started: " + describeError (result);
        return false;
    }

    pid = started;
    output = std::move (helperOutput);
    socket = sockets[0];
    endWatch = watchProcess (started);
    killed = false;
    return true;
}

bool HelperProcess::isStarted() const
{
    return pid != 0;
}

pid_t HelperProcess::getProcessId() const
{
    return pid;
}

int HelperProcess::getSocket() const
{
    return socket;
}

int HelperProcess::getEndWatch() const
{
    return endWatch;
}

bool HelperProcess::hasEnded() const
{
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool HelperProcess::awaitEnd (std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    for (;;)
    {
        siginfo_t info {};
        const auto result = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT);

        if (result == 0 && info.si_pid == pid)
            return true;

        if (result < 0 && errno != EINTR)
            return false;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (limit.count() >= 0 && left.count() <= 0)
            return false;

        if (endWatch >= 0)
        {
            pollfd watch { endWatch, POLLIN, 0 };
            ::poll (&watch, 1, limit.count() < 0 ? -1 : (int) left.count());
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
}

void HelperProcess::killDescendants() const
{
    ::kill (pid, SIGSTOP);
    DescendantProcesses::killAll (pid);
}

void HelperProcess::kill()
{
    killed = true;
    killDescendants();
    ::kill (pid, SIGKILL);
    ::shutdown (socket, SHUT_RDWR);
}

void HelperProcess::retire()
{
    ::shutdown (socket, SHUT_WR);
}

bool HelperProcess::wasKilled() const
{
    return killed;
}

HelperProcess::Ending HelperProcess::endAndReap()
{
    Ending ending;
    ending.byItself = hasEnded();

    // Not yet reaped, so the process id is still this child's and cannot name another process,
    // and neither can its process group's, which ends with it.
    if (! ending.byItself)
    {
        if (! killed)
            killDescendants();

        ::kill (pid, SIGKILL);
    }

    ::kill (-pid, SIGKILL);

    if (ending.byItself)
    {
        int status = 0;

        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }

        ending.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        ending.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 0;
    }
    else
    {
        // Killed, it may still be stuck in the kernel (a write to a frozen file system), where
        // even SIGKILL waits: nobody waits for it here, and a thread of its own reaps it.
        std::thread ([killedHelper = pid]
        {
            while (::waitpid (killedHelper, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }).detach();

        ending.signal = SIGKILL;
    }

    ::close (socket);

    if (endWatch >= 0)
        ::close (endWatch);

    // Its drain stops once the rest of what the helper wrote was read, or not at all.
    output.reset();
    pid = 0;
    socket = -1;
    endWatch = -1;
    killed = false;
    return ending;
}

void HelperProcess::startLoadOutput()
{
    if (output != nullptr)
        output->startLoad();
}

juce::String HelperProcess::takeLoadOutput()
{
    return output != nullptr ? output->takeLoadOutput() : juce::String();
}
