#include "MemoryProbe.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Written by write() from the probed address, which then fails with EFAULT where a read would fault.
int probe[2] = { -1, -1 };
} // namespace

namespace MemoryProbe
{
void open()
{
    if (::pipe (probe) == 0)
        for (const int end : probe)
            ::fcntl (end, F_SETFD, FD_CLOEXEC);
}

bool isOpen()
{
    return probe[1] >= 0;
}

// The system call itself: a sanitizer's write() would check the bytes as this program's own.
bool isReadable (std::uintptr_t address, size_t size)
{
    if (::syscall (SYS_write, probe[1], address, size) != (long) size)
        return false;

    char drained[64];
    ::syscall (SYS_read, probe[0], drained, size);
    return true;
}
} // namespace MemoryProbe
