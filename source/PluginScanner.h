#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "CandidateListing.h"
#include "ExcludeList.h"
#include "HostFolderLock.h"
#include "PluginCache.h"
#include "ScanHelper.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** Registers the plugin formats this program scans, in the order they are scanned:
    Audio Units (macOS only), VST, then VST3.
*/
void addDefaultFormatsToManager (juce::AudioPluginFormatManager& manager);

//==============================================================================
/**
    The scan engine: finds the plugins in a list of folders and keeps the three files of the
    host data folder: the plugin cache the host reads, the exclude list and the loading marker.

    Threads: everything here is called on the message thread, and the callbacks are called there,
    synchronously, in the middle of the scanner's own operations, so never delete the scanner from
    inside one of them. The only other threads are the worker steps, one plugin each, and the
    listing of each format's folders, which a stop or the scanner's destruction cancels.

    Helper process: no plugin's code runs in this process. Each worker step hands its load to the
    helper (ScanHelper), which a crash or a hang takes down instead; a crash is reported as such
    and the scan goes on. Only when the helper program is missing or cannot start do plugins load
    in this process, as the log says at the start of the scan.

    Blame: a crash is held against the plugin whose code crashed, which the helper names when it
    can: a plugin whose thread crashed after its load returned is excluded, and the plugin that
    was loading is loaded again. When the helper cannot tell, the plugin that was loading is
    loaded once more, first and alone in a fresh helper, and excluded only if it crashes again.
    A helper ended by a signal from outside (SIGTERM and the like) is nobody's fault: the load
    starts again, with the whole 15 s, up to three times, and nothing is excluded.

    Timeouts: a 10 ms timer watches the running step; a step that ends wakes the message thread
    at once, and its result is taken then. A step that has run for more than 15000 ms is given
    up, its helper killed and its plugin excluded, unless the plugin's path names a WaveShell,
    which may take as long as it needs; the scan then goes on with the next plugin. A stop kills
    the helper too, as does destroying the scanner.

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
    that was loading when the last scan ended (the loading marker names it) is loaded first in its
    format rather than excluded, since with the helper no plugin can end this program: only when
    two scans in a row ended while it loaded is it excluded. See PluginFiles for what "changed"
    means.

    Lifetime: a worker may still be running when this object is destroyed. The format manager
    and the known-plugin list are therefore shared with every worker, and each worker's directory
    scanner keeps both alive, so nothing it uses is destroyed under it.
*/
class PluginScanner final : private juce::Timer
{
public:
    /** Registers the default formats; starts nothing. */
    PluginScanner();

    /** Stops the timer, kills the helper, waits at most 2 seconds for a running worker step to
        return (once its helper is killed that takes milliseconds); while its scan still holds the
        host data folder, saves the plugins found since the last save and deletes the loading
        marker. Logs nothing and calls no callback.
    */
    ~PluginScanner() override;

    /** Progress of the current format (0 to 1) and the name of the plugin just examined. */
    std::function<void (float, const juce::String&)> onProgress;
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
        this scanner starts, not even one a step launched just before asks for. Ignored when idle.
    */
    void stopScan();

    /** Descriptions of plugins found in this scan that the cache did not hold: a plugin scanned
        again because it changed counts only for the descriptions it gained.
    */
    int getNewPluginCount() const;

    /** How many writes to the host data folder failed in this scan; each one was logged. */
    int getFailedWriteCount() const { return failedWriteCount; }

    /** The formats' default plugin folders that serve every user of the machine. */
    static juce::StringArray getDefaultSearchPaths();

    /** The record through which one worker step hands its result to the message thread. */
    struct ScanState
    {
        /** False while a step runs; the worker stores true as its very last action. */
        std::atomic<bool> finished { true };
        /** Guards the fields below. */
        std::mutex lock;
        bool hasMoreFiles = false;
        juce::String pluginName;
        /** The identifier the step is loading or loaded, written as its load begins. */
        juce::String identifier;
        /** The helper crashed while loading it, and how. */
        bool crashed = false;
        ScanHelper::Crash crash;
        /** The signals from outside that ended the helper while it loaded, one per end. */
        std::vector<int> outsideEnds;
        /** How many times the load started afresh after such an end: the watchdog restarts its
            clock when this changes. Read without the lock.
        */
        std::atomic<int> loadStarts { 0 };
    };

    /** A load is tried this many times when signals from outside keep ending the helper. */
    static constexpr int maxLoadsEndedFromOutside = 3;

    //==============================================================================
    // The three files of the host data folder.
    static constexpr const char* pluginCacheFileName = "scannedplugins.xml";
    static constexpr const char* excludeListFileName = "Plugin-Exclude-List.txt";
    static constexpr const char* loadingMarkerFileName = "PluginScanner-Loading.txt";

    /** The folder of the scanner's three files; neither checked nor created here. */
    static juce::File getZQHostDirectory();

private:
    friend struct PluginScannerTestAccess;

    // The host data folder and its files. These use no scanner state and touch only the disk.

    /** One of the three files, addressed afresh from the host data folder. */
    static juce::File hostFile (const char* name);

    /** Deletes the loading marker; a missing marker is no error. */
    static void clearPluginLoading();

    /** The loading marker's last non-blank line, trimmed, or an empty string. */
    static juce::String readLastDeadMansPedalEntry();

    // The scan itself, all on the message thread: one format after the other, one worker step at
    // a time, each step watched by the 10 ms timer.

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

    /** Reports what the listing passed over, filters the candidates and sets up the format's
        directory scanner, whose first step the next tick launches.
    */
    void listingFinished (const std::shared_ptr<ListingJob>& job);

    /** Ends a listing in progress; its result is never taken. */
    void cancelListing();

    /** Starts a detached worker thread that examines the next entry of the directory scanner. */
    void launchScanStep();

    /** Takes a finished step's result and starts the format's next step at once, or at the end
        of a format reports its failures and moves on to the next format.
    */
    void takeStepResult();

    /** Gives up a step that hung, kills its helper, excludes its plugin and restarts the format
        without it.
    */
    void handleScanTimeout();

    // What changed on disk since the cache and the exclude list were written.

    /** Turns the loading marker an ended scan left into a plugin to load first, or into an
        exclusion when it needs one; deletes the marker.
    */
    void handleLeftoverMarker();

    /** Writes the exclude list's trial comment for trialEntry, or none when it is empty. */
    void recordTrial();

    /** The plugin being tried again has been loaded, whatever came of it. */
    void endTrial (const juce::String& identifier);

    /** Removes from the cache the current format's plugins whose files are gone from a search path
        that exists. Audio Units ask the format whether they still exist.
    */
    using ListedPaths = std::unordered_map<juce::String, size_t>;
    juce::StringArray removeGonePlugins (juce::AudioPluginFormat& format, const ListedPaths& listed);

    /** Takes back the exclusions of listed plugins whose files changed since they were excluded. */
    juce::StringArray forgiveChangedExclusions (const PluginCandidates& candidates, const ListedPaths& listed);

    /** Marks the listed known plugins whose files changed since they were described. */
    juce::StringArray findChangedPlugins (juce::AudioPluginFormat& format, const PluginCandidates& candidates);

    /** Reports a step whose helper crashed and restarts the format. Excludes the plugin whose code
        crashed: an earlier one, whose leftover thread it was, when the helper named it; else the
        one loading, once it has crashed a fresh helper a second time.
    */
    void handleStepCrash (const juce::String& identifier, const ScanHelper::Crash& crash);

    /** Excludes a plugin a thread of which crashed after its load returned, unless it is already. */
    void blameEarlierPlugin (const juce::String& culprit);

    /** Blames the plugins whose threads crashed helpers between two loads. */
    void blameCrashesBetweenLoads();

    /** "Terminated", "Segmentation fault", or "exit" for 0. */
    static juce::String describeSignal (int signalNumber);

    /** Gives the current format a new directory scanner over what is left to examine, or moves on
        to the next format when there is none.
    */
    void restartFormat (bool afterCrash);

    /** Posted by a worker as it ends: takes its result now rather than on the next tick. */
    void stepFinished (std::uint64_t number);

    /** No worker step of this scanner is still running. */
    bool stepsHaveReturned() const;

    /** After a stop: deletes the loading marker and lets the host data folder go once every step
        has returned, or keeps the timer running to try again.
    */
    void releaseStoppedScan();

    /** Logs once that plugins load in this process, and why. */
    void reportHelperFailure();

    /** Loads through a helper started from this file from now on. */
    void useHelper (const juce::File& helperExecutable);

    /** One tick of the watchdog: a stop, a launch, a result (and the next launch), or the timing
        of a running step. After a stop it waits for the stopped step's thread to return.
    */
    void timerCallback() override;

    struct PendingList
    {
        juce::StringArray entries;
        int excludedCount = 0;
        int skippedCount = 0;
    };

    /** The current format's candidates without excluded, already known and given-up ones. */
    PendingList listPendingEntries (juce::AudioPluginFormat& format) const;

    juce::FileSearchPath makeSearchPath() const;

    /** Passes a line on, or holds it back while plugins found wait for the next save. */
    void log (const juce::String& line);

    /** Logs a write to the host data folder that failed, and counts it. */
    void reportWriteFailure (const juce::String& line);

    /** A directory scanner that examines these entries of one of this scanner's formats and
        writes the loading marker. It also keeps the format manager and the known-plugin list
        alive, so a worker holding it may outlive this object.
    */
    std::shared_ptr<juce::PluginDirectoryScanner> makeDirectoryScanner (juce::AudioPluginFormat& format,
                                                                        const juce::StringArray& entries);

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
    /** Adds an entry of the file to the in-memory list. */
    void noteExclusion (const ExcludeList::Entry& entry);
    bool isPluginExcluded (const juce::String& identifier) const;

    // The plugin cache
    void loadPluginCache();
    void savePluginCache();

    struct TakenDescriptions
    {
        /** The step's plugin gave descriptions that are now in the cache. */
        bool described = false;
        /** The cache changed and waits for a save. */
        bool cacheChanged = false;
    };

    /** Moves what the step that loaded `identifier` added to the known-plugin list into the
        cache, and empties the list for the next step. A plugin scanned again because it changed
        has its descriptions replaced.
    */
    TakenDescriptions takeNewDescriptions (const juce::String& identifier);

    /** Saves the cache when plugins found wait for it and the pause after the last save is over. */
    void saveCacheIfDue();

    /** Saves the cache, then passes on the lines held back until this save. */
    void saveCacheAndReleaseLog();

    std::shared_ptr<juce::AudioPluginFormatManager> formatManager;
    /** What the host data folder's cache holds, with what this scan found. */
    PluginCache cache;
    /** Where the directory scanner puts what a step finds; emptied into the cache after each step,
        since the list compares every description it is given with all those it holds.
    */
    std::shared_ptr<juce::KnownPluginList> knownPlugins;
    juce::StringArray excludeList;
    std::shared_ptr<juce::PluginDirectoryScanner> directoryScanner;
    /** Everything the current format found under the search paths, listed once per format. */
    juce::StringArray formatCandidates;
    /** The current format's listing while it runs. */
    std::shared_ptr<ListingJob> listing;
    bool isScanning = false;
    bool stopRequested = false;
    int currentFormatIndex = 0;
    int failedCount = 0;
    int failedWriteCount = 0;
    int initialPluginCount = 0;
    int newPluginCount = 0;
    /** What newPluginCount counts, by file: a plugin excluded after it was found is taken off. */
    std::unordered_map<juce::String, int> newPluginsByFile;
    int changedPluginCount = 0;
    /** The current format's known plugins that changed since they were described, still to load. */
    std::unordered_set<juce::String> changedEntries;
    /** A plugin that was loading when the last scan ended, loaded first in its format. */
    juce::String trialEntry;
    /** A plugin whose load a crash cut short, loaded first when the format restarts. */
    juce::String retryEntry;
    /** Plugins that crashed the helper once without the helper telling whose code crashed. */
    std::unordered_set<juce::String> crashedWithoutCulprit;
    /** The plugins the exclude list said were being tried again when this scan started. */
    juce::StringArray previousTrials;
    juce::StringArray scanPaths;
    std::shared_ptr<ScanState> scanState;
    bool stepRunning = false;
    /** Numbers the worker steps, so that a wake-up names its own. */
    std::uint64_t stepsLaunched = 0;
    std::int64_t stepStartTime = 0;
    /** The running step's loadStarts when its clock last started. */
    int stepLoadStarts = 0;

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

    /** Upper-cased exclude-list entries, for look-ups that ignore case as equalsIgnoreCase does. */
    std::unordered_set<juce::String> excludedKeys;
    /** The records of the entries that have one, by upper-cased entry. */
    std::unordered_map<juce::String, ExcludeList::Entry> exclusionRecords;
    /** Entries that hung or crashed in this scan; a restarted format never hands them out again,
        even when they could not be excluded.
    */
    std::unordered_set<juce::String> givenUpEntries;
    /** Held from the start of a scan to its end, so that no other scan uses the folder meanwhile. */
    std::unique_ptr<HostFolderLock> hostFolderLock;
    /** Loads plugins for the workers; shared with the known-plugin list's custom scanner. */
    std::shared_ptr<ScanHelper> helper;
    /** A step given up after a hang, whose thread returns now that its helper was killed; the
        format restarts once it has, so that the loading marker is never rewritten from an older
        copy and no worker reads the list's blacklist while it changes.
    */
    std::shared_ptr<ScanState> abandonedStep;

    // Tests replace these to set the clock, to hold up a listing, to refuse a thread and to space
    // the saves; nothing else changes them.
    juce::uint32 (*readMillisecondCounter)() = juce::Time::getMillisecondCounter;
    PluginCandidates (*listCandidates) (juce::AudioPluginFormat&, const juce::FileSearchPath&, const std::atomic<bool>&) = listPluginCandidates;
    void (*startDetachedThread) (std::function<void()>&& work) = startThread;
    /** The pause after a save, in multiples of that save's duration. */
    double savePauseInSaves = 39.0;

    static void startThread (std::function<void()>&& work);

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScanner)
    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
