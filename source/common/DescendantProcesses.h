#pragma once

#include <sys/types.h>

/**
    Ends every process below one, whatever process group or session it moved to: a plugin's child
    that calls setsid() or setpgid(), or a daemon that forks twice, leaves the group that a kill
    of the group reaches.

    On Linux the process whose descendants are to be ended makes itself their reaper
    (adoptOrphans), so that a descendant whose parent ends stays below it rather than passing to
    the system's first process; killAll() then finds them all by their parents. macOS has no such
    reaper, and there the helper's process group is all that ends with it.

    Threads and signals: killAll() allocates nothing, takes no lock and calls only what a signal
    handler may, so a crash handler can call it; any thread may. It reads /proc, as many times as
    the processes below keep changing, and never waits for a process to end.
*/
namespace DescendantProcesses
{
/** This process becomes the reaper of its descendants whose parents end (Linux; elsewhere
    nothing). False when the system refused.
*/
bool adoptOrphans();

/** Kills (SIGKILL) every process below `root`, excepting none, and returns how many it killed.
    Processes killed here that `root` does not reap stay as zombies until it does or ends.
*/
int killAll (pid_t root);
} // namespace DescendantProcesses
