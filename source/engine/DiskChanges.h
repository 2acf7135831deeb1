#pragma once

#include "CandidateListing.h"
#include "Exclusions.h"
#include "PluginCache.h"

#include <unordered_map>

/**
    What changed on disk since the cache and the exclude list were written, found as a format's
    listing comes in, from the times the listing read: a rescan with nothing changed asks the file
    system no more questions than the listing asks anyway. See PluginFiles for what "changed" means.

    Threads: message thread. Each function reads; the scanner acts on what it returns.
*/
namespace DiskChanges
{
/** Each listed path, with its place in the listing. */
using ListedPaths = std::unordered_map<juce::String, size_t>;

/** The format's known plugins that the listing did not find, each file once. */
struct MissingPlugins
{
    /** To leave the cache: gone from a folder that is there. */
    juce::StringArray gone;
    /** To stay: under a search path that exists, but out of reach (see PluginPresence). */
    juce::StringArray unreachable;
};

/** Only a search path that is there can tell that a plugin below it is gone: a folder on a drive
    that is not mounted removes nothing. Audio Units ask the format whether they still exist.
*/
MissingPlugins findMissingPlugins (const PluginCache& cache, juce::AudioPluginFormat& format,
                                   const ListedPaths& listed, const juce::StringArray& searchPaths);

/** The listed excluded plugins whose files changed since they were excluded, or Audio Units whose
    installed version differs from the one recorded, in listing order: each is tried once more.
*/
juce::StringArray findChangedExclusions (const Exclusions& exclusions, const PluginCandidates& candidates,
                                         const ListedPaths& listed);

/** The listed excluded plugins whose cause lay outside them (a library that was missing, too old
    a C or C++ library: LoadFailure::mayBeMendedOutsideThePlugin) and may be gone since they were
    excluded, in listing order: the system's libraries changed since (`systemLibraries`, the
    loader's cache, which a package's install rewrites), or else the folder that holds the
    plugin's binary (a library put beside it). A time ahead of the clock is no change. `changed`
    are those findChangedExclusions found, which are not named again.
*/
struct MendedExclusions
{
    juce::StringArray bySystem, byFolder;
};

MendedExclusions findMendedExclusions (const Exclusions& exclusions, const ListedPaths& listed, const juce::File& systemLibraries,
                                       const juce::StringArray& changed);

/** The listed known plugins, not excluded, whose files changed since they were described, each
    once, in listing order.
*/
juce::StringArray findChangedPlugins (const PluginCache& cache, juce::AudioPluginFormat& format,
                                      const PluginCandidates& candidates, const Exclusions& exclusions);
} // namespace DiskChanges
