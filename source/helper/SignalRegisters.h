#pragma once

#include <cstdint>

/**
    The faulting thread's instruction and stack pointers, from the context the system hands a
    SA_SIGINFO signal handler: on Linux and on macOS, on x86_64 and on arm64. Elsewhere both are 0,
    and the crash guard can tell only the loading thread's crashes.

    Threads: any, and in a signal handler.
*/
struct SignalRegisters
{
    std::uintptr_t instruction = 0, stack = 0;

    /** Reads them from a handler's third argument. */
    static SignalRegisters of (const void* signalContext);
};
