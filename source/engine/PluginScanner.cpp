#include "PluginScanner.h"

#include "FileReplacer.h"
#include "HelperProtocol.h"
#include "HostDataFolder.h"
#include "LoadingMarker.h"
#include "LogText.h"

#include <chrono>
#include <thread>
#include <utility>

PluginScanner::Setup::Setup()
    : helperExecutable (ScanHelper::findExecutable())
{
}

PluginScanner::PluginScanner (Setup setup)
    : formatManager (std::make_shared<juce::AudioPluginFormatManager>()),
      cacheWriter (cache, setup.savePauseInSaves),
      log (cacheWriter),
      found (cache),
      results (log, cache, cacheWriter, found, exclusions, trials),
      formatList (log, cache, cacheWriter, found, exclusions, trials, results, setup.systemLibraries),
      listing (setup.listCandidates, setup.environment.startThread),
      loader (formatManager, setup.helperExecutable, HostDataFolder::loadingMarkerFile(), setup.environment)
{
    addDefaultFormatsToManager (*formatManager);

    cacheWriter.onLine = [this] (const juce::String& line)
    {
        if (onLog)
            onLog (line);
    };
    cacheWriter.onSaveFailed = [this] { log.writeFailed (LogText::cacheNotWritten()); };
    results.onTaken = [this] (const juce::String& name)
    {
        if (onProgress)
            onProgress (loader.getProgress(), name);
    };
    listing.onFinished = [this] (const PluginCandidates& candidates) { listingFinished (candidates); };
    loader.setJobs (ParallelLoader::getDefaultJobs());
    loader.onLoadReturned = [this]
    {
        if (isScanning)
            timerCallback();
    };
}

PluginScanner::~PluginScanner()
{
    stopTimer();
    listing.cancel();
    loader.close();

    // A bounded wait, for a load in this process: a plugin that hangs must not keep the window
    // from closing.
    for (int attempt = 0; attempt < 20 && ! loader.haveLoadsReturned(); ++attempt)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // A scan that never started, or another process's, owns whatever marker there is.
    if (hostFolderLock != nullptr)
    {
        if (cacheWriter.isSaveWaiting())
            cacheWriter.save();

        HostDataFolder::loadingMarkerFile().deleteFile();
    }

    hostFolderLock.reset();
}

void PluginScanner::setJobs (int jobs)
{
    if (! isScanning)
        loader.setJobs (jobs);
}

void PluginScanner::stopScan()
{
    if (! isScanning)
        return;

    stopRequested = true;
    log.add (LogText::stopRequested());
}

//==============================================================================
void PluginScanner::reportMarkerWriteFailures()
{
    log.markerWritesFailed (loader.takeFailedMarkerWrites());
}

void PluginScanner::reportHelperFailure()
{
    const auto reason = loader.takeHelperFailure();

    if (reason.isNotEmpty())
        log.add (LogText::helperNotAvailable (reason));
}

//==============================================================================
bool PluginScanner::startScan (const juce::StringArray& searchPaths)
{
    if (isScanning)
        return false;

    // Also creates the folder: without it the loading marker could not be written, and a plugin
    // that crashes the very first scan would crash every later one too.
    auto lock = std::make_unique<HostFolderLock> (HostDataFolder::getZQHostDirectory());

    if (lock->isHeldElsewhere())
    {
        log.add (LogText::anotherScanIsUsing (HostDataFolder::getZQHostDirectory()));
        return false;
    }

    hostFolderLock = std::move (lock);
    appNapDisabler = std::make_unique<ScopedAppNapDisabler>();
    scanPaths = SearchPaths::withoutRepeats (searchPaths);

    isScanning = true;
    stopRequested = false;
    loadingFormat = false;
    endingHelpers = false;
    currentFormatIndex = 0;
    helperOfOtherVersion = false;
    resultsTaken = 0;
    log.clear();
    found.clear();
    results.clear();
    reportedActivity = {};

    // Said first, as a user who sees it may rather stop than scan for nothing.
    if (const auto writable = FileReplacer::checkFolderTakesReplacements (HostDataFolder::getZQHostDirectory()); writable.failed())
        log.writeFailed (LogText::hostFolderNotWritable (HostDataFolder::getZQHostDirectory(), writable.getErrorMessage()));

    if (cache.loadFromFile (HostDataFolder::pluginCacheFile()))
        log.add (LogText::loadedCache (cache.size()));

    const auto loaded = exclusions.load();
    log.excludeListLoaded (loaded, exclusions.getEntries().size());
    trials.start (loaded.trials);

    // Whether plugins load in the helper decides what a leftover marker means.
    loader.checkHelper();
    const auto marker = HostDataFolder::loadingMarkerFile();
    results.takeLeftovers (marker.existsAsFile() ? LoadingMarker::read (marker) : juce::StringArray(), loader.usesHelper());
    marker.deleteFile();
    results.removeExcludedFromCache();

    log.add (LogText::scanStarts());
    log.add (LogText::searchPathsHeading());

    for (const auto& path : scanPaths)
        log.add (LogText::searchPath (path));

    log.add (LogText::alreadyKnown (cache.size()));
    reportHelperFailure();

    scanNextFormat();
    return true;
}

void PluginScanner::scanNextFormat()
{
    loadingFormat = false;
    loader.clear();
    reportMarkerWriteFailures();

    if (auto* format = formatManager->getFormat (currentFormatIndex))
    {
        log.add (LogText::scanningFormat (format->getName()));

        juce::FileSearchPath searchPath;

        for (const auto& path : scanPaths)
            searchPath.add (juce::File (path));

        listing.start (formatManager, *format, searchPath);
        reportActivity();

        // Ticks meanwhile only watch for a stop.
        startTimer (10);
        return;
    }

    // No helper waits idle between scans. What one says on its way out counts, so the scan ends
    // once they have gone: at once, or after their linger when their plugins left threads.
    loader.retireIdleHelpers();
    endingHelpers = true;

    // Most end within milliseconds, which the summary should not wait out by a tick.
    startTimer (1);
}

void PluginScanner::finishScan()
{
    stopTimer();
    endingHelpers = false;
    blameReportedCrashes();
    HostDataFolder::loadingMarkerFile().deleteFile();
    isScanning = false;

    const auto newPlugins = getNewPluginCount();
    cacheWriter.saveAndRelease();

    log.add (LogText::scanComplete());
    log.add (LogText::newPluginsFound (newPlugins));

    if (found.getChangedCount() > 0)
        log.add (LogText::changedScannedAgain (found.getChangedCount()));

    logWhatTheCacheFileHolds();
    log.add (LogText::failedCount (results.getFailedCount()));
    log.add (LogText::output (HostDataFolder::pluginCacheFile()));
    hostFolderLock.reset();
    appNapDisabler.reset();

    if (onFinished)
        onFinished (newPlugins, results.getFailedCount());
}

void PluginScanner::logWhatTheCacheFileHolds()
{
    if (cacheWriter.isOnDisk())
    {
        log.add (LogText::totalInCache (cache.size()));
        return;
    }

    // The file is the one before the failed saves, or none; what it holds is read, not assumed.
    PluginCache onDisk;
    const auto file = HostDataFolder::pluginCacheFile();
    const auto reading = onDisk.loadFromFile (file);

    if (reading || ! file.exists())
        log.add (LogText::totalInCache (onDisk.size()));
    else
        log.add (LogText::totalInUnreadableCache (reading.problem));

    log.add (LogText::notSaved (cache.size()));
}

void PluginScanner::listingFinished (const PluginCandidates& candidates)
{
    auto& format = *formatManager->getFormat (currentFormatIndex);
    const auto pending = formatList.take (format, candidates, scanPaths);
    loader.setEntries (format, pending.entries);
    reportMarkerWriteFailures();
    loadingFormat = true;
    formatList.reportChanges (format, pending);
    reportActivity();
}

void PluginScanner::handOutRemaining (const juce::String& logLine, const juce::String& loadFirst)
{
    auto& format = *formatManager->getFormat (currentFormatIndex);
    const auto pending = formatList.remaining (format, loadFirst);
    loader.setEntries (format, pending.entries, loadFirst);
    reportMarkerWriteFailures();
    log.add (logLine);
}

//==============================================================================
void PluginScanner::takeResults()
{
    for (;;)
    {
        // A crash that names a plugin is held against it before that plugin is reported.
        blameReportedCrashes();

        if (! isScanning)
            return;

        if (loader.isListDone())
        {
            // A crash of an idle helper names its plugin before the format's end is reported.
            blameReportedCrashes();
            ++currentFormatIndex;
            scanNextFormat();
            return;
        }

        auto result = loader.takeNextResult();
        reportMarkerWriteFailures();
        // The loads that started for it are named before the result moves the bar.
        reportActivity();

        if (! result.has_value())
            return;

        reportHelperFailure();
        const auto next = results.take (*result, formatManager->getFormat (currentFormatIndex)->getName());

        if (next.kind == ResultHandler::Next::Kind::stopForHelperOfOtherVersion)
        {
            // Its answers could mean anything: nothing more is loaded, and nothing excluded.
            // What the scan found before it is kept, as at a stop.
            helperOfOtherVersion = true;
            const auto helper = loader.getHelperExecutable();
            const auto version = next.helperVersion;
            const bool midScan = resultsTaken > 0;
            endStoppedScan ([=] (int newPlugins)
            {
                return midScan ? LogText::stoppedForHelperOfOtherVersion (helper, version, HelperProtocol::programVersion(), newPlugins)
                               : LogText::helperOfOtherVersion (helper, version, HelperProtocol::programVersion());
            });
            return;
        }

        if (next.kind == ResultHandler::Next::Kind::handOutRemaining)
            handOutRemaining (next.line, next.loadFirst);

        ++resultsTaken;
    }
}

void PluginScanner::blameReportedCrashes()
{
    // A plugin's own crash while it loaded is its result's to report; another's is blamed now.
    for (const auto& crash : loader.takeCrashes())
        if (crash.culprit != crash.loading)
            results.blameEarlierPlugin (crash);
}

//==============================================================================
void PluginScanner::reportActivity()
{
    auto* format = formatManager->getFormat (currentFormatIndex);

    if (format == nullptr || (! listing.isRunning() && ! loadingFormat))
        return;

    Activity now;
    now.formatName = format->getName();
    now.listing = listing.isRunning();

    if (! now.listing)
        now.loading = loader.getLoadsInProgress();

    if (now == reportedActivity)
        return;

    reportedActivity = now;

    if (onActivity)
        onActivity (now);
}

void PluginScanner::endStoppedScan (const std::function<juce::String (int newPlugins)>& lastLine)
{
    // What the helpers said before the stop is held against its plugins first.
    blameReportedCrashes();

    // Ends every load in progress, and starts none from now on.
    loader.close();
    listing.cancel();
    loadingFormat = false;
    HostDataFolder::loadingMarkerFile().deleteFile();
    isScanning = false;

    // Plugins that loaded before the stop keep what they found, though they are not reported.
    for (const auto& result : loader.takeUnreportedResults())
        if (! results.isGivenUp (result.identifier) && found.take (result.identifier, result.descriptions).cacheChanged)
            cacheWriter.markChanged();

    reportMarkerWriteFailures();

    if (cacheWriter.isSaveWaiting())
        cacheWriter.saveAndRelease();

    const auto newPlugins = getNewPluginCount();
    log.add (lastLine (newPlugins));

    if (! cacheWriter.isOnDisk())
        log.add (LogText::notSaved (cache.size()));

    releaseStoppedScan();

    if (onFinished)
        onFinished (newPlugins, results.getFailedCount());
}

void PluginScanner::releaseStoppedScan()
{
    // The folder stays this scan's until the ended loads have returned, and the timer keeps
    // checking meanwhile.
    if (! loader.haveLoadsReturned())
    {
        if (! isTimerRunning())
            startTimer (10);

        return;
    }

    stopTimer();
    HostDataFolder::loadingMarkerFile().deleteFile();
    hostFolderLock.reset();
    appNapDisabler.reset();
}

void PluginScanner::timerCallback()
{
    if (! isScanning)
    {
        if (hostFolderLock != nullptr)
            releaseStoppedScan();

        return;
    }

    if (stopRequested)
    {
        endStoppedScan ([] (int newPlugins) { return LogText::stoppedByUser (newPlugins); });
        return;
    }

    cacheWriter.saveIfDue();

    if (endingHelpers && loader.haveRetiredHelpersEnded())
        finishScan();
    else if (loadingFormat)
        takeResults();
}
