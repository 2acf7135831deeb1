#pragma once

#include <juce_core/juce_core.h>

/**
    The helper's answer to "whose code crashed?". A plugin may leave a thread behind that crashes
    after its load returned, while the helper loads the next plugin; the scanner must then blame
    the plugin whose thread it was, not the one loading.

    The guard remembers where each loaded plugin's own libraries (its file, or the files in its
    bundle) lie in memory: those that loaded with the plugin's file, as JUCE opens it (the guard
    sees each dlopen and dlclose of JUCE's, the helper being linked with
    --wrap=dlopen,--wrap=dlclose), and those the plugin opened itself, by the time JUCE closes it
    or the load returns. The system libraries a plugin brings along are shared with other plugins
    and stay off the record. The address ranges stay on record after a library is unloaded, for
    a thread left running in it, and stay reserved, so that no later library is mapped there and
    such a thread faults at an address the record names. Its work per load does not grow with the
    libraries the helper holds, which plugins that stay loaded after their dlclose make thousands:
    it finds what a load brought from the plugin's handle, and what a dlclose unloaded among what
    that handle's load brought. On a fault signal (HelperProtocol::faultSignals) its handler
    names the culprit: the plugin loading, when the loading thread crashed; otherwise the plugin
    whose library holds the crashing instruction, or the address a SIGSEGV or SIGBUS could not
    reach (a thread whose library was unloaded faults there), or else the first address into a
    plugin's library found near the top of the crashing thread's stack. It sends that in a crash frame (HelperProtocol) and
    lets the signal end the process as it would have.

    What it cannot tell: a crash in code not on record (a system library, a library a plugin
    opened and closed again itself, or one it opened itself in a load of a file that an earlier
    load in the same helper left loaded) with no plugin's address near the top of its stack;
    a thread that overflowed its stack; a plugin that replaced the handlers with its own; a
    crash a sanitizer turns into an exit. The frame then names no culprit, or none is sent, and
    the scanner loads the plugin that was loading once more, alone in a fresh helper.

    Threads: install, beginLoad, endLoad and sendFrame on the helper's main thread, which loads.
*/
namespace HelperCrashGuard
{
/** Installs the fatal-signal handlers, which report on `socket` and return to the current
    working folder before the process ends, so that a core file lands there.
*/
void install (int socket);

/** A load of `identifier` starts on this thread. */
void beginLoad (const juce::String& identifier);

/** The load returned: records the libraries it left loaded. */
void endLoad();

/** Sends a frame on the socket given to install(), never interleaved with a crash frame. */
bool sendFrame (const juce::MemoryBlock& frame);
} // namespace HelperCrashGuard
