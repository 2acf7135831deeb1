#pragma once

#include "PluginRanges.h"

#include <cstdint>
#include <string>

/**
    Whose code crashed, from what a fault signal's handler can read: the plugin loading, when the
    loading thread crashed; otherwise the plugin whose library holds the crashing instruction, or
    the address a SIGSEGV or SIGBUS could not reach (a thread whose library was unloaded faults
    there), or else the first address into a plugin's library found near the top of the crashing
    thread's stack. The same on every system; the handler reads the registers its own way.

    Threads: any, and in a signal handler: nothing here allocates or locks, and the stack is read
    only where MemoryProbe says it can be (nowhere until it is open).
*/
namespace CrashCulprit
{
/** What the handler knows of a fault. */
struct Fault
{
    int signalNumber = 0;
    bool onLoadingThread = false;
    const std::string* loading = nullptr; // the plugin loading, if any
    std::uintptr_t instruction = 0, stack = 0;
    std::uintptr_t address = 0; // the signal's fault address, 0 when it has none
};

/** The plugin to blame for `fault`, or nullptr when it cannot be told. */
const std::string* find (const Fault& fault, const PluginRanges& ranges);

/** The innermost return address into a plugin's code in the 32 KiB above `stackPointer`, read
    page by page while pages are readable; nullptr for none.
*/
const std::string* findOnStack (std::uintptr_t stackPointer, const PluginRanges& ranges);
} // namespace CrashCulprit
