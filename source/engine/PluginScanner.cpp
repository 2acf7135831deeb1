#include "PluginScanner.h"

#include "Blame.h"
#include "DiskChanges.h"
#include "HelperProtocol.h"
#include "LoadingMarker.h"
#include "LogText.h"
#include "OwnPlugins.h"
#include "SearchPaths.h"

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
      found (cache),
      listing (setup.listCandidates, setup.environment.startThread),
      loader (formatManager, setup.helperExecutable, HostDataFolder::loadingMarkerFile(), setup.environment)
{
    addDefaultFormatsToManager (*formatManager);

    cacheWriter.onLine = [this] (const juce::String& line)
    {
        if (onLog)
            onLog (line);
    };
    cacheWriter.onSaveFailed = [this] { reportWriteFailure (LogText::cacheNotWritten()); };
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

int PluginScanner::getJobs() const
{
    return loader.getJobs();
}

int PluginScanner::getNewPluginCount() const
{
    return found.getNewCount();
}

bool PluginScanner::haveLoadsReturned() const
{
    return loader.haveLoadsReturned();
}

juce::StringArray PluginScanner::getDefaultSearchPaths()
{
    return SearchPaths::getDefaults();
}

void PluginScanner::stopScan()
{
    if (! isScanning)
        return;

    stopRequested = true;
    log (LogText::stopRequested());
}

//==============================================================================
void PluginScanner::log (const juce::String& line)
{
    cacheWriter.log (line);
}

void PluginScanner::reportWriteFailure (const juce::String& line)
{
    ++failedWriteCount;
    log (line);
}

void PluginScanner::reportMarkerWriteFailures()
{
    const auto failed = loader.takeFailedMarkerWrites();

    if (failed == 0)
        return;

    failedWriteCount += failed;

    if (! std::exchange (markerWriteFailureLogged, true))
        log (LogText::markerNotWritten());
}

void PluginScanner::reportHelperFailure()
{
    const auto reason = loader.takeHelperFailure();

    if (reason.isNotEmpty())
        log (LogText::helperNotAvailable (reason));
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
        log (LogText::anotherScanIsUsing (HostDataFolder::getZQHostDirectory()));
        return false;
    }

    hostFolderLock = std::move (lock);
    scanPaths = SearchPaths::withoutRepeats (searchPaths);

    isScanning = true;
    stopRequested = false;
    loadingFormat = false;
    currentFormatIndex = 0;
    failedCount = 0;
    failedWriteCount = 0;
    helperOfOtherVersion = false;
    markerWriteFailureLogged = false;
    found.clear();
    retryEntry = {};
    crashedWithoutCulprit.clear();
    givenUpEntries.clear();
    failedEntries.clear();
    reportedActivity = {};

    if (cache.loadFromFile (HostDataFolder::pluginCacheFile()))
        log (LogText::loadedCache (cache.size()));

    const auto loaded = exclusions.load();

    if (loaded.cleaned)
        log (LogText::cleanedExcludeList());
    else if (loaded.cleanNotWritten)
        reportWriteFailure (LogText::excludeListNotWritten());

    if (! exclusions.getEntries().isEmpty())
        log (LogText::loadedExcludeList (exclusions.getEntries().size()));

    trials.start (loaded.trials);

    // Whether plugins load in the helper decides what a leftover marker means.
    loader.checkHelper();
    handleLeftoverMarker();
    removeExcludedFromCache();
    initialPluginCount = cache.size();

    log (LogText::scanStarts());
    log (LogText::searchPathsHeading());

    for (const auto& path : scanPaths)
        log (LogText::searchPath (path));

    log (LogText::alreadyKnown (initialPluginCount));
    reportHelperFailure();

    scanNextFormat();
    return true;
}

void PluginScanner::handleLeftoverMarker()
{
    using Verdict = LeftoverTrials::Verdict;
    const auto marker = HostDataFolder::loadingMarkerFile();
    const auto leftovers = marker.existsAsFile() ? LoadingMarker::read (marker) : juce::StringArray();

    // Each plugin still loading when the last scan ended, in the order their loads began.
    for (const auto& leftover : trials.judge (leftovers, loader.usesHelper()))
    {
        const auto& identifier = leftover.identifier;

        switch (leftover.verdict)
        {
            case Verdict::tryFirst:
                log (LogText::leftOverOnce (identifier));
                continue;

            case Verdict::excludeSecondEnd:
                log (LogText::leftOverTwice (identifier));
                break;

            case Verdict::excludeLoadedInThisProcess:
                log (LogText::leftOverInThisProcess (identifier));
                break;
        }

        addToExcludeList (identifier, ExcludeList::Reason::leftOver);
    }

    if (! trials.record())
        reportWriteFailure (LogText::excludeListNotWritten());

    marker.deleteFile();
}

void PluginScanner::endTrial (const juce::String& identifier)
{
    if (! trials.end (identifier))
        reportWriteFailure (LogText::excludeListNotWritten());
}

void PluginScanner::scanNextFormat()
{
    loadingFormat = false;
    loader.clear();
    reportMarkerWriteFailures();

    if (auto* format = formatManager->getFormat (currentFormatIndex))
    {
        log (LogText::scanningFormat (format->getName()));

        juce::FileSearchPath searchPath;

        for (const auto& path : scanPaths)
            searchPath.add (juce::File (path));

        listing.start (formatManager, *format, searchPath);
        reportActivity();

        // Ticks meanwhile only watch for a stop.
        startTimer (10);
        return;
    }

    stopTimer();
    // No helper waits idle between scans; what one said as it crashed counts first.
    blameReportedCrashes();
    loader.endIdleHelpers();
    HostDataFolder::loadingMarkerFile().deleteFile();
    isScanning = false;

    const auto newPlugins = getNewPluginCount();
    cacheWriter.saveAndRelease();

    log (LogText::scanComplete());
    log (LogText::newPluginsFound (newPlugins));

    if (found.getChangedCount() > 0)
        log (LogText::changedScannedAgain (found.getChangedCount()));

    log (LogText::totalInCache (cache.size()));
    log (LogText::failedCount (failedCount));
    log (LogText::output (HostDataFolder::pluginCacheFile()));
    hostFolderLock.reset();

    if (onFinished)
        onFinished (newPlugins, failedCount);
}

void PluginScanner::listingFinished (const PluginCandidates& candidates)
{
    auto& format = *formatManager->getFormat (currentFormatIndex);

    for (const auto& path : candidates.notUtf8)
        log (LogText::nameNotUtf8 (path));

    for (const auto& path : candidates.lineBreaks)
        log (LogText::nameHasLineBreak (path));

    for (const auto& path : candidates.notFiles)
        log (LogText::notAPluginFile (path));

    DiskChanges::ListedPaths listed;

    if (cache.size() > 0 || ! exclusions.getRecords().empty())
        for (size_t i = 0; i < (size_t) candidates.paths.size(); ++i)
            listed.emplace (candidates.paths[(int) i], i);

    const auto missing = DiskChanges::findMissingPlugins (cache, format, listed, scanPaths);

    if (! missing.gone.isEmpty())
    {
        const std::unordered_set<juce::String> gone (missing.gone.begin(), missing.gone.end());
        cache.removeIf ([&] (const juce::PluginDescription& d) { return gone.count (d.fileOrIdentifier) > 0; });
        cacheWriter.markChanged();
    }

    const auto forgiven = DiskChanges::findChangedExclusions (exclusions, candidates, listed);

    if (! forgiven.isEmpty() && ! exclusions.forgive (forgiven))
        reportWriteFailure (LogText::excludeListNotWritten());

    const auto changed = DiskChanges::findChangedPlugins (cache, format, candidates, exclusions);
    found.setChanged (changed);
    formatCandidates = candidates.paths;

    const auto pending = listPendingEntries (format);
    loader.setEntries (format, pending.entries);
    reportMarkerWriteFailures();
    loadingFormat = true;

    if (pending.excludedCount > 0)
        log (LogText::excludedFromFormat (pending.excludedCount, format.getName()));

    if (pending.skippedCount > 0)
        log (LogText::skippedKnown (pending.skippedCount, format.getName()));

    for (const auto& path : missing.gone)
        log (LogText::goneFromCache (path));

    for (const auto& path : missing.unreachable)
        log (LogText::keptUnreachable (path));

    for (const auto& path : forgiven)
        log (LogText::changedSinceExcluded (path));

    for (const auto& path : changed)
        log (LogText::changedSinceScanned (path));

    // The lines of the plugins that left the cache wait for the save that drops them.
    if (! missing.gone.isEmpty())
        cacheWriter.saveAndRelease();

    reportActivity();
}

PluginScanner::PendingList PluginScanner::listPendingEntries (juce::AudioPluginFormat& format) const
{
    PendingList pending;
    pending.entries.ensureStorageAllocated (formatCandidates.size());

    // The loader takes the list from its start; the listing's order is walked from its end.
    for (int i = formatCandidates.size(); --i >= 0;)
    {
        const auto& entry = formatCandidates[i];

        if (exclusions.isExcluded (entry) || OwnPlugins::isOwnPlugin (format, entry))
            ++pending.excludedCount;
        else if (cache.containsFile (entry) && ! found.isChanged (entry))
            ++pending.skippedCount;
        else if (givenUpEntries.count (entry) == 0)
            pending.entries.add (entry);
    }

    juce::StringArray first (trials.getEntries());
    first.insert (0, retryEntry);

    for (int i = first.size(); --i >= 0;)
        if (first[i].isNotEmpty() && pending.entries.contains (first[i]))
            pending.entries.move (pending.entries.indexOf (first[i]), 0);

    return pending;
}

void PluginScanner::handOutRemaining (const juce::String& logLine)
{
    auto& format = *formatManager->getFormat (currentFormatIndex);
    const auto pending = listPendingEntries (format);
    loader.setEntries (format, pending.entries, std::exchange (retryEntry, {}));
    reportMarkerWriteFailures();
    log (logLine);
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

        takeResult (*result);

        if (! isScanning)
            return;
    }
}

void PluginScanner::takeResult (ParallelLoader::Result& result)
{
    using Kind = ParallelLoader::Result::Kind;
    const auto& identifier = result.identifier;

    reportHelperFailure();

    for (const auto signalNumber : result.outsideEnds)
        log (LogText::helperEndedFromOutside (signalNumber, identifier));

    switch (result.kind)
    {
        case Kind::crashed:
            handleLoadCrash (identifier, result.crash);
            return;

        case Kind::timedOut:
            handleScanTimeout (identifier);
            return;

        case Kind::notLoaded:
            // No thread to load it in: counted as failed, but the plugin is not to blame. Not
            // handed out again in this scan, so that it is reported once.
            log (LogText::failed (identifier));
            givenUpEntries.insert (identifier);
            ++failedCount;
            return;

        case Kind::otherVersion:
            stopForHelperOfOtherVersion (result.otherVersion);
            return;

        case Kind::endedFromOutside:
            // Not the plugin's fault, so not excluded; but not described either.
            log (LogText::endedFromOutsideTimes (ParallelLoader::maxLoadsEndedFromOutside, identifier));
            givenUpEntries.insert (identifier);
            ++failedCount;
            endTrial (identifier);
            cacheWriter.saveIfDue();
            return;

        case Kind::loaded:
            break;
    }

    // Blamed for a crash since its load returned: it is excluded, and its descriptions are void.
    if (givenUpEntries.count (identifier) != 0)
    {
        endTrial (identifier);

        if (onProgress)
            onProgress (loader.getProgress(), result.name);

        return;
    }

    // A changed plugin that yields nothing loses its old descriptions here.
    const auto taken = found.take (identifier, result.descriptions);

    if (taken.cacheChanged)
        cacheWriter.markChanged();

    endTrial (identifier);

    if (result.descriptions.empty())
    {
        // Excluded now, so that the format's list handed out again after a crash or a hang does
        // not load it again.
        log (LogText::failed (identifier));
        addToExcludeList (identifier, ExcludeList::Reason::failedToLoad);
        givenUpEntries.insert (identifier);
        failedEntries.insert (identifier);
        ++failedCount;
    }
    else
    {
        // Held back until the plugin is in the cache on disk, so that a plugin named in a
        // "Scanned: " line is there even when the process dies right after the line.
        log (taken.described ? LogText::scanned (result.name) : LogText::skippedAlreadyKnown (result.name));
    }

    if (onProgress)
        onProgress (loader.getProgress(), result.name);

    cacheWriter.saveIfDue();
}

void PluginScanner::handleScanTimeout (const juce::String& identifier)
{
    log (LogText::timedOut (identifier));
    addToExcludeList (identifier, ExcludeList::Reason::timedOut);
    ++failedCount;

    // Not handed out again in this scan, even when it could not be excluded.
    givenUpEntries.insert (identifier);
    endTrial (identifier);
    handOutRemaining (LogText::goingOnAfterTimeout (formatManager->getFormat (currentFormatIndex)->getName()));
}

void PluginScanner::handleLoadCrash (const juce::String& identifier, const ScanHelper::Crash& crash)
{
    using Kind = Blame::Verdict::Kind;
    const auto verdict = Blame::ofCrash (identifier, crash.culprit, crashedWithoutCulprit.count (identifier) != 0);

    switch (verdict.kind)
    {
        case Kind::earlierPlugin:
            blameEarlierPlugin (verdict.excluded);

            if (verdict.loadedAgain.isNotEmpty())
                log (LogText::loadingWhenAnotherCrashed (verdict.loadedAgain));

            break;

        case Kind::notKnownWhose:
            crashedWithoutCulprit.insert (verdict.loadedAgain);
            log (LogText::crashedCulpritUnknown (verdict.loadedAgain));
            break;

        case Kind::pluginThatLoaded:
            log (LogText::crashedExcluding (verdict.excluded));

            if (verdict.excluded.isNotEmpty())
            {
                addToExcludeList (verdict.excluded, ExcludeList::Reason::crashed);
                givenUpEntries.insert (verdict.excluded);
                endTrial (verdict.excluded);
            }

            ++failedCount;
            break;
    }

    retryEntry = verdict.loadedAgain;
    handOutRemaining (LogText::goingOnAfterCrash());
}

void PluginScanner::blameEarlierPlugin (const juce::String& culprit)
{
    // Its load failed, and a thread it left crashed after: the crash is the more telling reason,
    // and it was counted as failed already.
    if (failedEntries.erase (culprit) > 0)
    {
        log (LogText::crashedAfterLoad (culprit));

        if (! exclusions.changeReason (culprit, ExcludeList::Reason::crashedLater))
            reportWriteFailure (LogText::excludeListNotWritten());

        return;
    }

    if (givenUpEntries.count (culprit) != 0 || exclusions.isExcluded (culprit))
        return;

    log (LogText::crashedAfterLoad (culprit));
    addToExcludeList (culprit, ExcludeList::Reason::crashedLater);
    givenUpEntries.insert (culprit);
    ++failedCount;

    // Found in this scan, and gone from the cache again.
    found.takeBack (culprit);
}

void PluginScanner::blameReportedCrashes()
{
    // A plugin's own crash while it loaded is its result's to report; another's is blamed now.
    for (const auto& crash : loader.takeCrashes())
        if (crash.culprit != crash.loading)
            blameEarlierPlugin (crash.culprit);
}

//==============================================================================
void PluginScanner::addToExcludeList (const juce::String& identifier, ExcludeList::Reason reason)
{
    using Outcome = Exclusions::Outcome;
    const auto outcome = exclusions.add (identifier, reason);

    if (outcome == Outcome::added)
        log (LogText::addedToExcludeList (identifier));
    else if (outcome == Outcome::notWritten)
        reportWriteFailure (LogText::excludeListNotWritten());

    // A plugin excluded while the cache describes it (a changed one that no longer loads) leaves
    // the cache at once.
    if (outcome != Outcome::alreadyThere && cache.containsFile (identifier))
        removeExcludedFromCache();
}

void PluginScanner::removeExcludedFromCache()
{
    const auto removed = cache.removeIf ([this] (const juce::PluginDescription& type)
                                         { return exclusions.isExcluded (type.fileOrIdentifier); });

    if (removed > 0)
    {
        // Saved before the line is shown, with any plugins found that wait for a save.
        cacheWriter.markChanged();
        log (LogText::removedExcludedFromCache (removed));
        cacheWriter.saveAndRelease();
    }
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
        if (givenUpEntries.count (result.identifier) == 0 && found.take (result.identifier, result.descriptions).cacheChanged)
            cacheWriter.markChanged();

    reportMarkerWriteFailures();

    if (cacheWriter.isSaveWaiting())
        cacheWriter.saveAndRelease();

    const auto newPlugins = getNewPluginCount();
    log (lastLine (newPlugins));
    releaseStoppedScan();

    if (onFinished)
        onFinished (newPlugins, failedCount);
}

void PluginScanner::stopForHelperOfOtherVersion (const juce::String& helperVersion)
{
    // Its answers could mean anything: nothing is loaded, and nothing excluded.
    helperOfOtherVersion = true;
    const auto line = LogText::helperOfOtherVersion (loader.getHelperExecutable(), helperVersion, HelperProtocol::programVersion());
    endStoppedScan ([line] (int) { return line; });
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

    if (loadingFormat)
        takeResults();
}
