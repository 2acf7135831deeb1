#pragma once

#include "CacheWriter.h"
#include "Exclusions.h"
#include "FoundPlugins.h"
#include "LeftoverTrials.h"
#include "ParallelLoader.h"
#include "ScanLog.h"

#include <functional>
#include <unordered_set>

/**
    What a scan does with each load's result, and with every plugin that failed: a plugin found is
    moved into the cache and logged "Scanned: "; one that failed, hung or crashed is logged, with
    its cause on a line of its own below where the helper or the system could tell it, excluded
    with that cause (see Blame for whom a crash is held against), counted, and never handed out
    again in this scan, also when its exclusion could not be written; a plugin excluded while the
    cache describes it leaves the cache at once.

    Threads: message thread.
*/
class ResultHandler final
{
public:
    ResultHandler (ScanLog& log, PluginCache& cache, CacheWriter& cacheWriter, FoundPlugins& found,
                   Exclusions& exclusions, LeftoverTrials& trials);

    /** A result was taken that moves the scan on: the plugin's name, as its format gives it. */
    std::function<void (const juce::String& name)> onTaken;

    /** Starts a scan: nothing failed yet. */
    void clear();

    /** What the scan does after a result. */
    struct Next
    {
        enum class Kind
        {
            goOn,
            /** The format's list, less what failed, is handed to the loader again, `loadFirst`
                first and alone; `line` says so.
            */
            handOutRemaining,
            /** The helper belongs to another version of the program: `helperVersion`. */
            stopForHelperOfOtherVersion
        };

        Kind kind = Kind::goOn;
        juce::String line;
        juce::String loadFirst;
        juce::String helperVersion;
    };

    /** Reports one plugin's result. `formatName` is the format it belongs to. */
    Next take (ParallelLoader::Result& result, const juce::String& formatName);

    /** The plugins the loading marker of a scan that ended names, in its order: each is tried
        first or excluded (see LeftoverTrials), and the exclude list's trial comments follow.
    */
    void takeLeftovers (const juce::StringArray& markerEntries, bool loadsInHelper);

    /** Excludes a plugin a thread of which crashed after its load returned, unless it is already. */
    void blameEarlierPlugin (const ScanHelper::Crash& crash);

    /** Adds the plugin to the exclude list, with the cause of its failure, and logs whether it was
        added.
    */
    void exclude (const juce::String& identifier, ExcludeList::Reason reason, const LoadFailure& failure = {});

    /** Removes the excluded plugins from the cache and saves it before saying so. */
    void removeExcludedFromCache();

    /** The plugin has been loaded, whatever came of it: its trial, if it had one, ends. */
    void endTrial (const juce::String& identifier);

    /** It failed, hung or crashed in this scan, or was blamed for a crash. */
    bool isGivenUp (const juce::String& identifier) const { return givenUp.count (identifier) != 0; }

    int getFailedCount() const { return failedCount; }

private:
    Next handleTimeout (const juce::String& identifier, const juce::String& formatName, const LoadFailure& failure);
    Next handleCrash (const juce::String& identifier, const ScanHelper::Crash& crash, const LoadFailure& failure);
    /** The cause's line under a failure's, when there is a cause to tell. */
    void logCause (const LoadFailure& failure);

    ScanLog& log;
    PluginCache& cache;
    CacheWriter& cacheWriter;
    FoundPlugins& found;
    Exclusions& exclusions;
    LeftoverTrials& trials;

    int failedCount = 0;
    /** Entries that failed, hung or crashed in this scan. */
    std::unordered_set<juce::String> givenUp;
    /** Plugins that loaded and yielded nothing in this scan, excluded for it. */
    std::unordered_set<juce::String> failedToLoad;
    /** Plugins that crashed a helper once without the helper telling whose code crashed. */
    std::unordered_set<juce::String> crashedWithoutCulprit;
};
