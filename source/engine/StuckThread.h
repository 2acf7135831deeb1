#pragma once

#include "LoadFailure.h"

#include <sys/types.h>

/**
    What a helper's loading thread was doing when its load ran out of time, where the system says
    (/proc on Linux): busy on the CPU, with its CPU time; or waiting, and on what: a network
    connection (and to where), the display (a dialog, perhaps), another local socket or a pipe, a
    lock, a child process, a sleep, the disk. What it waits on is read from the system call it
    waits in and the descriptors that call names. A thread seen running is looked at a few times
    more, a millisecond apart, before it is called busy: one that waits now and then may have been
    caught between two waits.

    Threads: any; reading costs a few small files of /proc. A process this program may not trace
    (another user's) tells only its state.
*/
namespace StuckThread
{
/** A failure of cause timedOut, saying what thread `thread` of `process` is doing; its summary is
    empty where the system says nothing.
*/
LoadFailure describe (pid_t process, pid_t thread);
} // namespace StuckThread
