#include "ScanHelper.h"
#include "HelperProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr const char* helperFileName = "ZQHostPluginScannerHelper";
constexpr const char* installedHelperFolder = "zq-host-plugin-scanner";

// The helper's end of the socket is this descriptor in the helper, after its standard three.
constexpr int helperSocket = 3;

// Waits for the helper's end, at most `limit` (forever when negative), leaving it to be reaped, so
// that its process id stays its own. True once it has ended.
bool awaitEnd (pid_t pid, int processWatch, std::chrono::milliseconds limit)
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

        if (processWatch >= 0)
        {
            pollfd watch { processWatch, POLLIN, 0 };
            ::poll (&watch, 1, limit.count() < 0 ? -1 : (int) left.count());
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
}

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

bool isFault (int signalNumber)
{
    const auto& faults = HelperProtocol::faultSignals;
    return std::find (std::begin (faults), std::end (faults), signalNumber) != std::end (faults);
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

ScanHelper::ScanHelper (juce::File executableFile)
    : executable (std::move (executableFile))
{
}

ScanHelper::~ScanHelper()
{
    if (child.pid != 0)
        endAndReap();
}

juce::File ScanHelper::findExecutable()
{
    // The executable itself, not the name it was started by: a program started through PATH or
    // a symbolic link still finds its helper.
    const auto program = juce::File::getSpecialLocation (juce::File::hostApplicationPath);

    // Installed, the program is in bin/ and the helper in libexec/; a build tree and a macOS
    // bundle keep the helper beside the program.
    const auto installed = program.getParentDirectory().getSiblingFile ("libexec")
                               .getChildFile (installedHelperFolder).getChildFile (helperFileName);

    return installed.existsAsFile() ? installed : program.getSiblingFile (helperFileName);
}

void ScanHelper::checkExecutable()
{
    const auto path = executable.getFullPathName();

    if (! executable.existsAsFile())
        markUnavailable (path + " is missing");
    else if (::access (path.toRawUTF8(), X_OK) != 0)
        markUnavailable (path + " is not executable");
}

void ScanHelper::markUnavailable (const juce::String& reason)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (available)
    {
        available = false;
        failure = reason;
    }
}

bool ScanHelper::isAvailable()
{
    const std::lock_guard<std::mutex> guard (lock);
    return available;
}

juce::String ScanHelper::takeFailure()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (available || failureTaken)
        return {};

    failureTaken = true;
    return failure;
}

//==============================================================================
bool ScanHelper::spawn (juce::String& error)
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

    // What plugins print on their standard output goes nowhere; their errors stay visible. The
    // helper gets its socket and nothing else of this program's: JUCE's own sockets, a window's
    // display connection and any file a thread has open stay here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], helperSocket);
   #if defined (__GLIBC__)
    posix_spawn_file_actions_addclosefrom_np (&actions, helperSocket + 1);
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
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setsigmask (&attributes, &terminalSignals);

    pid_t pid = 0;
    std::string sanitizerOptions;
    const int result = ::posix_spawn (&pid, arguments[0], &actions, &attributes, const_cast<char* const*> (arguments),
                                      helperEnvironment (sanitizerOptions).data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (sockets[1]);

    if (result != 0)
    {
        ::close (sockets[0]);
        error = path + " could not be started: " + describeError (result);
        return false;
    }

    child = {};
    child.pid = pid;
    child.socket = sockets[0];
    child.processWatch = watchProcess (pid);
    return true;
}

bool ScanHelper::hasEnded() const
{
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child.pid;
}

ScanHelper::Ending ScanHelper::endAndReap()
{
    Ending ending;
    ending.byItself = hasEnded();

    // Not yet reaped, so the process id is still this child's and cannot name another process,
    // and neither can its process group's, which ends with it.
    if (! ending.byItself)
        ::kill (child.pid, SIGKILL);

    ::kill (-child.pid, SIGKILL);

    while (::waitpid (child.pid, &ending.status, 0) < 0 && errno == EINTR)
    {
    }

    ::close (child.socket);

    if (child.processWatch >= 0)
        ::close (child.processWatch);

    child = {};
    return ending;
}

void ScanHelper::reapIfEnded()
{
    if (child.pid == 0)
        return;

    if (child.killed)
    {
        endAndReap();
        return;
    }

    if (! hasEnded())
        return;

    // It may have said whose thread crashed, after its last load returned.
    pollfd pending { child.socket, POLLIN, 0 };
    juce::MemoryBlock frame;
    Crash crash;

    if (::poll (&pending, 1, 0) == 1 && HelperProtocol::readFrame (child.socket, frame, child.processWatch)
        && HelperProtocol::decodeCrash (frame, crash.signal, crash.culprit) && crash.culprit.isNotEmpty())
        crashes.push_back (crash);

    endAndReap();
}

bool ScanHelper::isCancelled() const
{
    return closed || (loadCancelled != nullptr && loadCancelled->load());
}

ScanHelper::Outcome ScanHelper::load (const juce::String& formatName, const juce::String& identifier,
                                      juce::OwnedArray<juce::PluginDescription>& results,
                                      const std::atomic<bool>* cancelled)
{
    const std::lock_guard<std::mutex> oneAtATime (loadLock);
    const auto request = HelperProtocol::encodeRequest (formatName, identifier);

    juce::uint64 killsAtStart = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        killsAtStart = kills;
        loading = true;
        loadingInReusedHelper = false;
        loadingIdentifier = identifier;
        loadCancelled = cancelled;
    }

    // Cleared however the load ends, so that kill() can tell whether a caller is about to return.
    const juce::ScopeGuard notLoading { [this]
    {
        const std::lock_guard<std::mutex> guard (lock);
        loading = false;
        loadingIdentifier = {};
        loadCancelled = nullptr;
    } };

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        int socket = -1, processWatch = -1;
        pid_t pid = 0;
        bool mustAwaitReady = false;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (isCancelled() || kills != killsAtStart)
                return Outcome::killed;

            if (! available)
                return Outcome::unavailable;

            // A helper that ended between two loads (a plugin's leftover thread, say) is replaced
            // without blaming the plugin about to be loaded; one that has served its share of
            // plugins is replaced before it serves more.
            reapIfEnded();

            if (child.pid != 0 && child.loadsServed >= maxLoadsPerHelper)
                endAndReap();

            juce::String error;

            if (child.pid == 0 && ! spawn (error))
            {
                available = false;
                failure = error;
                return Outcome::unavailable;
            }

            socket = child.socket;
            processWatch = child.processWatch;
            pid = child.pid;
            mustAwaitReady = ! child.ready;
            lastLoadFresh = child.loadsServed == 0;
            loadingInReusedHelper = ! lastLoadFresh;
        }

        juce::MemoryBlock frame;
        bool ready = ! mustAwaitReady;
        Crash crash;
        bool saidItCrashed = false;

        if (mustAwaitReady && HelperProtocol::readFrame (socket, frame, processWatch))
        {
            juce::String version;

            if (HelperProtocol::decodeReady (frame, version))
            {
                if (version != HelperProtocol::programVersion())
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    otherVersion = version;
                    endAndReap();
                    return Outcome::otherVersion;
                }

                ready = true;
            }
        }

        if (ready)
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                child.ready = true;
            }

            if (HelperProtocol::writeFrame (socket, request) && HelperProtocol::readFrame (socket, frame, processWatch))
            {
                if (HelperProtocol::decodeDescriptions (frame, results))
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    ++child.loadsServed;
                    return Outcome::described;
                }

                // A helper about to die says whose code crashed; its end follows.
                saidItCrashed = HelperProtocol::decodeCrash (frame, crash.signal, crash.culprit);
                crash.loading = identifier;

                if (saidItCrashed)
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    child.dying = true;

                    if (crash.culprit.isNotEmpty())
                        crashes.push_back (crash);
                }
            }
        }

        // A helper that said it crashed is dying, however long that takes; one whose connection
        // broke is given a moment, as its socket closes just before it can be reaped.
        awaitEnd (pid, processWatch, saidItCrashed ? std::chrono::milliseconds (-1) : std::chrono::milliseconds (500));

        const std::lock_guard<std::mutex> guard (lock);
        const bool wasKilled = child.killed || isCancelled() || kills != killsAtStart;
        const auto ending = endAndReap();

        if (saidItCrashed)
        {
            lastCrash = crash;
            return Outcome::crashed;
        }

        if (wasKilled)
            return Outcome::killed;

        if (ending.byItself && WIFSIGNALED (ending.status) && ! isFault (WTERMSIG (ending.status)))
        {
            lastCrash = { WTERMSIG (ending.status), {}, identifier };
            return Outcome::endedFromOutside;
        }

        // It ended of itself before it could load anything: the helper is broken, not the plugin.
        if (! ready)
        {
            available = false;
            failure = executable.getFullPathName() + " ended as it started";
            return Outcome::unavailable;
        }

        // Alive when the connection broke: tried again with a fresh helper.
        if (! ending.byItself)
            continue;

        // A plugin that calls exit() ends the helper as surely as one that crashes.
        lastCrash = { WIFSIGNALED (ending.status) ? WTERMSIG (ending.status) : 0, {}, identifier };
        return Outcome::crashed;
    }

    return Outcome::described;
}

ScanHelper::Crash ScanHelper::getLastCrash() const
{
    return lastCrash;
}

bool ScanHelper::wasLastLoadInFreshHelper() const
{
    return lastLoadFresh;
}

juce::String ScanHelper::getOtherVersion() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return otherVersion;
}

std::vector<ScanHelper::Crash> ScanHelper::takeCrashes()
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::exchange (crashes, {});
}

void ScanHelper::checkIdle()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! loading)
        reapIfEnded();
}

bool ScanHelper::hasAnswered()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! loading || child.pid == 0)
        return false;

    pollfd waiting { child.socket, POLLIN, 0 };
    return child.dying || ::poll (&waiting, 1, 0) == 1;
}

bool ScanHelper::isLoadingInReusedHelper()
{
    const std::lock_guard<std::mutex> guard (lock);
    return loading && loadingInReusedHelper;
}

pid_t ScanHelper::getProcessId()
{
    const std::lock_guard<std::mutex> guard (lock);
    return child.pid;
}

bool ScanHelper::kill()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++kills;

    if (child.pid == 0 || child.killed)
        return loading;

    if (! loading)
    {
        // Idle, so outside any plugin: it ends at once, and nobody else would reap it.
        endAndReap();
        return false;
    }

    child.killed = true;
    ::kill (child.pid, SIGKILL);
    // Wakes the load blocked on the socket; that load reaps the helper.
    ::shutdown (child.socket, SHUT_RDWR);
    return true;
}

void ScanHelper::close()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        closed = true;
    }

    kill();
}
