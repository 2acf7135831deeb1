#pragma once

#include <fcntl.h>
#include <unistd.h>

// A pipe whose two ends a started program does not inherit: pipe2 (ends, O_CLOEXEC), which macOS
// lacks. Unlike pipe2 it takes two steps, and a child started on another thread in between would
// inherit the ends.
inline bool openCloseOnExecPipe (int ends[2])
{
    if (::pipe (ends) != 0)
        return false;

    if (::fcntl (ends[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl (ends[1], F_SETFD, FD_CLOEXEC) == 0)
        return true;

    ::close (ends[0]);
    ::close (ends[1]);
    ends[0] = ends[1] = -1;
    return false;
}
