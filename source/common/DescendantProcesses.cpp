#include "DescendantProcesses.h"

#include <cerrno>
#include <csignal>

#if defined (__linux__)
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/prctl.h>
 #include <sys/syscall.h>
 #include <unistd.h>

namespace
{
// More below one helper would be a fork bomb, whose members beyond these die with the group.
constexpr int maxMembers = 512;
// Each pass finds at least one more process, or ends the sweep.
constexpr int maxPasses = 64;

// "/proc/<pid>/stat", written without the C library's formatting, which a signal handler may not call.
void statPath (pid_t pid, char (&path)[32])
{
    char digits[16];
    int count = 0;

    for (auto value = (unsigned) pid; count == 0 || value > 0; value /= 10)
        digits[count++] = (char) ('0' + value % 10);

    int length = 0;

    for (const char c : "/proc/")
        if (c != 0)
            path[length++] = c;

    while (count > 0)
        path[length++] = digits[--count];

    for (const char c : "/stat")
        path[length++] = c;
}

// The state and parent of a process, from "pid (name) S parent ...": the name may hold spaces and
// parentheses, so the fields are read after its last ')'.
bool readStat (pid_t pid, char& state, pid_t& parent)
{
    char path[32];
    statPath (pid, path);
    const int file = ::open (path, O_RDONLY | O_CLOEXEC);

    if (file < 0)
        return false;

    char text[256];
    const auto length = ::read (file, text, sizeof (text));
    ::close (file);

    if (length <= 0)
        return false;

    const char* nameEnd = nullptr;

    for (const char* p = text; p < text + length; ++p)
        if (*p == ')')
            nameEnd = p;

    const char* p = nameEnd != nullptr ? nameEnd + 1 : text + length;

    if (text + length - p < 4 || p[0] != ' ' || p[2] != ' ')
        return false;

    state = p[1];
    parent = 0;

    for (p += 3; p < text + length && *p >= '0' && *p <= '9'; ++p)
        parent = parent * 10 + (*p - '0');

    return true;
}

bool contains (const pid_t* members, int count, pid_t pid)
{
    for (int i = 0; i < count; ++i)
        if (members[i] == pid)
            return true;

    return false;
}

struct LinuxDirent
{
    ino64_t inode;
    off64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// One pass over every process: each whose parent is a member becomes one, and is killed unless
// it is dead already. Returns how many it added.
int addChildren (pid_t* members, int& count, int& killed)
{
    const int proc = ::open ("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (proc < 0)
        return 0;

    int added = 0;
    alignas (LinuxDirent) char entries[4096];

    for (;;)
    {
        const auto length = ::syscall (SYS_getdents64, proc, entries, sizeof (entries));

        if (length <= 0)
            break;

        for (long offset = 0; offset < length;)
        {
            const auto* entry = reinterpret_cast<const LinuxDirent*> (entries + offset);
            offset += entry->length;
            pid_t pid = 0;
            bool isNumber = entry->name[0] != 0;

            for (const char* c = entry->name; *c != 0 && isNumber; ++c)
            {
                isNumber = *c >= '0' && *c <= '9';
                pid = pid * 10 + (*c - '0');
            }

            char state = 0;
            pid_t parent = 0;

            if (! isNumber || count == maxMembers || contains (members, count, pid) || ! readStat (pid, state, parent)
                || ! contains (members, count, parent))
                continue;

            members[count++] = pid;
            ++added;

            if (state != 'Z' && state != 'X' && ::kill (pid, SIGKILL) == 0)
                ++killed;
        }
    }

    ::close (proc);
    return added;
}
} // namespace

bool DescendantProcesses::adoptOrphans()
{
    return ::prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

int DescendantProcesses::killAll (pid_t root)
{
    const auto savedErrno = errno;
    pid_t members[maxMembers];
    int count = 0, killed = 0;
    members[count++] = root;

    // A process killed in one pass may have forked meanwhile: the next pass finds its child.
    for (int pass = 0; pass < maxPasses && addChildren (members, count, killed) > 0; ++pass)
    {
    }

    errno = savedErrno;
    return killed;
}

#else

bool DescendantProcesses::adoptOrphans()
{
    return false;
}

int DescendantProcesses::killAll (pid_t)
{
    return 0;
}

#endif
