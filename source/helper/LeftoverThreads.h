#pragma once

#include <chrono>

/**
    The threads of the helper's process beyond its own: those that plugins started and left
    running after their loads returned, which may still crash.

    Threads: any.
*/
namespace LeftoverThreads
{
/** How many threads the process has now; 0 where that cannot be told. */
int count();

/** Waits until no more than `ownThreads` run, or until `deadline`. */
void awaitEnd (int ownThreads, std::chrono::steady_clock::time_point deadline);
} // namespace LeftoverThreads
