#include "CrashCulprit.h"
#include "MemoryProbe.h"

#include <csignal>

namespace CrashCulprit
{
const std::string* find (const Fault& fault, const PluginRanges& ranges)
{
    if (fault.onLoadingThread)
        return fault.loading;

    if (const auto* plugin = ranges.pluginAt (fault.instruction))
        return plugin;

    // A thread that outlived its library's unloading faults on the library's code or data,
    // also from the C++ runtime's code that started it.
    if (fault.signalNumber == SIGSEGV || fault.signalNumber == SIGBUS)
        if (const auto* plugin = ranges.pluginAt (fault.address))
            return plugin;

    // A plugin's thread that crashed inside the C library, say, has the plugin's code just above.
    if (fault.stack != 0 && MemoryProbe::isOpen())
        return findOnStack (fault.stack, ranges);

    return nullptr;
}

// Reads another frame's words, which a sanitizer would take for this function's own overflow.
__attribute__ ((no_sanitize ("address", "thread")))
const std::string* findOnStack (std::uintptr_t stackPointer, const PluginRanges& ranges)
{
    constexpr std::uintptr_t page = 4096;
    constexpr std::uintptr_t searched = 32 * 1024;
    const auto end = stackPointer + searched;

    const auto start = stackPointer & ~(std::uintptr_t) (sizeof (void*) - 1);

    for (auto address = start; address < end; address += sizeof (void*))
    {
        // A page is readable as a whole once one of its words is.
        if ((address == start || address % page == 0) && ! MemoryProbe::isReadable (address, sizeof (void*)))
            return nullptr;

        if (const auto* plugin = ranges.pluginAt (*reinterpret_cast<const std::uintptr_t*> (address)))
            return plugin;
    }

    return nullptr;
}
} // namespace CrashCulprit
