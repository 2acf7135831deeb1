#pragma once

#include "CacheWriter.h"
#include "Exclusions.h"
#include "FormatList.h"
#include "FormatListing.h"
#include "FoundPlugins.h"
#include "HostFolderLock.h"
#include "LeftoverTrials.h"
#include "ParallelLoader.h"
#include "PluginCache.h"
#include "PluginFormats.h"
#include "ResultHandler.h"
#include "ScanActivity.h"
#include "ScanEnvironment.h"
#include "ScanLog.h"
#include "ScopedAppNapDisabler.h"
#include "SearchPaths.h"

#include <functional>
#include <memory>

//==============================================================================
/**
    The scan engine: finds the plugins in a list of folders and keeps the three files of the
    host data folder: the plugin cache the host reads, the exclude list and the loading marker.
    It keeps the scan's order of business (formats, listing, loads, results, end) and leaves each
    job to a part of its own:

    - FormatListing lists a format's candidates; FormatList makes the list to load from them, with
      what changed on disk since the last scan (DiskChanges);
    - ParallelLoader loads the plugins, several at once, each in a helper process of its own,
      which a crash or a hang takes down instead, and hands the results back in the order of the
      list, so that a scan gives the same log and files whatever the number of loads at once; only
      when the helper program is missing or cannot start do plugins load in this process, one at
      a time, as the log says; LoadTimeLimit ends a load past the time limit, counted in its own time;
    - ResultHandler reports each result, and excludes what failed, hung or crashed (Blame says
      whom a crash is held against) into Exclusions; LeftoverTrials tries again first what a scan
      that ended left loading;
    - FoundPlugins moves what loads found into the cache, CacheWriter saves it, spaced out, and
      ScanLog holds back the lines that name plugins not yet on disk; LogText holds every line.

    Threads: everything here is called on the message thread, and the callbacks are called there,
    synchronously, in the middle of the scanner's own operations, so never delete the scanner from
    inside one of them. The only other threads are the loads, one plugin each, and the listing of
    each format's folders, which a stop or the scanner's destruction cancels.

    Order: a 10 ms timer watches the loads, and a load that ends wakes the message thread at once.
    Every crash report the helpers sent, busy or idle, is acted on before the next result is
    taken, so a plugin blamed while its own result waited for its turn is never reported nor
    cached. A stop kills every helper, as does destroying the scanner; a helper of another version
    of the program ends the scan before anything is loaded.

    Lifetime: a load may still be running when this object is destroyed; it keeps the format
    manager alive, so nothing it uses is destroyed under it.
*/
class PluginScanner final : private juce::Timer
{
public:
    /** What a scanner is made with: the program takes the defaults; tests give a missing helper,
        a listing that waits, a clock of their own, threads that do not start, or other pauses.
    */
    struct Setup
    {
        Setup();

        juce::File helperExecutable;
        FormatListing::ListFunction listCandidates = listPluginCandidates;
        ScanEnvironment environment;
        /** The pause after a cache save, in multiples of that save's duration (see CacheWriter). */
        double savePauseInSaves = 39.0;
        /** The system's loader's cache of its libraries, which installing a package rewrites: its
            change may mend an exclusion for a missing library (see DiskChanges).
        */
        juce::File systemLibraries { "/etc/ld.so.cache" };
    };

    /** Registers the default formats; starts nothing. */
    explicit PluginScanner (Setup setup = {});

    /** Stops the timer, kills the helpers, waits at most 2 seconds for the running loads to
        return (once their helpers are killed that takes milliseconds); while its scan still holds
        the host data folder, saves the plugins found since the last save and deletes the loading
        marker. Logs nothing and calls no callback.
    */
    ~PluginScanner() override;

    /** Progress of the current format (0 to 1), and the name of the plugin whose result was taken. */
    std::function<void (float, const juce::String&)> onProgress;

    using Activity = ScanActivity;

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
    int getJobs() const { return loader.getJobs(); }

    /** Descriptions of plugins found in this scan that the cache did not hold: a plugin scanned
        again because it changed counts only for the descriptions it gained.
    */
    int getNewPluginCount() const { return found.getNewCount(); }

    /** How many writes to the host data folder failed in this scan. Each one was logged, but for
        the loading marker's, which one line reports for the whole scan.
    */
    int getFailedWriteCount() const { return log.getFailedWriteCount(); }

    /** The scan that ended was stopped (stopScan), not run to its end. */
    bool wasStopped() const { return stopRequested; }

    /** The scan ended because the helper program on disk belongs to another version of the
        program (an upgrade while it ran), so the program must be restarted...
    */
    bool endedForHelperOfOtherVersion() const { return helperOfOtherVersion; }

    /** ...after it had taken the results of some plugins, which it kept: it stopped with them, as
        a stop does, rather than before loading anything.
    */
    bool scannedBeforeTheHelperOfOtherVersion() const { return helperOfOtherVersion && resultsTaken > 0; }

    /** Every load started has returned; after a stop, a load in this process may still run. */
    bool haveLoadsReturned() const { return loader.haveLoadsReturned(); }

    /** What the cache saves of this scanner cost, for measuring. */
    CacheWriter::SaveTotals getCacheSaveTotals() const { return cacheWriter.getTotals(); }

    /** The formats' default plugin folders (see SearchPaths::getDefaults). */
    static juce::StringArray getDefaultSearchPaths() { return SearchPaths::getDefaults(); }

private:
    friend struct PluginScannerTestAccess;

    /** Prepares the format at currentFormatIndex, or retires the helpers when none is left. */
    void scanNextFormat();

    /** Blames what the retired helpers said, saves, and logs the summary. */
    void finishScan();

    /** The summary's count of the cache: what the file holds, and what it lacks after a failed save. */
    void logWhatTheCacheFileHolds();

    /** Hands the list made from the format's listing to the loader. */
    void listingFinished (const PluginCandidates& candidates);

    /** Gives the loader what is left of the format's list after a crash or a time-out; loads of
        plugins still to come go on.
    */
    void handOutRemaining (const juce::String& logLine, const juce::String& loadFirst);

    /** Takes the results that are there, in the list's order; at the format's end, goes on. */
    void takeResults();

    /** Blames the plugins that the helpers' crash reports named, busy or idle, so far. */
    void blameReportedCrashes();

    /** Tells onActivity what the scan does now, when that changed since the last report. */
    void reportActivity();

    /** Ends every load, keeps what finished loading but for blamed plugins, saves, logs the line
        made of the new plugins' count and reports the end.
    */
    void endStoppedScan (const std::function<juce::String (int newPlugins)>& lastLine);

    /** After a stop: deletes the loading marker and lets the host data folder go once every load
        has returned, or keeps the timer running to try again.
    */
    void releaseStoppedScan();

    /** A stop, or the loads' results and time limits; after a stop, the stopped loads' return. */
    void timerCallback() override;

    /** Called after each call to the loader that may start or collect a load. */
    void reportMarkerWriteFailures();
    /** Logs once that plugins load in this process, and why. */
    void reportHelperFailure();

    std::shared_ptr<juce::AudioPluginFormatManager> formatManager;
    /** What the host data folder's cache holds, with what this scan found. */
    PluginCache cache;
    CacheWriter cacheWriter;
    ScanLog log;
    FoundPlugins found;
    Exclusions exclusions;
    LeftoverTrials trials;
    ResultHandler results;
    FormatList formatList;
    FormatListing listing;
    /** Loads the plugins; its helpers serve every format. */
    ParallelLoader loader;
    /** Held from the start of a scan to its end, so that no other scan uses the folder meanwhile. */
    std::unique_ptr<HostFolderLock> hostFolderLock;
    /** Held as long as the folder is: App Nap would slow the timer that drives the scan. */
    std::unique_ptr<ScopedAppNapDisabler> appNapDisabler;

    juce::StringArray scanPaths;
    /** The current format's listing is done: the loader has its list. */
    bool loadingFormat = false;
    /** Every format is done: the scan waits for its retired helpers, then ends (finishScan). */
    bool endingHelpers = false;
    bool isScanning = false;
    bool stopRequested = false;
    int currentFormatIndex = 0;
    bool helperOfOtherVersion = false;
    /** The results taken in this scan, of any format. */
    int resultsTaken = 0;
    /** What onActivity was told last in this scan. */
    Activity reportedActivity;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScanner)
    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
