#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "CandidateListing.h"
#include "ExcludeList.h"
#include "HostDataFolder.h"
#include "HostFolderLock.h"
#include "ParallelLoader.h"
#include "PluginCache.h"
#include "PluginFormats.h"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

//==============================================================================
/**
    The scan engine: finds the plugins in a list of folders and keeps the three files of the
    host data folder: the plugin cache the host reads, the exclude list and the loading marker.

    Threads: everything here is called on the message thread, and the callbacks are called there,
    synchronously, in the middle of the scanner's own operations, so never delete the scanner from
    inside one of them. The only other threads are the loads, one plugin each, and the listing of
    each format's folders, which a stop or the scanner's destruction cancels.

    Loads: the scanner keeps the scan's order of business (formats, filters, exclusions, log,
    saves); the ParallelLoader loads the plugins, several at once, each in a helper process of its
    own, which a crash or a hang takes down instead, and hands the results back in the order of
    the list. So a scan gives the same log, cache and exclude list whatever the number of loads at
    once. Only when the helper program is missing or cannot start do plugins load in this
    process, one at a time, as the log says at the start of the scan.

    Blame: a crash is held against the plugin whose code crashed, which the helper names when it
    can: a plugin whose thread crashed after its load returned is excluded, and the plugin that
    was loading is loaded again. When the helper cannot tell, the plugin that was loading is
    loaded once more, first and alone in a fresh helper, and excluded only if it crashes again.
    A helper ended by a signal from outside (SIGTERM and the like) is nobody's fault: the load
    starts again, with the whole 15 s, up to three times, and nothing is excluded. Every crash
    report the helpers sent, busy or idle, is acted on before the next result is taken, so a
    plugin blamed while its own result waited for its turn is never reported nor cached.

    Timeouts: a 10 ms timer watches the loads; a load that ends wakes the message thread at once,
    and its result is taken then. A load that has used more than 15000 ms of its own time (see
    LoadTimeLimit) is given up, its helper killed and its plugin excluded, unless the plugin's
    path names a WaveShell, which may take as long as it needs; the scan then goes on with the
    next plugin. A stop kills every helper, as does destroying the scanner. A helper of another
    version of the program ends the scan before anything is loaded.

    Cache saves: the cache is rewritten whole, so a save costs in proportion to the plugins known.
    A save after each plugin found would make a first scan of N plugins write N times and spend
    time in N-squared; instead a plugin found within a short pause after the last save waits for
    the next one, the pause being 39 times as long as that save took, so that saving takes at most
    a fortieth of the scan's time. Until the save, the plugin's "Scanned: " line and every line
    after it are held back, so that a plugin named in that line is always in the cache on disk,
    and the lines keep their order. A stop, the end of the scan and the scanner's destruction save
    what is held.

    Keeping to the disk: a known plugin whose files changed since it was described is loaded again
    and its descriptions replaced; one whose file is gone from a search path that exists leaves the
    cache; an excluded plugin whose files changed since its exclusion is tried once more. A plugin
    that was loading when the last scan ended (the loading marker names each such plugin) is
    loaded first in its format rather than excluded, since with the helper no plugin can end this
    program: only when two scans in a row ended while it loaded is it excluded. See PluginFiles
    for what "changed" means.

    Lifetime: a load may still be running when this object is destroyed; it keeps the format
    manager alive, so nothing it uses is destroyed under it.
*/
class PluginScanner final : private juce::Timer
{
public:
    /** Registers the default formats; starts nothing. */
    PluginScanner();

    /** Stops the timer, kills the helpers, waits at most 2 seconds for the running loads to
        return (once their helpers are killed that takes milliseconds); while its scan still holds
        the host data folder, saves the plugins found since the last save and deletes the loading
        marker. Logs nothing and calls no callback.
    */
    ~PluginScanner() override;

    /** Progress of the current format (0 to 1), as results are taken, and the name of the plugin
        whose result was just taken.
    */
    std::function<void (float, const juce::String&)> onProgress;

    /** What the scan is doing now: the folders of a format being listed, or its plugins loading. */
    struct Activity
    {
        juce::String formatName;
        /** Its folders are being listed; no plugin of it loads yet. */
        bool listing = false;
        /** The plugin loading longest, and how many load beside it; none between two loads. */
        ParallelLoader::InProgress loading;

        /** "Scanning: " and the plugin loading longest, with how many more load beside it;
            "Looking for VST3 plugins..." while a listing runs; "Scanning VST3 plugins..." when
            none loads. A path that would make the text longer than maxLength characters keeps
            its end, which names the plugin.
        */
        juce::String describe (int maxLength = std::numeric_limits<int>::max()) const;

        bool operator== (const Activity& other) const
        {
            return formatName == other.formatName && listing == other.listing && loading == other.loading;
        }
    };

    /** Called when what the scan is doing changes: as a format's listing starts, and whenever the
        plugin loading longest or the number of loads beside it changes.
    */
    std::function<void (const Activity&)> onActivity;
    /** One log line, without time stamp or line break. */
    std::function<void (const juce::String&)> onLog;
    /** Called once at the end of a scan that ran out or was stopped: new plugins, failures. */
    std::function<void (int, int)> onFinished;

    /** Reads what earlier runs left in the host data folder, turns a crash of the previous run
        into an exclusion, logs a header and starts scanning the given folders, format after
        format. The scan goes on in timer ticks; onFinished reports its end. A scanner serves one
        scan: make a new one for the next.

        Only one scan at a time uses a host data folder, in this process or another: while
        another holds it, this logs so, touches nothing and returns false, and onFinished is
        never called. Also false, and ignored, while this scanner's own scan runs.
    */
    bool startScan (const juce::StringArray& searchPaths);

    /** Asks the running scan to stop; the next timer tick ends it, and from then on no load of
        this scanner starts. Ignored when idle.
    */
    void stopScan();

    /** How many plugins load at once in the scans started from now on, 1 to
        ParallelLoader::maxJobs; by default ParallelLoader::getDefaultJobs(). One is one at a time.
    */
    void setJobs (int jobs);
    int getJobs() const;

    /** Descriptions of plugins found in this scan that the cache did not hold: a plugin scanned
        again because it changed counts only for the descriptions it gained.
    */
    int getNewPluginCount() const;

    /** How many writes to the host data folder failed in this scan. Each one was logged, but for
        the loading marker's, which one line reports for the whole scan.
    */
    int getFailedWriteCount() const { return failedWriteCount; }

    /** The scan that ended was stopped (stopScan), not run to its end. */
    bool wasStopped() const { return stopRequested; }

    /** The scan ended before loading anything because the helper program on disk belongs to
        another version of the program (an upgrade while the program ran): it must be restarted.
    */
    bool endedForHelperOfOtherVersion() const { return helperOfOtherVersion; }

    /** The formats' default plugin folders that serve every user of the machine. */
    static juce::StringArray getDefaultSearchPaths();

private:
    friend struct PluginScannerTestAccess;

    // The host data folder and its files. These use no scanner state and touch only the disk.

    /** Deletes the loading marker; a missing marker is no error. */
    static void clearPluginLoading();

    // The scan itself, all on the message thread: one format after the other, its plugins loaded
    // by the loader and their results taken in the order of the format's list.

    /** Prepares the format at currentFormatIndex, or ends the scan when none is left. */
    void scanNextFormat();

    /** A format's candidates, listed on a thread of their own: a large tree must not hold up
        the window, and a stop must be able to end the listing.
    */
    struct ListingJob
    {
        /** Set by a stop or the scanner's destruction; the listing then returns early. */
        std::atomic<bool> cancelled { false };
        /** Written by the listing thread before it posts listingFinished. */
        PluginCandidates candidates;
    };

    /** Lists the format's candidates on a thread of its own; listingFinished takes them. */
    void startListing (juce::AudioPluginFormat& format);

    /** Reports what the listing passed over, filters the candidates and hands the format's list
        to the loader.
    */
    void listingFinished (const std::shared_ptr<ListingJob>& job);

    /** Ends a listing in progress; its result is never taken. */
    void cancelListing();

    /** Takes the results that are there, in the list's order, and at the end of a format reports
        its failures and moves on to the next format.
    */
    void takeResults();

    /** Reports one plugin's result. */
    void takeResult (ParallelLoader::Result& result);

    /** Moves on to the next format. */
    void endFormat();

    /** Tells onActivity what the scan does now, when that changed since the last report. */
    void reportActivity();

    /** Excludes a plugin that took too long to load and restarts the format without it. */
    void handleScanTimeout (const juce::String& identifier);

    // What changed on disk since the cache and the exclude list were written.

    /** Turns each plugin the loading marker of an ended scan names into a plugin to load first,
        or into an exclusion when it needs one; deletes the marker.
    */
    void handleLeftoverMarker();

    /** Writes the exclude list's trial comment for the trial entries, or none when there is none. */
    void recordTrial();

    /** The plugin being tried again has been loaded, whatever came of it. */
    void endTrial (const juce::String& identifier);

    /** The current format's known plugins that the listing did not find, each file once. */
    struct MissingPlugins
    {
        /** Removed from the cache: gone from a folder that is there. */
        juce::StringArray gone;
        /** Kept: under a search path that exists, but out of reach (see PluginPresence). */
        juce::StringArray unreachable;
    };

    /** Removes from the cache the current format's plugins whose files are gone from a search path
        that exists, and keeps those whose files could not be reached. Audio Units ask the format
        whether they still exist.
    */
    using ListedPaths = std::unordered_map<juce::String, size_t>;
    MissingPlugins removeGonePlugins (juce::AudioPluginFormat& format, const ListedPaths& listed);

    /** Takes back the exclusions of listed plugins whose files changed since they were excluded. */
    juce::StringArray forgiveChangedExclusions (const PluginCandidates& candidates, const ListedPaths& listed);

    /** Marks the listed known plugins whose files changed since they were described. */
    juce::StringArray findChangedPlugins (juce::AudioPluginFormat& format, const PluginCandidates& candidates);

    /** Reports a load whose helper crashed and restarts the format. Excludes the plugin whose code
        crashed: an earlier one, whose leftover thread it was, when the helper named it; else the
        one loading, once it has crashed a fresh helper a second time.
    */
    void handleStepCrash (const juce::String& identifier, const ScanHelper::Crash& crash);

    /** Excludes a plugin a thread of which crashed after its load returned, unless it is already. */
    void blameEarlierPlugin (const juce::String& culprit);

    /** Blames the plugins that the helpers' crash reports named, busy or idle, so far: before a
        plugin is reported, what is known against it is acted on.
    */
    void blameReportedCrashes();

    /** Ends a stopped scan: blames what is known, ends every load, keeps what finished loading
        but for blamed plugins, saves, logs the line made of the new plugins' count and reports the
        end.
    */
    void endStoppedScan (const std::function<juce::String (int newPlugins)>& lastLine);

    /** The helper belongs to another version of the program: says so and ends the scan. */
    void stopForHelperOfOtherVersion (const juce::String& helperVersion);

    /** "Terminated", "Segmentation fault", or "exit" for 0. */
    static juce::String describeSignal (int signalNumber);

    /** Gives the loader the current format's list of what is left to load, or moves on to the
        next format when there is none.
    */
    void restartFormat (bool afterCrash);

    /** After a stop: deletes the loading marker and lets the host data folder go once every load
        has returned, or keeps the timer running to try again.
    */
    void releaseStoppedScan();

    /** Logs once that plugins load in this process, and why. */
    void reportHelperFailure();

    /** Loads through helpers started from this file from now on. */
    void useHelper (const juce::File& helperExecutable);

    /** One tick of the watchdog: a stop, or the loads' results and time limits. After a stop it
        waits for the stopped loads to return.
    */
    void timerCallback() override;

    struct PendingList
    {
        juce::StringArray entries;
        int excludedCount = 0;
        int skippedCount = 0;
    };

    /** The current format's candidates without excluded, already known and given-up ones, in the
        order they load: the listing's last first, after the plugins to try first.
    */
    PendingList listPendingEntries (juce::AudioPluginFormat& format) const;

    juce::FileSearchPath makeSearchPath() const;

    /** The path without "." and ".." segments and repeated or trailing slashes. */
    static juce::String withoutDotSegments (const juce::String& absolutePath);

    /** Passes a line on, or holds it back while plugins found wait for the next save. */
    void log (const juce::String& line);

    /** Logs a write to the host data folder that failed, and counts it. */
    void reportWriteFailure (const juce::String& line);

    /** Counts the loader's failed rewrites of the loading marker, which come at every load's start
        and return; the first of a scan is logged, once. Called after each call to the loader that
        may start or collect a load.
    */
    void reportMarkerWriteFailures();

    // The exclude list
    void loadExcludeList();
    void removeExcludedFromCache();
    /** Adds the entries to the exclude list with one rewrite of its file, each with its record
        (the reason, the time and its file's), then logs for each in turn its prefixed line, when
        there is a prefix, and whether it was added. An entry that is excluded already, or is not
        an absolute path, is passed over. The cache loses what it holds of them.
    */
    void addToExcludeList (const juce::StringArray& identifiers, ExcludeList::Reason reason,
                           const juce::String& linePrefix = {});
    /** Gives an entry excluded in this scan another reason, in memory and in the file. */
    void changeExclusionReason (const juce::String& identifier, ExcludeList::Reason reason);
    /** Adds an entry of the file to the in-memory list. */
    void noteExclusion (const ExcludeList::Entry& entry);
    bool isPluginExcluded (const juce::String& identifier) const;

    // The plugin cache
    void loadPluginCache();
    void savePluginCache();

    struct TakenDescriptions
    {
        /** The plugin gave descriptions that are now in the cache. */
        bool described = false;
        /** The cache changed and waits for a save. */
        bool cacheChanged = false;
    };

    /** Moves what the load of `identifier` found into the cache. A plugin scanned again because
        it changed has its descriptions replaced.
    */
    TakenDescriptions takeNewDescriptions (const juce::String& identifier,
                                           const std::vector<juce::PluginDescription>& found);

    /** Saves the cache when plugins found wait for it and the pause after the last save is over. */
    void saveCacheIfDue();

    /** Saves the cache, then passes on the lines held back until this save. */
    void saveCacheAndReleaseLog();

    std::shared_ptr<juce::AudioPluginFormatManager> formatManager;
    /** What the host data folder's cache holds, with what this scan found. */
    PluginCache cache;
    juce::StringArray excludeList;
    /** Loads the plugins; made with the scanner, its helpers serve every format. */
    std::unique_ptr<ParallelLoader> loader;
    /** The loader has the current format's list: its listing is done. */
    bool loadingFormat = false;
    /** Everything the current format found under the search paths, listed once per format. */
    juce::StringArray formatCandidates;
    /** The current format's listing while it runs. */
    std::shared_ptr<ListingJob> listing;
    bool isScanning = false;
    bool stopRequested = false;
    int currentFormatIndex = 0;
    int failedCount = 0;
    int failedWriteCount = 0;
    bool helperOfOtherVersion = false;
    bool markerWriteFailureLogged = false;
    /** What onActivity was told last in this scan. */
    Activity reportedActivity;
    int initialPluginCount = 0;
    int newPluginCount = 0;
    /** What newPluginCount counts, by file: a plugin excluded after it was found is taken off. */
    std::unordered_map<juce::String, int> newPluginsByFile;
    int changedPluginCount = 0;
    /** The current format's known plugins that changed since they were described, still to load. */
    std::unordered_set<juce::String> changedEntries;
    /** Plugins that were loading when the last scan ended, loaded first in their format. */
    juce::StringArray trialEntries;
    /** A plugin whose load a crash cut short, loaded first when the format restarts. */
    juce::String retryEntry;
    /** Plugins that loaded and yielded nothing in this scan, excluded for it. */
    std::unordered_set<juce::String> failedEntries;
    /** Plugins that crashed the helper once without the helper telling whose code crashed. */
    std::unordered_set<juce::String> crashedWithoutCulprit;
    /** The plugins the exclude list said were being tried again when this scan started. */
    juce::StringArray previousTrials;
    juce::StringArray scanPaths;

    /** Plugins found since the last save are in the cache but not yet on disk. */
    bool cacheNeedsSave = false;
    /** Log lines that wait for the next save. */
    juce::StringArray heldLogLines;
    /** The last save's duration and end, on the high-resolution clock. */
    double lastSaveMs = 0.0, lastSaveEndMs = 0.0;

    /** What the cache saves of this scanner cost, for measuring. */
    struct SaveTotals
    {
        int saves = 0;
        juce::int64 bytes = 0;
        double ms = 0.0;
    };

    SaveTotals saveTotals;

    /** The exclude list's entries as PathCase keys, for look-ups by the file system's case rule. */
    std::unordered_set<juce::String> excludedKeys;
    /** The records of the entries that have one, by the entry's PathCase key. */
    std::unordered_map<juce::String, ExcludeList::Entry> exclusionRecords;
    /** Entries that failed, hung or crashed in this scan; a restarted format never hands them out
        again, even when they could not be excluded.
    */
    std::unordered_set<juce::String> givenUpEntries;
    /** Held from the start of a scan to its end, so that no other scan uses the folder meanwhile. */
    std::unique_ptr<HostFolderLock> hostFolderLock;

    // Tests replace these to hold up a listing, to refuse a thread and to space the saves;
    // nothing else changes them.
    PluginCandidates (*listCandidates) (juce::AudioPluginFormat&, const juce::FileSearchPath&, const std::atomic<bool>&) = listPluginCandidates;
    void (*startDetachedThread) (std::function<void()>&& work) = startThread;
    /** The pause after a save, in multiples of that save's duration. */
    double savePauseInSaves = 39.0;

    static void startThread (std::function<void()>&& work);

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScanner)
    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
