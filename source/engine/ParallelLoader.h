#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "LoadWatchdog.h"
#include "MarkedLoads.h"
#include "ScanEnvironment.h"
#include "ScanHelper.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PluginLoad;

/**
    Loads a list of one format's plugins, several at once, and hands the results back in the
    order of the list, as if the plugins had loaded one after the other.

    Helpers: each load (PluginLoad) runs on a thread of its own, in a helper process of its own
    (ScanHelper), which loads one plugin at a time and is reused for the next. Up to getJobs()
    loads run at once, none more than maxLoadsAhead places ahead of the next result to be taken,
    so that a slow or hung plugin holds back a bounded number of finished loads. Without a working
    helper (missing, or failing to start before any helper of the scan served) plugins load in this
    process, one at a time; once helpers have served, one that will not start is tried again
    (ScanHelper::startRetryMs) and then only its plugin goes unscanned.

    Time limit (LoadWatchdog): each load has its own LoadTimeLimit from its own start, started
    again when a signal from outside ended its helper and it loads afresh; the one plugin exempt
    (LoadTimeLimit::appliesTo) has none. It counts the plugin's own time, not its neighbours' (see
    LoadTimeLimit). A load over its limit whose answer is already waiting is not timed out: its
    thread takes the answer. Otherwise what its loading thread was doing is read (StuckThread), its
    helper is killed, and its result says it timed out. A load in this process cannot be ended: it
    is left running, and still times out.

    Confirmation in a fresh helper: what a plugin leaves in a helper (a thread, a lock it holds,
    descriptors it leaked) can make the next plugin there fail or hang. So a load that yields
    nothing, or runs over its limit, in a helper that other plugins loaded in before, is tried
    once more in a fresh helper, with the whole time limit, and only the second outcome counts.

    Loading marker (MarkedLoads): the file names every load in progress, in the order they began
    (see LoadingMarker). It is rewritten on the message thread before each load's thread starts
    and after each load has returned, so a process that dies leaves every unfinished load named.

    Threads: everything here is called on the message thread, and onLoadReturned is called there.
    The loads' threads keep their helper and the format manager alive, and may outlive this
    object; destroying it closes every helper, which ends their loads within milliseconds.
*/
class ParallelLoader final
{
public:
    struct Result
    {
        enum class Kind
        {
            loaded,           // the plugin's descriptions, perhaps none
            crashed,          // its helper crashed: see crash
            timedOut,         // it loaded for longer than the time limit
            endedFromOutside, // signals from outside ended its helper maxLoadsEndedFromOutside times
            notLoaded,        // no thread could be started for it
            helperNotStarted, // helpers served before, but none would start for it: see helperError
            otherVersion      // the helper belongs to another version of the program: see otherVersion
        };

        juce::String identifier;
        /** The format's name for the plugin; empty when it was not loaded. */
        juce::String name;
        Kind kind = Kind::loaded;
        std::vector<juce::PluginDescription> descriptions;
        ScanHelper::Crash crash;
        /** The signal of each end from outside, in order; the load started afresh after each. */
        std::vector<int> outsideEnds;
        /** The version the helper named, for otherVersion; empty when it named none. */
        juce::String otherVersion;
        /** Why the helper would not start, for helperNotStarted. */
        juce::String helperError;
        /** For a load that found nothing, crashed or timed out: why, as far as the helper or the
            system could tell, and what the plugin printed meanwhile.
        */
        LoadFailure failure;
    };
    /** A load is tried this many times when signals from outside keep ending its helper. */
    static constexpr int maxLoadsEndedFromOutside = 3;
    /** How far past the next result to be taken loads may start. */
    static constexpr int maxLoadsAhead = 64;
    /** The most loads at once that --jobs accepts. */
    static constexpr int maxJobs = 64;

    /** The number of loads at once when none is asked for: one per core, at most 8. */
    static int getDefaultJobs();

    ParallelLoader (std::shared_ptr<juce::AudioPluginFormatManager> formats, juce::File helperExecutable,
                    juce::File loadingMarker, ScanEnvironment environment = {});

    /** Closes every helper: the loads in progress end, and their results are never taken. */
    ~ParallelLoader();

    /** Called when a load has returned: take its result then rather than at the next poll. */
    std::function<void()> onLoadReturned;

    /** How many plugins load at once from the next list on, 1 to maxJobs. */
    void setJobs (int jobs);
    int getJobs() const { return jobs; }

    /** Checks that the helper program is there and may be run; when not, plugins load here. */
    void checkHelper();

    const juce::File& getHelperExecutable() const { return helperExecutable; }

    /** False once the helper program was found missing or failed to start. */
    bool usesHelper() const { return ! inProcess; }

    /** Why the helper cannot serve, once; then an empty string. */
    juce::String takeHelperFailure();

    /** How many rewrites of the loading marker failed since the last call. */
    int takeFailedMarkerWrites() { return marked.takeFailedWrites(); }

    /** Every crash a helper reported that named the plugin to blame, since the last call, also
        of loads whose results are not taken yet and of helpers that crashed while idle.
    */
    std::vector<ScanHelper::Crash> takeCrashes();

    /** Starts loading a new list, in this order of results. Loads of the old list whose plugin is
        still to come keep running, and their results count for the new list; the rest are ended.
        The plugin `loadFirstAlone`, when it is in the list, is loaded in a fresh helper.
    */
    void setEntries (juce::AudioPluginFormat& format, const juce::StringArray& entries,
                     const juce::String& loadFirstAlone = {});

    /** Drops the list, and ends whatever of it is still loading. */
    void clear();

    /** Starts what may start, times out what has run too long, and takes the next result of the
        list when it is there.
    */
    std::optional<Result> takeNextResult();

    /** Every result of the list has been taken. */
    bool isListDone() const { return nextResult >= (int) identifiers.size(); }

    /** The share of the list whose results were taken, 0 to 1. */
    float getProgress() const;

    /** The loads in progress: the plugin loading longest, and how many load beside it. Loads
        in this process given up after their time limit are not counted.
    */
    struct InProgress
    {
        juce::String longest;
        int others = 0;

        bool operator== (const InProgress& other) const { return longest == other.longest && others == other.others; }
        bool operator!= (const InProgress& other) const { return ! operator== (other); }
    };

    InProgress getLoadsInProgress() const;

    /** The results of loads that returned, but were not taken yet, in list order. */
    std::vector<Result> takeUnreportedResults();

    /** Ends every load in progress and starts none from now on. */
    void close();

    /** Retires the helpers that wait idle (ScanHelper::retire); the next load starts a new one. */
    void retireIdleHelpers();

    /** True once every retired helper has ended: what they said on their way out is then among
        takeCrashes().
    */
    bool haveRetiredHelpersEnded() const;

    /** No load's thread is still running, but for loads in this process given up after their
        time limit, which may never return.
    */
    bool haveLoadsReturned() const;

private:
    void startLoads();
    void start (int index, int slot);
    /** Ends a load in a helper: it returns `killed` at once, or never begins. */
    void cancel (PluginLoad& load);
    void collectReturned();
    void checkTimeouts();
    int findFreeSlot() const;

    std::shared_ptr<juce::AudioPluginFormatManager> formats;
    const juce::File helperExecutable;
    int jobs = 1;
    bool inProcess = false;
    bool closed = false;

    /** One helper per slot; a slot runs one load at a time. */
    std::vector<std::shared_ptr<ScanHelper>> helpers;
    /** Set once any of them has said it is ready (see ScanHelper). */
    std::shared_ptr<std::atomic<bool>> helpersReady = std::make_shared<std::atomic<bool>> (false);
    std::vector<std::shared_ptr<PluginLoad>> running;

    juce::AudioPluginFormat* format = nullptr;
    juce::StringArray identifiers;
    /** The load of each entry of the list, once started. */
    std::vector<std::shared_ptr<PluginLoad>> loads;
    int nextResult = 0;
    juce::String loadAlone;

    /** Loads in this process given up after their time limit, which nothing can end. */
    std::vector<std::shared_ptr<PluginLoad>> abandoned;
    MarkedLoads marked;

    const ScanEnvironment environment;
    LoadWatchdog watchdog;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParallelLoader)
    JUCE_DECLARE_NON_COPYABLE (ParallelLoader)
};
