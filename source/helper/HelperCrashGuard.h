#pragma once

#include <juce_core/juce_core.h>

/**
    The helper's answer to "whose code crashed?". A plugin may leave a thread behind that crashes
    after its load returned, while the helper loads the next plugin; the scanner must then blame
    the plugin whose thread it was, not the one loading.

    PluginLibraryRecord keeps where each loaded plugin's own libraries lie in memory. On a fault
    signal (HelperProtocol::faultSignals) the guard's handler reads the crashing thread's registers
    (SignalRegisters) and names the culprit from them and the record, as CrashCulprit says, and the
    file the crashing instruction lies in (MappedFiles). It sends that in a crash frame
    (HelperProtocol) and lets the signal end the process as it would have.

    Only the helper's own process reports: a child a plugin forked without exec inherits the
    handler and the socket, and a crash of that child is the child's alone. It dies of its signal
    saying nothing, and the helper and its load go on; a plugin whose load waits for that child is
    judged by what its load then does.

    What it cannot tell: a crash in code not on record (a system library, a library a plugin
    opened and closed again itself, or one it opened itself in a load of a file that an earlier
    load in the same helper left loaded) with no plugin's address near the top of its stack;
    a thread that overflowed its stack; a plugin that replaced the handlers with its own; a
    crash a sanitizer turns into an exit. The frame then names no culprit, or none is sent, and
    the scanner loads the plugin that was loading once more, alone in a fresh helper.

    Threads: install, beginLoad, endLoad and sendFrame on the helper's main thread, which loads.
    The handler runs on whichever thread faulted; it allocates nothing, and waits for nothing but
    a frame another thread is still sending.
*/
namespace HelperCrashGuard
{
/** Installs the fatal-signal handlers, which report on `socket` and return to the current
    working folder before the process ends, so that a core file lands there.
*/
void install (int socket);

/** A load of `identifier`, whose own libraries are or lie in `ownPath`, starts on this thread
    (PluginLibraryRecord::beginLoad).
*/
void beginLoad (const juce::String& identifier, const juce::String& ownPath);

/** The load returned: records the libraries it left loaded. */
void endLoad();

/** Sends a frame on the socket given to install(), never interleaved with a crash frame. */
bool sendFrame (const juce::MemoryBlock& frame);
} // namespace HelperCrashGuard
