// What a loading thread was doing when its time ran out, as /proc tells it: threads of this test
// process, each held in one state until the test lets it go.

#include "StuckThread.h"
#include "TestHelpers.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// How long a thread may take to reach its state on a busy machine.
constexpr auto deadline = std::chrono::seconds (60);

// A thread held in one state by `hold`; at its end, whatever the test found, `release` lets it go
// and it is joined.
class HeldThread
{
public:
    HeldThread (std::function<void()> holdThread, std::function<void (HeldThread&)> releaseThread)
        : hold (std::move (holdThread)), release (std::move (releaseThread))
    {
        thread = std::thread ([this]
        {
            id = (pid_t) ::syscall (SYS_gettid);
            hold();
            ended = true;
        });
    }

    ~HeldThread()
    {
        release (*this);
        thread.join();
    }

    /** The thread's id, once it has told it; 0 when it did not in time. */
    pid_t waitForId() const
    {
        const auto giveUp = std::chrono::steady_clock::now() + deadline;

        while (id == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return id;
    }

    bool hasEnded() const { return ended; }
    pthread_t handle() { return thread.native_handle(); }

private:
    std::function<void()> hold;
    std::function<void (HeldThread&)> release;
    std::atomic<pid_t> id { 0 };
    std::atomic<bool> ended { false };
    std::thread thread;
};

juce::String readProcFile (const juce::String& path)
{
    // /proc files report a size of 0, which juce::File's own readers trust.
    juce::FileInputStream in { juce::File (path) };
    return in.openedOk() ? in.readEntireStreamAsString() : juce::String();
}

// The system call the thread waits in, by /proc's own word; -1 while it waits in none.
long systemCallOf (pid_t thread)
{
    const auto call = juce::StringArray::fromTokens (readProcFile ("/proc/self/task/" + juce::String (thread) + "/syscall").trim(), " ", "");
    return call.size() >= 7 && call[0].containsOnly ("0123456789") ? (long) call[0].getLargeIntValue() : -1;
}

struct SystemCallName
{
    long number;
    const char* name;
};

// The calls these threads wait in, as the system numbers them; glibc picks one of each kind.
const SystemCallName systemCallNames[] = {
    { SYS_read, "read" },
    { SYS_recvfrom, "recvfrom" },
    { SYS_connect, "connect" },
   #ifdef SYS_poll
    { SYS_poll, "poll" },
   #endif
    { SYS_ppoll, "ppoll" },
    { SYS_futex, "futex" },
    { SYS_wait4, "wait4" },
    { SYS_waitid, "waitid" },
    { SYS_nanosleep, "nanosleep" },
    { SYS_clock_nanosleep, "clock_nanosleep" },
};

// Waits until the thread is in one of these calls; its name, or empty when it never got there.
juce::String waitUntilIn (pid_t thread, const juce::StringArray& names)
{
    const auto giveUp = std::chrono::steady_clock::now() + deadline;

    while (std::chrono::steady_clock::now() < giveUp)
    {
        const auto number = systemCallOf (thread);

        for (const auto& call : systemCallNames)
            if (call.number == number && names.contains (call.name))
                return call.name;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ADD_FAILURE() << "the thread never waited in " << names.joinIntoString (" or ");
    return {};
}

// Describes the thread once it waits in one of these calls.
LoadFailure describeOnceIn (HeldThread& held, const juce::StringArray& calls, juce::String& call)
{
    const auto thread = held.waitForId();
    EXPECT_NE (thread, 0) << "the thread never started";

    if (thread == 0)
        return {};

    call = waitUntilIn (thread, calls);
    return call.isNotEmpty() ? StuckThread::describe (::getpid(), thread) : LoadFailure();
}

juce::StringArray lines (const juce::String& text)
{
    return juce::StringArray::fromLines (text);
}

// A TCP socket listening on 127.0.0.1 that never accepts, let alone answers.
struct Listener
{
    explicit Listener (int backlog = 8)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);

        EXPECT_GE (socket, 0);
        EXPECT_EQ (::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        EXPECT_EQ (::listen (socket, backlog), 0);
        EXPECT_EQ (::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &size), 0);
        port = ntohs (address.sin_port);
    }

    ~Listener() { ::close (socket); }

    // A socket connected to it: the kernel completes the connection without an accept.
    int connectClient() const
    {
        const int client = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) port);
        EXPECT_EQ (::connect (client, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        return client;
    }

    int socket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

struct ScopedDescriptor
{
    ~ScopedDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    int descriptor = -1;
};
} // namespace

//==============================================================================
// A thread that waits on the network names the address it waits on, whichever call it waits in.
TEST (StuckThread, WaitingOnTheNetworkNamesTheAddress)
{
    const struct
    {
        const char* what;
        std::function<void (int)> wait;
        juce::StringArray calls;
    } cases[] = {
        { "recv", [] (int socket) { char byte; ::recv (socket, &byte, 1, 0); }, { "recvfrom" } },
        { "poll", [] (int socket) { pollfd watched[] = { { -1, POLLIN, 0 }, { socket, POLLIN, 0 } }; ::poll (watched, 2, -1); }, { "poll", "ppoll" } },
    };

    const Listener listener;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedDescriptor client { listener.connectClient() };
        const auto socket = client.descriptor;
        const auto expected = "a network connection to 127.0.0.1:" + juce::String (listener.port) + " (TCP)";

        HeldThread held ([&] { c.wait (socket); }, [socket] (HeldThread&) { ::shutdown (socket, SHUT_RDWR); });
        juce::String call;
        const auto failure = describeOnceIn (held, c.calls, call);

        EXPECT_EQ (failure.cause, LoadFailure::Cause::timedOut);
        EXPECT_EQ (failure.summary, "was waiting on " + expected + " when its time was up");
        EXPECT_TRUE (lines (failure.details).contains ("System call it waited in: " + call)) << failure.details;
        EXPECT_TRUE (lines (failure.details).contains ("Descriptor " + juce::String (socket) + ": " + expected)) << failure.details;
        EXPECT_TRUE (lines (failure.details).contains ("Its loading thread's state: S (sleeping)")) << failure.details;
    }
}

// A connection the other side never takes up (its queue is full) is told as one being made.
TEST (StuckThread, ConnectingNamesTheAddress)
{
    const Listener listener (0);
    // The one connection its queue holds, there once the listener is ready to accept it.
    const ScopedDescriptor first { listener.connectClient() };
    pollfd queued { listener.socket, POLLIN, 0 };
    ASSERT_EQ (::poll (&queued, 1, (int) std::chrono::milliseconds (deadline).count()), 1);
    const ScopedDescriptor client { ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    const auto socket = client.descriptor;
    const auto port = listener.port;

    HeldThread held ([socket, port]
                     {
                         sockaddr_in address {};
                         address.sin_family = AF_INET;
                         address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
                         address.sin_port = htons ((uint16_t) port);
                         ::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address));
                     },
                     [socket] (HeldThread&) { ::shutdown (socket, SHUT_RDWR); });
    juce::String call;
    const auto failure = describeOnceIn (held, { "connect" }, call);

    EXPECT_EQ (failure.summary, "was connecting to 127.0.0.1:" + juce::String (port) + " (TCP) when its time was up");
    EXPECT_TRUE (lines (failure.details).contains ("System call it waited in: connect")) << failure.details;
    EXPECT_TRUE (lines (failure.details).contains ("Descriptor " + juce::String (socket) + ": connecting to 127.0.0.1:" + juce::String (port) + " (TCP)"))
        << failure.details;
}

// A Unix socket is named by the path of the socket it is connected to.
TEST (StuckThread, WaitingOnALocalSocketNamesItsServer)
{
    juce::TemporaryFile path (".socket");
    const auto name = path.getFile().getFullPathName();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT ((size_t) name.getNumBytesAsUTF8(), sizeof (address.sun_path));
    name.copyToUTF8 (address.sun_path, sizeof (address.sun_path));

    const ScopedDescriptor server { ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    ASSERT_EQ (::bind (server.descriptor, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (server.descriptor, 8), 0);

    const ScopedDescriptor client { ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    const auto socket = client.descriptor;
    ASSERT_EQ (::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // A server that took the connection up and never answers.
    const ScopedDescriptor accepted { ::accept (server.descriptor, nullptr, nullptr) };
    ASSERT_GE (accepted.descriptor, 0);

    HeldThread held ([socket] { char byte; ::recv (socket, &byte, 1, 0); }, [socket] (HeldThread&) { ::shutdown (socket, SHUT_RDWR); });
    juce::String call;
    const auto failure = describeOnceIn (held, { "recvfrom" }, call);

    EXPECT_EQ (failure.summary, "was waiting on a local socket to " + name + " when its time was up");
    EXPECT_TRUE (lines (failure.details).contains ("System call it waited in: recvfrom")) << failure.details;
    EXPECT_TRUE (lines (failure.details).contains ("Descriptor " + juce::String (socket) + ": a local socket to " + name)) << failure.details;
}

// A read of a pipe nobody writes to.
TEST (StuckThread, WaitingOnAPipeSaysSo)
{
    int ends[2];
    ASSERT_EQ (::pipe (ends), 0);
    const ScopedDescriptor readEnd { ends[0] }, writeEnd { ends[1] };
    const auto reading = ends[0], writing = ends[1];

    HeldThread held ([reading] { char byte; [[maybe_unused]] const auto got = ::read (reading, &byte, 1); },
                     [writing] (HeldThread&) { [[maybe_unused]] const auto put = ::write (writing, "x", 1); });
    juce::String call;
    const auto failure = describeOnceIn (held, { "read" }, call);

    EXPECT_EQ (failure.summary, "was waiting on a pipe when its time was up");
    EXPECT_TRUE (lines (failure.details).contains ("System call it waited in: read")) << failure.details;
    EXPECT_TRUE (lines (failure.details).contains ("Descriptor " + juce::String (reading) + ": a pipe")) << failure.details;
}

// A lock another thread holds (here the test's own).
TEST (StuckThread, WaitingOnALockSaysSo)
{
    std::mutex mutex;
    mutex.lock();

    HeldThread held ([&mutex] { const std::lock_guard<std::mutex> taken (mutex); }, [&mutex] (HeldThread&) { mutex.unlock(); });
    juce::String call;
    const auto failure = describeOnceIn (held, { "futex" }, call);

    EXPECT_EQ (failure.summary, "was waiting on a lock, or for another of its threads, when its time was up");
    EXPECT_TRUE (lines (failure.details).contains ("System call it waited in: futex")) << failure.details;
}

// A sleep of an hour; a signal wakes it at the test's end.
TEST (StuckThread, SleepingSaysSo)
{
    struct sigaction waking {}, previous {};
    waking.sa_handler = [] (int) {};
    sigemptyset (&waking.sa_mask);
    ASSERT_EQ (::sigaction (SIGUSR2, &waking, &previous), 0);

    std::atomic<bool> released { false };
    {
        HeldThread held ([&released]
                         {
                             while (! released)
                             {
                                 const timespec anHour { 3600, 0 };
                                 ::nanosleep (&anHour, nullptr);
                             }
                         },
                         [&released] (HeldThread& thread)
                         {
                             released = true;

                             // Again and again: a signal may come just before the thread sleeps again.
                             while (! thread.hasEnded())
                             {
                                 ::pthread_kill (thread.handle(), SIGUSR2);
                                 std::this_thread::sleep_for (std::chrono::milliseconds (10));
                             }
                         });
        juce::String call;
        const auto failure = describeOnceIn (held, { "nanosleep", "clock_nanosleep" }, call);

        EXPECT_EQ (failure.summary, "was sleeping when its time was up");
        EXPECT_TRUE (lines (failure.details).contains ("System call it waited in: " + call)) << failure.details;
    }

    EXPECT_EQ (::sigaction (SIGUSR2, &previous, nullptr), 0);
}

// A thread waiting for a process it started names that process.
TEST (StuckThread, WaitingForAChildNamesIt)
{
    std::atomic<pid_t> child { 0 };

    HeldThread held ([&child]
                     {
                         // The child takes the name of the thread that started it.
                         ::pthread_setname_np (::pthread_self(), "zq-parent");
                         const auto started = ::fork();

                         if (started == 0)
                         {
                             for (;;)
                                 ::pause();
                         }

                         child = started;

                         if (started > 0)
                             ::waitpid (started, nullptr, 0);
                     },
                     [&child] (HeldThread& thread)
                     {
                         const auto giveUp = std::chrono::steady_clock::now() + deadline;

                         while (child == 0 && ! thread.hasEnded() && std::chrono::steady_clock::now() < giveUp)
                             std::this_thread::sleep_for (std::chrono::milliseconds (1));

                         if (child > 0)
                             ::kill (child, SIGKILL);
                     });
    juce::String call;
    const auto failure = describeOnceIn (held, { "wait4", "waitid" }, call);
    ASSERT_GT (child.load(), 0) << "no child started";

    EXPECT_EQ (failure.summary, "was waiting for a child process to end when its time was up (process " + juce::String (child.load()) + ", zq-parent)");
    EXPECT_TRUE (lines (failure.details).contains ("System call it waited in: " + call)) << failure.details;
}

// A thread that never waits is busy, and says for how long it has been.
TEST (StuckThread, SpinningIsBusyOnTheCpuWithItsCpuTime)
{
    std::atomic<bool> released { false };
    HeldThread held ([&released] { while (! released.load (std::memory_order_relaxed)) {} }, [&released] (HeldThread&) { released = true; });
    const auto thread = held.waitForId();
    ASSERT_NE (thread, 0);

    clockid_t clock;
    ASSERT_EQ (::pthread_getcpuclockid (held.handle(), &clock), 0);
    const auto cpuSeconds = [clock]
    {
        timespec now {};
        ::clock_gettime (clock, &now);
        return (double) now.tv_sec + (double) now.tv_nsec / 1.0e9;
    };

    const auto giveUp = std::chrono::steady_clock::now() + deadline;

    while (cpuSeconds() < 0.5 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const auto before = cpuSeconds();
    ASSERT_GE (before, 0.5) << "the thread never got the CPU";
    const auto failure = StuckThread::describe (::getpid(), thread);
    const auto after = cpuSeconds();

    const auto prefix = juce::String ("was busy on the CPU when its time was up (");
    const auto suffix = juce::String (" s of CPU time)");
    ASSERT_TRUE (failure.summary.startsWith (prefix) && failure.summary.endsWith (suffix)) << failure.summary;
    const auto told = failure.summary.substring (prefix.length(), failure.summary.length() - suffix.length());
    EXPECT_TRUE (told.containsOnly ("0123456789.") && told.fromFirstOccurrenceOf (".", false, false).length() == 1) << told;
    // /proc counts in ticks, and the summary rounds to a tenth.
    EXPECT_GE (told.getDoubleValue(), before - 0.15);
    EXPECT_LE (told.getDoubleValue(), after + 0.15);

    EXPECT_EQ (failure.cause, LoadFailure::Cause::timedOut);
    EXPECT_TRUE (lines (failure.details).contains ("Its loading thread's state: R (running)")) << failure.details;
}

// Where the system knows no such thread, nothing is said, but the load still timed out.
TEST (StuckThread, AThreadThatIsNotThereGivesNoSummary)
{
    pid_t ended = 0;
    std::thread ([&ended] { ended = (pid_t) ::syscall (SYS_gettid); }).join();

    const struct
    {
        const char* what;
        pid_t process;
        pid_t thread;
    } cases[] = {
        { "a thread that has ended", ::getpid(), ended },
        { "another process", ::getpid(), ::getppid() },
        // Ids stay below 2^22, the most the system allows.
        { "a process that is not there", 4194304, 4194304 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto failure = StuckThread::describe (c.process, c.thread);
        EXPECT_EQ (failure.cause, LoadFailure::Cause::timedOut);
        EXPECT_EQ (failure.summary, "");
    }
}
