#include "StuckThread.h"

#if defined (__linux__)

 #include <chrono>
 #include <cstring>
 #include <linux/netlink.h>
 #include <linux/rtnetlink.h>
 #include <linux/sock_diag.h>
 #include <linux/unix_diag.h>
 #include <map>
 #include <optional>
 #include <poll.h>
 #include <sys/select.h>
 #include <sys/socket.h>
 #include <sys/syscall.h>
 #include <sys/uio.h>
 #include <thread>
 #include <unistd.h>
 #include <vector>

namespace
{
juce::String readProcFile (const juce::String& path)
{
    // /proc files report a size of 0, so juce::File's readers, which trust the size, read nothing.
    juce::FileInputStream in { juce::File (path) };
    return in.openedOk() ? in.readEntireStreamAsString() : juce::String();
}

juce::String taskPath (pid_t process, pid_t thread, const char* file)
{
    return "/proc/" + juce::String (process) + "/task/" + juce::String (thread) + "/" + file;
}

// What a system call waits on, by its number on this machine.
enum class Wait
{
    descriptorFirst, // its first argument is the descriptor it waits on
    pollList,        // poll, ppoll: a list of descriptors
    selectSets,      // select, pselect6: sets of descriptors
    epoll,           // epoll_wait: the descriptors the epoll watches
    lock,
    child,
    sleep,
    other
};

struct SystemCall
{
    long number;
    const char* name;
    Wait wait;
};

const std::vector<SystemCall>& systemCalls()
{
    static const std::vector<SystemCall> calls {
        { SYS_read, "read", Wait::descriptorFirst },
        { SYS_write, "write", Wait::descriptorFirst },
        { SYS_readv, "readv", Wait::descriptorFirst },
        { SYS_pread64, "pread64", Wait::descriptorFirst },
        { SYS_recvfrom, "recvfrom", Wait::descriptorFirst },
        { SYS_recvmsg, "recvmsg", Wait::descriptorFirst },
        { SYS_sendto, "sendto", Wait::descriptorFirst },
        { SYS_sendmsg, "sendmsg", Wait::descriptorFirst },
        { SYS_connect, "connect", Wait::descriptorFirst },
        { SYS_accept, "accept", Wait::descriptorFirst },
        { SYS_accept4, "accept4", Wait::descriptorFirst },
        { SYS_flock, "flock", Wait::descriptorFirst },
        { SYS_fcntl, "fcntl", Wait::descriptorFirst },
       #ifdef SYS_poll
        { SYS_poll, "poll", Wait::pollList },
       #endif
        { SYS_ppoll, "ppoll", Wait::pollList },
       #ifdef SYS_select
        { SYS_select, "select", Wait::selectSets },
       #endif
        { SYS_pselect6, "pselect6", Wait::selectSets },
       #ifdef SYS_epoll_wait
        { SYS_epoll_wait, "epoll_wait", Wait::epoll },
       #endif
        { SYS_epoll_pwait, "epoll_pwait", Wait::epoll },
       #ifdef SYS_epoll_pwait2
        { SYS_epoll_pwait2, "epoll_pwait2", Wait::epoll },
       #endif
        { SYS_futex, "futex", Wait::lock },
       #ifdef SYS_futex_waitv
        { SYS_futex_waitv, "futex_waitv", Wait::lock },
       #endif
        { SYS_wait4, "wait4", Wait::child },
        { SYS_waitid, "waitid", Wait::child },
        { SYS_nanosleep, "nanosleep", Wait::sleep },
        { SYS_clock_nanosleep, "clock_nanosleep", Wait::sleep },
       #ifdef SYS_pause
        { SYS_pause, "pause", Wait::sleep },
       #endif
        { SYS_rt_sigsuspend, "rt_sigsuspend", Wait::sleep },
        { SYS_rt_sigtimedwait, "rt_sigtimedwait", Wait::sleep },
    };

    return calls;
}

// Reads `size` bytes at `address` of another process, which this program may trace (its child).
bool readMemory (pid_t process, std::uint64_t address, void* into, size_t size)
{
    iovec local { into, size };
    iovec remote { reinterpret_cast<void*> ((std::uintptr_t) address), size };
    return ::process_vm_readv (process, &local, 1, &remote, 1, 0) == (ssize_t) size;
}

std::vector<int> descriptorsWaitedOn (pid_t process, Wait wait, const juce::StringArray& arguments)
{
    std::vector<int> descriptors;
    const auto argument = [&] (int i) { return (std::uint64_t) arguments[i].getHexValue64(); };

    switch (wait)
    {
        case Wait::descriptorFirst:
            descriptors.push_back ((int) argument (0));
            break;

        case Wait::pollList:
        {
            pollfd listed[16];
            const auto count = (size_t) std::min<std::uint64_t> (argument (1), std::size (listed));

            if (count > 0 && readMemory (process, argument (0), listed, count * sizeof (pollfd)))
                for (size_t i = 0; i < count; ++i)
                    if (listed[i].fd >= 0)
                        descriptors.push_back (listed[i].fd);

            break;
        }

        case Wait::selectSets:
        {
            fd_set set;
            const auto count = (int) std::min<std::uint64_t> (argument (0), FD_SETSIZE);

            for (const int which : { 1, 2 })
                if (argument (which) != 0 && readMemory (process, argument (which), &set, sizeof (set)))
                    for (int descriptor = 0; descriptor < count; ++descriptor)
                        if (FD_ISSET (descriptor, &set))
                            descriptors.push_back (descriptor);

            break;
        }

        case Wait::epoll:
        {
            // "tfd:        5 events:       19 data: ..." for each descriptor it watches.
            juce::StringArray lines;
            lines.addLines (readProcFile ("/proc/" + juce::String (process) + "/fdinfo/" + juce::String ((int) argument (0))));

            for (const auto& line : lines)
                if (line.startsWith ("tfd:"))
                    descriptors.push_back (line.fromFirstOccurrenceOf ("tfd:", false, false).trim().getIntValue());

            break;
        }

        case Wait::lock:
        case Wait::child:
        case Wait::sleep:
        case Wait::other:
            break;
    }

    return descriptors;
}

// "0100007F:9C40" as /proc/net/tcp writes an IPv4 address and port, or its IPv6 form.
juce::String readAddress (const juce::String& text)
{
    const auto address = text.upToFirstOccurrenceOf (":", false, false);
    const auto port = juce::String (text.fromFirstOccurrenceOf (":", false, false).getHexValue32());

    if (address.length() == 8)
    {
        const auto value = (juce::uint32) address.getHexValue64();
        return juce::String (value & 0xff) + "." + juce::String ((value >> 8) & 0xff) + "." + juce::String ((value >> 16) & 0xff) + "."
             + juce::String (value >> 24) + ":" + port;
    }

    // Four 32-bit words, each in this machine's byte order.
    juce::StringArray groups;

    for (int word = 0; word < 4 && address.length() >= 32; ++word)
    {
        const auto value = (juce::uint32) address.substring (word * 8, word * 8 + 8).getHexValue64();
        const juce::uint32 bytes[] = { value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff, value >> 24 };
        groups.add (juce::String::toHexString ((int) ((bytes[0] << 8) | bytes[1])));
        groups.add (juce::String::toHexString ((int) ((bytes[2] << 8) | bytes[3])));
    }

    return "[" + groups.joinIntoString (":") + "]:" + port;
}

// The peer of a network socket, from the process's own view of its namespace's tables.
std::optional<juce::String> findNetworkPeer (pid_t process, const juce::String& inode, bool& connecting, juce::String& protocol)
{
    for (const auto* table : { "tcp", "tcp6", "udp", "udp6" })
    {
        juce::StringArray lines;
        lines.addLines (readProcFile ("/proc/" + juce::String (process) + "/net/" + table));

        for (int i = 1; i < lines.size(); ++i)
        {
            const auto fields = juce::StringArray::fromTokens (lines[i], " ", "");
            juce::StringArray words;

            for (const auto& field : fields)
                if (field.isNotEmpty())
                    words.add (field);

            // sl local remote state tx:rx tr:when retransmits uid timeout inode
            if (words.size() > 9 && words[9] == inode)
            {
                connecting = juce::String (table).startsWith ("tcp") && words[3] == "02";
                protocol = juce::String (table).startsWith ("tcp") ? "TCP" : "UDP";
                return readAddress (words[2]);
            }
        }
    }

    return std::nullopt;
}

// The names of Unix sockets, and who is connected to whom, from the kernel's socket table
// (sock_diag): a client's socket has no name of its own, its server's has.
struct UnixSockets
{
    std::map<juce::uint32, juce::String> names;
    std::map<juce::uint32, juce::uint32> peers;
};

UnixSockets readUnixSockets()
{
    UnixSockets sockets;
    const int diag = ::socket (AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);

    if (diag < 0)
        return sockets;

    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } message {};

    message.header.nlmsg_len = sizeof (message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0u;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;

    if (::send (diag, &message, sizeof (message), 0) != (ssize_t) sizeof (message))
    {
        ::close (diag);
        return sockets;
    }

    std::vector<char> buffer (65536);

    for (bool done = false; ! done;)
    {
        pollfd ready { diag, POLLIN, 0 };

        if (::poll (&ready, 1, 1000) != 1)
            break;

        auto got = (int) ::recv (diag, buffer.data(), buffer.size(), 0);

        if (got <= 0)
            break;

        for (auto* header = reinterpret_cast<nlmsghdr*> (buffer.data()); NLMSG_OK (header, got); header = NLMSG_NEXT (header, got))
        {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
            {
                done = true;
                break;
            }

            const auto* socketMessage = static_cast<const unix_diag_msg*> (NLMSG_DATA (header));
            auto length = (int) (header->nlmsg_len - NLMSG_LENGTH (sizeof (*socketMessage)));

            for (auto* attribute = (rtattr*) (socketMessage + 1); RTA_OK (attribute, length); attribute = RTA_NEXT (attribute, length))
            {
                const auto* data = static_cast<const char*> (RTA_DATA (attribute));
                const auto size = (size_t) RTA_PAYLOAD (attribute);

                if (attribute->rta_type == UNIX_DIAG_NAME && size > 0)
                {
                    // An abstract name starts with a zero byte, written "@" as ss writes it.
                    const auto abstract = data[0] == 0;
                    sockets.names[socketMessage->udiag_ino] = (abstract ? "@" : "")
                                                            + juce::String::fromUTF8 (data + (abstract ? 1 : 0), (int) (size - (abstract ? 1 : 0)));
                }
                else if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof (juce::uint32))
                {
                    juce::uint32 peer = 0;
                    std::memcpy (&peer, data, sizeof (peer));
                    sockets.peers[socketMessage->udiag_ino] = peer;
                }
            }
        }
    }

    ::close (diag);
    return sockets;
}

// What one descriptor is, as a user would name what waits behind it.
struct Descriptor
{
    enum class Kind
    {
        network,
        display,
        localSocket,
        pipe,
        other
    };

    Kind kind = Kind::other;
    juce::String words;
};

Descriptor describeDescriptor (pid_t process, int descriptor, std::optional<UnixSockets>& unixSockets)
{
    // "socket:[1234]", "pipe:[5678]", "anon_inode:[eventfd]" or a file's path.
    char linked[4096];
    const auto path = "/proc/" + juce::String (process) + "/fd/" + juce::String (descriptor);
    const auto length = ::readlink (path.toRawUTF8(), linked, sizeof (linked));
    const auto target = length > 0 ? juce::String::fromUTF8 (linked, (int) length) : juce::String();
    const auto& name = target;

    if (name.startsWith ("socket:["))
    {
        const auto inode = name.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
        bool connecting = false;
        juce::String protocol;

        if (const auto peer = findNetworkPeer (process, inode, connecting, protocol))
            return { Descriptor::Kind::network, (connecting ? "connecting to " : "a network connection to ") + *peer + " (" + protocol + ")" };

        if (! unixSockets.has_value())
            unixSockets = readUnixSockets();

        const auto own = (juce::uint32) inode.getLargeIntValue();
        juce::String peerName;

        if (const auto peer = unixSockets->peers.find (own); peer != unixSockets->peers.end())
            if (const auto named = unixSockets->names.find (peer->second); named != unixSockets->names.end())
                peerName = named->second;

        if (peerName.contains (".X11-unix/X") || peerName.contains ("wayland-"))
            return { Descriptor::Kind::display, "the display (" + peerName + ")" };

        return { Descriptor::Kind::localSocket, "a local socket" + (peerName.isNotEmpty() ? " to " + peerName : juce::String()) };
    }

    if (name.startsWith ("pipe:["))
        return { Descriptor::Kind::pipe, "a pipe" };

    if (name.startsWith ("anon_inode:"))
        return { Descriptor::Kind::other, name.fromFirstOccurrenceOf ("anon_inode:", false, false).removeCharacters ("[]") };

    return { Descriptor::Kind::other, target.isNotEmpty() ? "the file " + target : "descriptor " + juce::String (descriptor) };
}

// The children of the thread, which it may be waiting for: "1234, name".
juce::String describeChildren (pid_t process, pid_t thread)
{
    juce::StringArray children;

    for (const auto& child : juce::StringArray::fromTokens (readProcFile (taskPath (process, thread, "children")), " ", ""))
    {
        if (child.isEmpty())
            continue;

        const auto command = readProcFile ("/proc/" + child + "/comm").trim();
        children.add (child + (command.isNotEmpty() ? ", " + command : juce::String()));
    }

    return children.joinIntoString (", ");
}

juce::String describeState (juce::juce_wchar state)
{
    switch (state)
    {
        case 'R': return "R (running)";
        case 'S': return "S (sleeping)";
        case 'D': return "D (waiting in the kernel, uninterruptibly)";
        case 'T': return "T (stopped)";
        case 't': return "t (stopped by a debugger)";
        case 'Z': return "Z (ended)";
        default:  return juce::String::charToString (state);
    }
}
} // namespace

LoadFailure StuckThread::describe (pid_t process, pid_t thread)
{
    LoadFailure failure;
    failure.cause = LoadFailure::Cause::timedOut;

    // "pid (name) state ppid ... utime stime ...": the name may hold anything, even ") ".
    const auto readState = [&] { return readProcFile (taskPath (process, thread, "stat")).fromLastOccurrenceOf (")", false, false).trim(); };
    auto afterName = readState();

    if (afterName.isEmpty())
        return failure;

    // A thread that waits now and then looks (a plugin polling for something, say) may be caught
    // running: it is looked at a few times more before it is called busy.
    for (int look = 0; look < 10 && afterName.startsWithChar ('R'); ++look)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (const auto again = readState(); again.isNotEmpty())
            afterName = again;
    }

    const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
    const auto state = afterName[0];
    const auto ticks = (double) fields[11].getLargeIntValue() + (double) fields[12].getLargeIntValue();
    const auto cpuSeconds = ticks / (double) ::sysconf (_SC_CLK_TCK);
    const auto cpuText = juce::String (cpuSeconds, 1) + " s of CPU time";

    juce::StringArray details { "Its loading thread's state: " + describeState (state), "CPU time it had used: " + juce::String (cpuSeconds, 2) + " s" };
    const auto kernelWait = readProcFile (taskPath (process, thread, "wchan")).trim();

    if (kernelWait.isNotEmpty() && kernelWait != "0")
        details.add ("Where it waited in the kernel: " + kernelWait);

    const auto finish = [&] (const juce::String& summary)
    {
        failure.summary = summary;
        failure.details = details.joinIntoString ("\n");
        return failure;
    };

    if (state == 'R')
        return finish ("was busy on the CPU when its time was up (" + cpuText + ")");

    if (state == 'T' || state == 't')
        return finish ("was stopped (by a signal or a debugger) when its time was up");

    // "nr arg1 ... arg6 sp pc" while in a system call, "running", or "-1 sp pc" outside one.
    const auto call = juce::StringArray::fromTokens (readProcFile (taskPath (process, thread, "syscall")).trim(), " ", "");
    const auto number = call[0].getLargeIntValue();
    const SystemCall* known = nullptr;

    for (const auto& systemCall : systemCalls())
        if (call.size() >= 7 && systemCall.number == number)
            known = &systemCall;

    if (known == nullptr)
    {
        if (call.size() >= 7)
            details.add ("System call it waited in: " + juce::String (number));

        if (state == 'D')
            return finish ("was waiting in the kernel when its time was up: on its disk, or a network file system"
                           + (kernelWait.isNotEmpty() && kernelWait != "0" ? " (" + kernelWait + ")" : juce::String()));

        return finish (call.size() >= 7 ? "was waiting in system call " + juce::String (number) + " when its time was up" : juce::String());
    }

    details.add (juce::String ("System call it waited in: ") + known->name);
    juce::StringArray arguments;

    for (int i = 1; i < 7; ++i)
        arguments.add (call[i].fromFirstOccurrenceOf ("0x", false, true));

    switch (known->wait)
    {
        case Wait::lock:
            return finish ("was waiting on a lock, or for another of its threads, when its time was up");

        case Wait::child:
        {
            const auto children = describeChildren (process, thread);
            return finish ("was waiting for a child process to end when its time was up"
                           + (children.isNotEmpty() ? " (process " + children + ")" : juce::String()));
        }

        case Wait::sleep:
            return finish ("was sleeping when its time was up");

        case Wait::descriptorFirst:
        case Wait::pollList:
        case Wait::selectSets:
        case Wait::epoll:
        case Wait::other:
            break;
    }

    std::optional<UnixSockets> unixSockets;
    std::optional<Descriptor> telling;

    for (const auto descriptor : descriptorsWaitedOn (process, known->wait, arguments))
    {
        const auto described = describeDescriptor (process, descriptor, unixSockets);
        details.add ("Descriptor " + juce::String (descriptor) + ": " + described.words);

        // The network tells most, then the display, then any socket, then a pipe.
        if (! telling.has_value() || described.kind < telling->kind)
            telling = described;
    }

    if (! telling.has_value())
        return finish (juce::String ("was waiting in ") + known->name + " when its time was up");

    switch (telling->kind)
    {
        case Descriptor::Kind::network:
            return finish (telling->words.startsWith ("connecting") ? "was " + telling->words + " when its time was up"
                                                                     : "was waiting on " + telling->words + " when its time was up");
        case Descriptor::Kind::display:
            return finish ("was waiting on " + telling->words + " when its time was up: perhaps a dialog waits for an answer");
        case Descriptor::Kind::localSocket:
        case Descriptor::Kind::pipe:
        case Descriptor::Kind::other:
            break;
    }

    return finish ("was waiting on " + telling->words + " when its time was up");
}

#else

LoadFailure StuckThread::describe (pid_t, pid_t)
{
    LoadFailure failure;
    failure.cause = LoadFailure::Cause::timedOut;
    return failure;
}

#endif
