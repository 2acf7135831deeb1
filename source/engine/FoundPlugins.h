#pragma once

#include "PluginCache.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

/**
    What a scan found: moves each load's descriptions into the cache and counts the new ones. A
    known plugin whose files changed since it was described is scanned again, and its load then
    replaces what the cache said of it, also with nothing; it counts only for the descriptions it
    gained.

    Threads: message thread.
*/
class FoundPlugins final
{
public:
    /** Adds to `cache`, which must outlive this. */
    explicit FoundPlugins (PluginCache& cache);

    /** Starts a scan: nothing found, nothing changed. */
    void clear();

    /** These known plugins of the format being listed changed since they were described: their
        next load replaces their descriptions. Those of the format before are forgotten.
    */
    void setChanged (const juce::StringArray& identifiers);

    /** Still to be loaded because it changed. */
    bool isChanged (const juce::String& identifier) const { return changed.count (identifier) != 0; }

    struct Taken
    {
        /** The plugin gave descriptions that are now in the cache. */
        bool described = false;
        /** The cache changed and waits for a save. */
        bool cacheChanged = false;
    };

    /** Moves what the load of `identifier` found into the cache. */
    Taken take (const juce::String& identifier, const std::vector<juce::PluginDescription>& found);

    /** The plugin was excluded after it was found: what it added no longer counts. */
    void takeBack (const juce::String& identifier);

    /** Descriptions found in this scan that the cache did not hold. */
    int getNewCount() const { return newCount; }

    /** Known plugins scanned again in this scan because they changed. */
    int getChangedCount() const { return changedCount; }

private:
    PluginCache& cache;
    int newCount = 0;
    /** What newCount counts, by file. */
    std::unordered_map<juce::String, int> newByFile;
    int changedCount = 0;
    /** The current format's changed plugins still to load. */
    std::unordered_set<juce::String> changed;
};
