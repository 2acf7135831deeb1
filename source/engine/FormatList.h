#pragma once

#include "CacheWriter.h"
#include "CandidateListing.h"
#include "DiskChanges.h"
#include "Exclusions.h"
#include "FoundPlugins.h"
#include "LeftoverTrials.h"
#include "ResultHandler.h"
#include "ScanLog.h"

/**
    The current format's list of plugins to load, made from its listing as it comes in.

    On the way in, the listing's candidates are checked against what the cache and the exclude
    list say (see DiskChanges): a plugin whose file is gone from a folder that is there leaves the
    cache; an excluded plugin whose file changed is tried once more; a known plugin whose file
    changed is loaded again, and so is an excluded plugin whose cause may have gone since (a library
    that was missing, now that the system's libraries or its folder changed). Then the list is filtered (the pending-list filter): excluded ones and
    the host maker's own are left out, as are plugins the cache knows unchanged, and plugins that
    failed, hung or crashed in this scan. What is left loads in that order, the listing walked from
    its end; plugins a scan that ended left loading (LeftoverTrials), and one a crash cut short,
    come first.

    Threads: message thread.
*/
class FormatList final
{
public:
    /** `systemLibraries` is the file whose change says the system's libraries changed (see
        DiskChanges::findMendedExclusions).
    */
    FormatList (ScanLog& log, PluginCache& cache, CacheWriter& cacheWriter, FoundPlugins& found,
                Exclusions& exclusions, LeftoverTrials& trials, const ResultHandler& results, juce::File systemLibraries);

    struct Pending
    {
        juce::StringArray entries;
        int excludedCount = 0;
        int skippedCount = 0;
    };

    /** Takes in the format's listing: logs what it passed over, applies what changed on disk, and
        gives the list to load. `searchPaths` are the scan's folders.
    */
    Pending take (juce::AudioPluginFormat& format, const PluginCandidates& candidates, const juce::StringArray& searchPaths);

    /** Logs what the list left out and what changed on disk since the last scan; saves the cache
        first when plugins left it, so that their lines come once they are gone from the file.
    */
    void reportChanges (juce::AudioPluginFormat& format, const Pending& pending);

    /** The list again, less what failed since, with `loadFirst` at its start. The listing is not
        walked again.
    */
    Pending remaining (juce::AudioPluginFormat& format, const juce::String& loadFirst) const;

private:
    ScanLog& log;
    PluginCache& cache;
    CacheWriter& cacheWriter;
    FoundPlugins& found;
    Exclusions& exclusions;
    LeftoverTrials& trials;
    const ResultHandler& results;
    const juce::File systemLibraries;

    /** Everything the format's listing found under the search paths. */
    juce::StringArray candidates;
    DiskChanges::MissingPlugins missing;
    juce::StringArray forgiven, changed;
    DiskChanges::MendedExclusions mended;
};
