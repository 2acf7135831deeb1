#pragma once

#include "CacheWriter.h"
#include "CandidateListing.h"
#include "Exclusions.h"
#include "FormatListing.h"
#include "FoundPlugins.h"
#include "HostDataFolder.h"
#include "HostFolderLock.h"
#include "LeftoverTrials.h"
#include "ParallelLoader.h"
#include "PluginCache.h"
#include "PluginFormats.h"
#include "ResultHandler.h"
#include "ScanActivity.h"
#include "ScanEnvironment.h"
#include "ScanLog.h"

#include <functional>
#include <memory>

//==============================================================================
/**
    The scan engine: finds the plugins in a list of folders and keeps the three files of the
    host data folder: the plugin cache the host reads, the exclude list and the loading marker.
    It keeps the scan's order of business (formats, filters, exclusions, log, saves) and leaves
    each job to a part of its own:

    - FormatListing lists a format's candidates; DiskChanges tells what changed since last time;
    - ParallelLoader loads the plugins, several at once, each in a helper process of its own,
      which a crash or a hang takes down instead, and hands the results back in the order of the
      list. So a scan gives the same log, cache and exclude list whatever the number of loads at
      once. Only when the helper program is missing or cannot start do plugins load in this
      process, one at a time, as the log says at the start of the scan;
    - Blame decides whom a crash is held against; LoadTimeLimit ends a load that runs over 15 s
      of its own time;
    - Exclusions holds the exclude list and the host maker's own plugins; LeftoverTrials the
      plugins a scan that ended left loading;
    - FoundPlugins moves what loads found into the cache, and CacheWriter saves it, spaced out,
      holding back the lines that name plugins not yet on disk;
    - LogText holds every line logged.

    Threads: everything here is called on the message thread, and the callbacks are called there,
    synchronously, in the middle of the scanner's own operations, so never delete the scanner from
    inside one of them. The only other threads are the loads, one plugin each, and the listing of
    each format's folders, which a stop or the scanner's destruction cancels.

    Blame: every crash report the helpers sent, busy or idle, is acted on before the next result
    is taken, so a plugin blamed while its own result waited for its turn is never reported nor
    cached. A helper ended by a signal from outside (SIGTERM and the like) is nobody's fault: the
    load starts again, with the whole time limit, up to three times, and nothing is excluded.

    Timeouts: a 10 ms timer watches the loads; a load that ends wakes the message thread at once,
    and its result is taken then. A load given up for its time limit has its helper killed and its
    plugin excluded; the scan then goes on with the next plugin. A stop kills every helper, as does
    destroying the scanner. A helper of another version of the program ends the scan before
    anything is loaded.

    Failures: a plugin that failed, hung or crashed is never handed out again in the same scan,
    also when the format's list is handed to the loader anew after a crash or a time-out, and also
    when its exclusion could not be written.

    Keeping to the disk: a known plugin whose files changed since it was described is loaded again
    and its descriptions replaced; one whose file is gone from a search path that exists leaves the
    cache; an excluded plugin whose files changed since its exclusion is tried once more; a plugin
    that was loading when the last scan ended is loaded first in its format (see LeftoverTrials).

    Lifetime: a load may still be running when this object is destroyed; it keeps the format
    manager alive, so nothing it uses is destroyed under it.
*/
class PluginScanner final : private juce::Timer
{
public:
    /** What a scanner is made with. The program takes the defaults; tests give a helper that is
        not there, a listing that waits, a clock of their own, threads that do not start, or saves
        spaced otherwise.
    */
    struct Setup
    {
        Setup();

        juce::File helperExecutable;
        FormatListing::ListFunction listCandidates = listPluginCandidates;
        ScanEnvironment environment;
        /** The pause after a cache save, in multiples of that save's duration (see CacheWriter). */
        double savePauseInSaves = 39.0;
    };

    /** Registers the default formats; starts nothing. */
    explicit PluginScanner (Setup setup = {});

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
    int getJobs() const;

    /** Descriptions of plugins found in this scan that the cache did not hold: a plugin scanned
        again because it changed counts only for the descriptions it gained.
    */
    int getNewPluginCount() const;

    /** How many writes to the host data folder failed in this scan. Each one was logged, but for
        the loading marker's, which one line reports for the whole scan.
    */
    int getFailedWriteCount() const { return log.getFailedWriteCount(); }

    /** The scan that ended was stopped (stopScan), not run to its end. */
    bool wasStopped() const { return stopRequested; }

    /** The scan ended before loading anything because the helper program on disk belongs to
        another version of the program (an upgrade while the program ran): it must be restarted.
    */
    bool endedForHelperOfOtherVersion() const { return helperOfOtherVersion; }

    /** Every load this scanner started has returned; after a stop, a load in this process may
        still run until its plugin returns.
    */
    bool haveLoadsReturned() const;

    /** What the cache saves of this scanner cost, for measuring. */
    CacheWriter::SaveTotals getCacheSaveTotals() const { return cacheWriter.getTotals(); }

    /** The formats' default plugin folders (see SearchPaths::getDefaults). */
    static juce::StringArray getDefaultSearchPaths();

private:
    friend struct PluginScannerTestAccess;

    /** Prepares the format at currentFormatIndex, or ends the scan when none is left. */
    void scanNextFormat();

    /** Reports what the listing passed over and what changed on disk, filters the candidates and
        hands the format's list to the loader.
    */
    void listingFinished (const PluginCandidates& candidates);

    /** The current format's candidates without excluded, already known and given-up ones, in the
        order they load: the listing's last first, after `loadFirst` and the plugins to try first.
    */
    struct PendingList
    {
        juce::StringArray entries;
        int excludedCount = 0;
        int skippedCount = 0;
    };

    PendingList listPendingEntries (juce::AudioPluginFormat& format, const juce::String& loadFirst) const;

    /** Gives the loader the current format's list of what is left to load again, after a crash
        or a time-out. The listing is not walked again, and loads of plugins still to come go on.
    */
    void handOutRemaining (const juce::String& logLine, const juce::String& loadFirst);

    /** Takes the results that are there, in the list's order, and at the end of a format moves
        on to the next one.
    */
    void takeResults();

    /** Blames the plugins that the helpers' crash reports named, busy or idle, so far. */
    void blameReportedCrashes();

    /** Tells onActivity what the scan does now, when that changed since the last report. */
    void reportActivity();

    /** Turns each plugin the loading marker of an ended scan names into a plugin to load first,
        or into an exclusion when it needs one; deletes the marker.
    */
    void handleLeftoverMarker();

    /** Ends a stopped scan: blames what is known, ends every load, keeps what finished loading
        but for blamed plugins, saves, logs the line made of the new plugins' count and reports the
        end.
    */
    void endStoppedScan (const std::function<juce::String (int newPlugins)>& lastLine);

    /** After a stop: deletes the loading marker and lets the host data folder go once every load
        has returned, or keeps the timer running to try again.
    */
    void releaseStoppedScan();

    /** One tick of the watchdog: a stop, or the loads' results and time limits. After a stop it
        waits for the stopped loads to return.
    */
    void timerCallback() override;

    /** Counts the loader's failed rewrites of the loading marker. Called after each call to the
        loader that may start or collect a load.
    */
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
    FormatListing listing;
    /** Loads the plugins; its helpers serve every format. */
    ParallelLoader loader;
    /** Held from the start of a scan to its end, so that no other scan uses the folder meanwhile. */
    std::unique_ptr<HostFolderLock> hostFolderLock;

    juce::StringArray scanPaths;
    /** Everything the current format found under the search paths, listed once per format. */
    juce::StringArray formatCandidates;
    /** The loader has the current format's list: its listing is done. */
    bool loadingFormat = false;
    bool isScanning = false;
    bool stopRequested = false;
    int currentFormatIndex = 0;
    bool helperOfOtherVersion = false;
    /** What onActivity was told last in this scan. */
    Activity reportedActivity;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScanner)
    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
