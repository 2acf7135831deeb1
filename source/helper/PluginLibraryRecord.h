#pragma once

#include "PluginRanges.h"

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

/**
    The helper's record of where each loaded plugin's own libraries (its file, or the files in its
    bundle) lie in memory, which the crash guard (HelperCrashGuard) reads to name whose code
    crashed. It records those that loaded with the plugin's file, as JUCE opens it, and those the
    plugin opened itself, by the time JUCE closes it or the load returns; the system's part,
    LoaderTracking, learns of them from the loader. The system libraries a plugin brings along are
    shared with other plugins and stay off the record. The address ranges stay on record after a
    library is unloaded, for a thread left running in it, and stay reserved, so that no later
    library is mapped there and such a thread faults at an address the record names.

    On Linux the helper is linked with --wrap=dlopen,--wrap=dlclose, and sees each dlopen and
    dlclose of JUCE's. Its work per load does not grow with the libraries the helper holds, which
    plugins that stay loaded after their dlclose make thousands: it finds what a load brought from
    the plugin's handle, and what a dlclose unloaded among what that handle's load brought.

    Threads: setLoadingThread, beginLoad, endLoad and isLoadingPluginsOwn on the helper's main
    thread, which loads; ranges' record there too, by the loader tracking. isLoadingThread,
    loadingPlugin and ranges' look-ups on any thread, and in a signal handler: they neither
    allocate, lock nor fault.
*/
namespace PluginLibraryRecord
{
/** Makes this thread the loading thread, and starts the loader tracking. Until then the
    tracking only passes on.
*/
void setLoadingThread();

/** A load of `identifier` starts on the loading thread. `ownPath` is the plugin's file or bundle,
    which its own libraries are or lie in: the identifier itself, but for an Audio Unit, which is
    not named by a path, its bundle (AudioUnitComponents::findBundle).
*/
void beginLoad (const juce::String& identifier, const juce::String& ownPath);

/** The load returned: records the libraries it left loaded. */
void endLoad();

bool isLoadingThread();

/** The identifier of the plugin loading, or nullptr between loads. */
const std::string* loadingPlugin();

/** Whether the library at path `library` is the loading plugin's own. */
bool isLoadingPluginsOwn (std::string_view library);

/** The ranges of the plugins' own libraries, old and new. */
PluginRanges& ranges();
} // namespace PluginLibraryRecord
