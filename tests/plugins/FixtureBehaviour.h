#pragma once

// What a test plugin does when the host calls its entry point. Each fixture is one build of
// Vst2Fixture.cpp, Vst3Fixture.cpp or AudioUnitFixture.cpp with ZQ_FIXTURE_BEHAVIOUR set to one
// of the names below; CMake also passes ZQ_FIXTURE_NAME, ZQ_FIXTURE_VENDOR and
// ZQ_FIXTURE_VERSION, so that what the binary reports and what its bundle's moduleinfo.json says
// come from one place.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#define ZQ_FIXTURE_describe 1
#define ZQ_FIXTURE_slow 2
#define ZQ_FIXTURE_hang 3
#define ZQ_FIXTURE_crash 4
#define ZQ_FIXTURE_throw 5
#define ZQ_FIXTURE_noEntry 6
#define ZQ_FIXTURE_shell 7
#define ZQ_FIXTURE_lateCrash 8
#define ZQ_FIXTURE_lateAbort 9
#define ZQ_FIXTURE_chatty 10
#define ZQ_FIXTURE_latin1Vendor 11
#define ZQ_FIXTURE_cutName 12
#define ZQ_FIXTURE_wait 13
#define ZQ_FIXTURE_forkChild 14
#define ZQ_FIXTURE_exitProcess 15
#define ZQ_FIXTURE_leakDescriptors 16
#define ZQ_FIXTURE_burnCpu 17
#define ZQ_FIXTURE_crashLarge 18
#define ZQ_FIXTURE_countedFailure 19
#define ZQ_FIXTURE_fail 20
#define ZQ_FIXTURE_needsLibrary 21
#define ZQ_FIXTURE_crashInLibrary 22
#define ZQ_FIXTURE_undefinedSymbol 23
#define ZQ_FIXTURE_socketHang 24
#define ZQ_FIXTURE_spin 25
#define ZQ_FIXTURE_lockHang 26
#define ZQ_FIXTURE_childHang 27
#define ZQ_FIXTURE_displayHang 28
#define ZQ_FIXTURE_talkThenFail 29
#define ZQ_FIXTURE_flood 30
#define ZQ_FIXTURE_forkCrash 31
#define ZQ_FIXTURE_forkLateCrash 32
#define ZQ_FIXTURE_stopSelf 33
#define ZQ_FIXTURE_traceParent 34
#define ZQ_FIXTURE_burnCpuInWorker 35
#define ZQ_FIXTURE_writeFrozen 36
#define ZQ_FIXTURE_escapeSession 37
#define ZQ_FIXTURE_escapeGroup 38

#define ZQ_FIXTURE_PASTE_TOKENS(a, b) a##b
#define ZQ_FIXTURE_PASTE(a, b) ZQ_FIXTURE_PASTE_TOKENS (a, b)
#define ZQ_FIXTURE_SELECTED ZQ_FIXTURE_PASTE (ZQ_FIXTURE_, ZQ_FIXTURE_BEHAVIOUR)
#define ZQ_FIXTURE_IS(name) (ZQ_FIXTURE_SELECTED == ZQ_FIXTURE_##name)

#if ! defined (ZQ_FIXTURE_BEHAVIOUR) || ! defined (ZQ_FIXTURE_NAME) || ! defined (ZQ_FIXTURE_VENDOR) || ! defined (ZQ_FIXTURE_VERSION)
    #error "A fixture needs ZQ_FIXTURE_BEHAVIOUR, ZQ_FIXTURE_NAME, ZQ_FIXTURE_VENDOR and ZQ_FIXTURE_VERSION"
#elif ! (ZQ_FIXTURE_SELECTED > 0)
    #error "ZQ_FIXTURE_BEHAVIOUR names no known behaviour"
#endif

// The libraries are built with hidden visibility: only what a host looks up is exported.
#define ZQ_FIXTURE_EXPORT __attribute__ ((visibility ("default")))

namespace zq::fixture
{
inline constexpr const char* name = ZQ_FIXTURE_NAME;
inline constexpr const char* vendor = ZQ_FIXTURE_VENDOR;
inline constexpr const char* version = ZQ_FIXTURE_VERSION;

// What the plugin says its maker is: some makers' names reach hosts in Latin-1, not UTF-8.
#if ZQ_FIXTURE_IS (latin1Vendor)
inline constexpr const char* reportedVendor = "Soci\xe9t\xe9 Sonore";
#else
inline constexpr const char* reportedVendor = vendor;
#endif

// The lateCrash, countedFailure, talkThenFail and fail fixtures' entry points give the host nothing,
// so the host unloads them at once and the load yields no description.
inline constexpr bool givesPlugin = ! ZQ_FIXTURE_IS (lateCrash) && ! ZQ_FIXTURE_IS (countedFailure) && ! ZQ_FIXTURE_IS (fail)
                                 && ! ZQ_FIXTURE_IS (talkThenFail);

// Part `index` of a dotted version such as "1.2.3"; VST2 reports its version as a number.
constexpr int versionPart (const char* text, int index)
{
    int value = 0;

    for (; *text != 0; ++text)
    {
        if (*text == '.')
        {
            if (index-- == 0)
                return value;

            value = 0;
        }
        else
        {
            value = value * 10 + (*text - '0');
        }
    }

    return index == 0 ? value : 0;
}

// The path of this very library, or an empty string.
inline std::string ownPath()
{
    Dl_info info {};

    // Any address inside this library tells dladdr which file it came from.
    if (dladdr (reinterpret_cast<const void*> (&ownPath), &info) == 0 || info.dli_fname == nullptr)
        return {};

    return info.dli_fname;
}

// A hang must end when a test says so, or the test could never unload the library it hangs in.
// The signal is a file named after this very library: "<path of this .so>.release".
inline void waitForRelease()
{
    const auto path = ownPath();

    if (path.empty())
    {
        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));
    }

    const auto releaseFile = path + ".release";

    while (access (releaseFile.c_str(), F_OK) != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
}

inline bool isReleased()
{
    const auto path = ownPath();
    return ! path.empty() && access ((path + ".release").c_str(), F_OK) == 0;
}

// The sanitizers would report the store before it happens (or trap on it): it has to reach the
// kernel as a genuine SIGSEGV, like a broken plugin's would. The pointer itself is volatile so
// that the compiler cannot prove it null and turn the store into a trap instruction.
__attribute__ ((no_sanitize ("address", "thread", "undefined"))) inline void crash()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// A thread that outlives the load and crashes 500 ms later, while the host loads another plugin.
// lateCrash's library is unloaded by then, so the thread returns into code that is gone; lateAbort
// keeps its library loaded and aborts from its own code.
inline void leaveThreadThatCrashes()
{
    if (ZQ_FIXTURE_IS (lateAbort))
        dlopen (ownPath().c_str(), RTLD_NOW | RTLD_NODELETE);

    // The entry point returns only once the thread runs this library's code.
    static std::atomic<bool> started { false };

    std::thread ([]
    {
        started = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (500));

        if (ZQ_FIXTURE_IS (lateAbort))
            std::abort();

        crash();
    }).detach();

    while (! started)
        std::this_thread::yield();
}

// Far more than a pipe holds, on both of the process's outputs.
inline void chatter()
{
    const std::string line (1023, '#');

    for (int i = 0; i < 1024; ++i)
        for (const int output : { STDOUT_FILENO, STDERR_FILENO })
            if (write (output, (line + "\n").data(), line.size() + 1) < 0)
                return;
}

// A child process that outlives the load, holding every descriptor the host had open, as a plugin
// that starts a server of its own does. It writes its process id to "<path of this .so>.child".
inline void forkChild()
{
    const auto pidFile = ownPath() + ".child";

    if (const auto child = fork(); child == 0)
    {
        const auto text = std::to_string (getpid());
        const int out = open (pidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (out >= 0)
        {
            if (write (out, text.data(), text.size()) < 0) {}
            close (out);
        }

        for (;;)
            pause();
    }
}

// A process that leaves its host's process group, as a daemon does: a grandchild in a session of
// its own whose parent has ended (`newSession`), or a child in a group of its own. It writes its
// process id to "<path of this .so>.child", which the entry point waits for, and sleeps until
// killed.
inline void startEscapedProcess (bool newSession)
{
    const auto pidFile = ownPath() + ".child";
    unlink (pidFile.c_str());

    const auto writePidAndSleep = [&pidFile]
    {
        const auto text = std::to_string (getpid());
        const auto partFile = pidFile + ".part";
        const int out = open (partFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (out >= 0)
        {
            if (write (out, text.data(), text.size()) < 0) {}
            close (out);
            rename (partFile.c_str(), pidFile.c_str());
        }

        for (;;)
            pause();
    };

    if (const auto child = fork(); child == 0)
    {
        if (! newSession)
        {
            setpgid (0, 0);
            writePidAndSleep();
        }

        setsid();

        if (fork() == 0)
            writePidAndSleep();

        _exit (0);
    }
    else if (child > 0 && newSession)
    {
        waitpid (child, nullptr, 0);
    }

    while (access (pidFile.c_str(), F_OK) != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// A child forked without exec, which crashes at once or half a second later, while its parent
// goes on and describes itself: the child has the host's signal handlers and descriptors.
inline void forkChildThatCrashes (int afterMs)
{
    if (fork() == 0)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (afterMs));
        crash();
        _exit (0);
    }
}

// A child that stops its parent, the host, as a debugger would (ptrace), and keeps it stopped.
inline void stopParentByTracing()
{
    const auto parent = getpid();
    prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

    if (fork() == 0)
    {
        if (ptrace (PTRACE_SEIZE, parent, nullptr, nullptr) == 0)
            ptrace (PTRACE_INTERRUPT, parent, nullptr, nullptr);

        for (;;)
            pause();
    }

    // Stopped here, until the host is ended.
    for (;;)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

// Writes a file, and flushes it to its disk, into the folder "<path of this .so>.target" names, as
// a plugin writing its settings does: on a frozen file system the write waits in the kernel, where
// no signal ends it, until the file system thaws.
inline void writeIntoTargetFolder()
{
    char folder[4096] = {};
    const int named = open ((ownPath() + ".target").c_str(), O_RDONLY | O_CLOEXEC);

    if (named < 0)
        return;

    const auto length = read (named, folder, sizeof (folder) - 1);
    close (named);

    if (length <= 0)
        return;

    const int file = open ((std::string (folder, (size_t) length) + "/settings.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (file < 0)
        return;

    const std::string block (65536, 's');

    for (int i = 0; i < 16; ++i)
        if (write (file, block.data(), block.size()) < 0)
            break;

    fsync (file);
    close (file);
}

// Descriptors opened and never closed, as a leaky plugin's.
inline void leakDescriptors()
{
    for (int i = 0; i < 8; ++i)
        if (open ("/dev/null", O_RDONLY) < 0)
            return;
}

// CPU time used on the loading thread, whatever else the machine runs.
inline void burnCpu (double seconds)
{
    const auto used = []
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
    };

    const auto start = used();
    volatile unsigned long spin = 0;

    while (used() - start < seconds)
        for (int i = 0; i < 100000; ++i)
            spin = spin + 1;
}

// The same work done on a worker thread that the entry point waits for, as a plugin building its
// tables or reading its presets on threads of its own does.
inline void burnCpuOnAWorker (double seconds)
{
    std::thread worker ([seconds] { burnCpu (seconds); });
    worker.join();
}

// A gigabyte written, so that the process's core file, when core dumps are on, takes a while.
inline void crashLarge()
{
    constexpr size_t size = (size_t) 1 << 30;
    static char* memory = static_cast<char*> (std::malloc (size));

    if (memory != nullptr)
        std::memset (memory, 1, size);

    // However fast the memory was written, a thread another plugin left to crash 500 ms after its
    // load has crashed by then.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    crash();
}

// One byte more in "<path of this .so>.loads" for every load, so a test can count them.
inline void countLoad()
{
    const auto counter = ownPath() + ".loads";
    const int fd = ::open (counter.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    [[maybe_unused]] const auto written = ::write (fd, "x", 1);
    ::close (fd);
}

#if ZQ_FIXTURE_IS (needsLibrary) || ZQ_FIXTURE_IS (crashInLibrary)
// In libzqtestneeded.so.1, which these fixtures need and look for beside themselves.
extern "C" int zq_needed_value();
extern "C" void zq_needed_crash();
#endif

#if ZQ_FIXTURE_IS (undefinedSymbol)
// Declared, and defined in no library: the loader refuses the fixture.
void missingFunction (int times);
#endif

// A licence server that takes the connection and never answers: a listening socket of its own on
// the loopback, connected to and waited on until released.
inline void waitOnSilentServer()
{
    const int server = socket (AF_INET, SOCK_STREAM, 0);
    const int client = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    if (bind (server, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || listen (server, 1) != 0
        || getsockname (server, reinterpret_cast<sockaddr*> (&address), &length) != 0
        || connect (client, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        return;

    while (! isReleased())
    {
        pollfd answer { client, POLLIN, 0 };
        poll (&answer, 1, 1000);
    }

    close (client);
    close (server);
}

// Spins on the CPU, looking for its release now and then.
inline void spinUntilReleased()
{
    volatile unsigned long spin = 0;

    while (! isReleased())
        for (int i = 0; i < 10000000; ++i)
            spin = spin + 1;
}

// Waits for a lock another of its threads holds until released.
inline void waitOnHeldLock()
{
    static std::mutex held;
    static std::atomic<bool> taken { false };

    std::thread ([]
    {
        held.lock();
        taken = true;

        while (! isReleased())
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        held.unlock();
    }).detach();

    while (! taken)
        std::this_thread::yield();

    held.lock();
    held.unlock();
}

// Waits for a child that sleeps until another thread ends it on release.
inline void waitForChild()
{
    const auto child = fork();

    if (child == 0)
    {
        for (;;)
            pause();
    }

    std::thread ([child]
    {
        while (! isReleased())
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        kill (child, SIGKILL);
    }).detach();

    int status = 0;
    waitpid (child, &status, 0);
}

// Waits on a connection to the X server that DISPLAY names, as a plugin whose dialog waits for an
// answer does: connected, nothing said, so nothing ever comes back. Without a display, it hangs
// as the hang fixture does.
inline void waitOnDisplay()
{
    const char* display = getenv ("DISPLAY");
    const int connection = socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    if (display != nullptr && display[0] == ':')
        snprintf (address.sun_path, sizeof (address.sun_path), "/tmp/.X11-unix/X%d", atoi (display + 1));

    if (address.sun_path[0] == 0 || connect (connection, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        close (connection);
        waitForRelease();
        return;
    }

    while (! isReleased())
    {
        pollfd answer { connection, POLLIN, 0 };
        poll (&answer, 1, 1000);
    }

    close (connection);
}

// What a plugin that fails tells whoever watches its output.
inline void talk()
{
    const std::string out = std::string (name) + ": starting up\n";
    const std::string error = std::string (name) + ": no licence found in ~/.zqtest (error 7)\n";

    if (write (STDOUT_FILENO, out.data(), out.size()) < 0 || write (STDERR_FILENO, error.data(), error.size()) < 0)
        return;
}

// Ten megabytes on standard error, as a plugin logging every preset it reads.
inline void flood()
{
    const std::string line (1023, '=');

    for (int i = 0; i < 10 * 1024; ++i)
        if (write (STDERR_FILENO, (line + "\n").data(), line.size() + 1) < 0)
            return;
}

// Called first thing in the entry point, before the plugin builds anything.
inline void misbehaveOnEntry()
{
   #if ZQ_FIXTURE_IS (slow)
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
   #elif ZQ_FIXTURE_IS (wait)
    // As a plugin waiting on its disk or its licence server does.
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
   #elif ZQ_FIXTURE_IS (hang)
    waitForRelease();
   #elif ZQ_FIXTURE_IS (crash)
    crash();
   #elif ZQ_FIXTURE_IS (throw)
    throw std::runtime_error (std::string (name) + " throws from its entry point");
   #elif ZQ_FIXTURE_IS (lateCrash) || ZQ_FIXTURE_IS (lateAbort)
    leaveThreadThatCrashes();
   #elif ZQ_FIXTURE_IS (chatty)
    chatter();
   #elif ZQ_FIXTURE_IS (forkChild)
    forkChild();
   #elif ZQ_FIXTURE_IS (exitProcess)
    std::exit (0);
   #elif ZQ_FIXTURE_IS (leakDescriptors)
    leakDescriptors();
   #elif ZQ_FIXTURE_IS (burnCpu)
    burnCpu (4.5);
   #elif ZQ_FIXTURE_IS (crashLarge)
    crashLarge();
   #elif ZQ_FIXTURE_IS (countedFailure)
    countLoad();
   #elif ZQ_FIXTURE_IS (needsLibrary)
    if (zq_needed_value() != 42)
        std::abort();
   #elif ZQ_FIXTURE_IS (crashInLibrary)
    zq_needed_crash();
   #elif ZQ_FIXTURE_IS (undefinedSymbol)
    missingFunction (1);
   #elif ZQ_FIXTURE_IS (socketHang)
    waitOnSilentServer();
   #elif ZQ_FIXTURE_IS (spin)
    spinUntilReleased();
   #elif ZQ_FIXTURE_IS (lockHang)
    waitOnHeldLock();
   #elif ZQ_FIXTURE_IS (childHang)
    waitForChild();
   #elif ZQ_FIXTURE_IS (displayHang)
    waitOnDisplay();
   #elif ZQ_FIXTURE_IS (talkThenFail)
    talk();
   #elif ZQ_FIXTURE_IS (flood)
    flood();
   #elif ZQ_FIXTURE_IS (forkCrash)
    forkChildThatCrashes (0);
   #elif ZQ_FIXTURE_IS (forkLateCrash)
    forkChildThatCrashes (500);
   #elif ZQ_FIXTURE_IS (stopSelf)
    raise (SIGSTOP);
   #elif ZQ_FIXTURE_IS (traceParent)
    stopParentByTracing();
   #elif ZQ_FIXTURE_IS (burnCpuInWorker)
    burnCpuOnAWorker (4.5);
   #elif ZQ_FIXTURE_IS (writeFrozen)
    writeIntoTargetFolder();
   #elif ZQ_FIXTURE_IS (escapeSession)
    startEscapedProcess (true);
   #elif ZQ_FIXTURE_IS (escapeGroup)
    startEscapedProcess (false);
   #endif
}
} // namespace zq::fixture
