#pragma once

#include "LoadFailure.h"
#include "LoaderCalls.h"

/**
    Why a load that found no plugin failed, from what the helper saw of it: the loader's message,
    read into a cause a user can act on; the plugin's binary itself (PluginBinary), where the
    loader's words mislead (a binary for another machine is "No such file or directory" to it); the binaries a
    bundle holds for other machines; and the entry points JUCE looked up, found or not.

    Threads: any; the helper calls it on its loading thread, once the load has returned.
*/
namespace LoadDiagnosis
{
/** The cause of a load of `identifier` by the format `formatName` that found no plugin, from the
    loader's calls it made. `none` when nothing tells more than the failure itself.
*/
LoadFailure diagnose (const juce::String& formatName, const juce::String& identifier, const LoaderCalls& calls);

/** What the loader's message says of a dlopen of `binary` that failed, read with what the binary
    itself is (PluginBinary).
*/
LoadFailure readLoaderMessage (const juce::File& binary, const juce::String& message);
} // namespace LoadDiagnosis
