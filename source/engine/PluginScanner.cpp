#include "PluginScanner.h"

#include "HelperProtocol.h"
#include "LoadingMarker.h"
#include "PathCase.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

PluginScanner::PluginScanner()
    : formatManager (std::make_shared<juce::AudioPluginFormatManager>())
{
    ::addDefaultFormatsToManager (*formatManager);
    useHelper (ScanHelper::findExecutable());
}

PluginScanner::~PluginScanner()
{
    stopTimer();
    cancelListing();
    loader->close();

    // A bounded wait, for a load in this process: a plugin that hangs must not keep the window
    // from closing.
    for (int attempt = 0; attempt < 20 && ! loader->haveLoadsReturned(); ++attempt)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // A scan that never started, or another process's, owns whatever marker there is.
    if (hostFolderLock != nullptr)
    {
        if (cacheNeedsSave)
            savePluginCache();

        clearPluginLoading();
    }

    hostFolderLock.reset();
}

void PluginScanner::useHelper (const juce::File& helperExecutable)
{
    const auto jobs = loader != nullptr ? loader->getJobs() : ParallelLoader::getDefaultJobs();
    loader = std::make_unique<ParallelLoader> (formatManager, helperExecutable, HostDataFolder::loadingMarkerFile());
    loader->setJobs (jobs);
    loader->onLoadReturned = [this]
    {
        if (isScanning)
            timerCallback();
    };
}

void PluginScanner::setJobs (int jobs)
{
    if (! isScanning)
        loader->setJobs (jobs);
}

int PluginScanner::getJobs() const
{
    return loader->getJobs();
}

void PluginScanner::reportHelperFailure()
{
    const auto reason = loader->takeHelperFailure();

    if (reason.isNotEmpty())
        log ("Plugin helper not available (" + reason + "): loading plugins in this process");
}

void PluginScanner::log (const juce::String& line)
{
    if (cacheNeedsSave)
        heldLogLines.add (line);
    else if (onLog)
        onLog (line);
}

void PluginScanner::reportWriteFailure (const juce::String& line)
{
    ++failedWriteCount;
    log (line);
}

void PluginScanner::reportMarkerWriteFailures()
{
    const auto failed = loader->takeFailedMarkerWrites();

    if (failed == 0)
        return;

    failedWriteCount += failed;

    if (! std::exchange (markerWriteFailureLogged, true))
        log ("ERROR: Failed to write loading marker file");
}

void PluginScanner::stopScan()
{
    if (! isScanning)
        return;

    stopRequested = true;
    log ("Stop requested...");
}

int PluginScanner::getNewPluginCount() const
{
    return newPluginCount;
}

juce::String PluginScanner::withoutDotSegments (const juce::String& absolutePath)
{
    // ".." goes up by name, as juce::File does; links are kept, as the user wrote them.
    juce::StringArray segments;

    for (const auto& segment : juce::StringArray::fromTokens (absolutePath, "/", ""))
    {
        if (segment == "..")
            segments.remove (segments.size() - 1);
        else if (segment.isNotEmpty() && segment != ".")
            segments.add (segment);
    }

    return "/" + segments.joinIntoString ("/");
}

juce::FileSearchPath PluginScanner::makeSearchPath() const
{
    juce::FileSearchPath searchPath;

    for (const auto& path : scanPaths)
        searchPath.add (juce::File (path));

    return searchPath;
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
        log ("Another scan is using " + HostDataFolder::getZQHostDirectory().getFullPathName() + ": this scan did not start; try again when it has finished");
        return false;
    }

    hostFolderLock = std::move (lock);

    // Each folder once, however it was written: the listing would walk it once per mention.
    scanPaths.clearQuick();
    std::unordered_set<juce::String> seenPaths;

    for (const auto& path : searchPaths)
        if (const auto folder = withoutDotSegments (path); seenPaths.insert (PathCase::key (folder)).second)
            scanPaths.add (folder);

    isScanning = true;
    stopRequested = false;
    loadingFormat = false;
    currentFormatIndex = 0;
    failedCount = 0;
    failedWriteCount = 0;
    helperOfOtherVersion = false;
    markerWriteFailureLogged = false;
    newPluginCount = 0;
    newPluginsByFile.clear();
    changedPluginCount = 0;
    changedEntries.clear();
    trialEntries.clear();
    retryEntry = {};
    crashedWithoutCulprit.clear();
    givenUpEntries.clear();
    failedEntries.clear();
    reportedActivity = {};

    loadPluginCache();
    loadExcludeList();

    // Whether plugins load in the helper decides what a leftover marker means.
    loader->checkHelper();
    handleLeftoverMarker();
    removeExcludedFromCache();
    initialPluginCount = cache.size();

    log ("=== Starting plugin scan ===");
    log ("Search paths:");

    for (const auto& path : scanPaths)
        log ("  " + path);

    log ("Already known plugins: " + juce::String (initialPluginCount));
    reportHelperFailure();

    scanNextFormat();
    return true;
}

void PluginScanner::scanNextFormat()
{
    loadingFormat = false;
    loader->clear();
    reportMarkerWriteFailures();

    if (auto* format = formatManager->getFormat (currentFormatIndex))
    {
        log ("Scanning for " + format->getName() + " plugins...");
        startListing (*format);
        reportActivity();

        // Ticks meanwhile only watch for a stop.
        startTimer (10);
        return;
    }

    stopTimer();
    // No helper waits idle between scans; what one said as it crashed counts first.
    blameReportedCrashes();
    loader->endIdleHelpers();
    clearPluginLoading();
    isScanning = false;

    const auto newPlugins = getNewPluginCount();
    saveCacheAndReleaseLog();

    log ("=== Scan complete ===");
    log ("New plugins found: " + juce::String (newPlugins));

    if (changedPluginCount > 0)
        log ("Changed plugins scanned again: " + juce::String (changedPluginCount));

    log ("Total plugins in cache: " + juce::String (cache.size()));
    log ("Failed: " + juce::String (failedCount));
    log ("Output: " + HostDataFolder::pluginCacheFile().getFullPathName());
    hostFolderLock.reset();

    if (onFinished)
        onFinished (newPlugins, failedCount);
}

void PluginScanner::startListing (juce::AudioPluginFormat& format)
{
    auto job = std::make_shared<ListingJob>();
    listing = job;

    const auto searchPath = makeSearchPath();

    // The format manager is kept alive with the format, should the scanner go first.
    auto work = [job, list = listCandidates, formats = formatManager, &format, searchPath,
                 owner = juce::WeakReference<PluginScanner> (this)]
    {
        job->candidates = list (format, searchPath, job->cancelled);

        juce::MessageManager::callAsync ([job, owner]
        {
            if (auto* scanner = owner.get())
                scanner->listingFinished (job);
        });
    };

    try
    {
        startDetachedThread (std::move (work));
    }
    catch (const std::system_error&)
    {
        // No thread: listed here, which holds up the window meanwhile.
        job->candidates = listCandidates (format, searchPath, job->cancelled);
        listingFinished (job);
    }
}

void PluginScanner::listingFinished (const std::shared_ptr<ListingJob>& job)
{
    // A stopped scan's listing is dropped.
    if (job != listing)
        return;

    listing.reset();
    auto& format = *formatManager->getFormat (currentFormatIndex);
    const auto& candidates = job->candidates;

    for (const auto& path : candidates.notUtf8)
        log ("Not scanned, its name is not valid UTF-8 (rename it to scan it): " + path);

    for (const auto& path : candidates.lineBreaks)
        log ("Not scanned, its name holds a line break (rename it to scan it): " + path);

    for (const auto& path : candidates.notFiles)
        log ("Not scanned, not a plugin file (a pipe, socket or device): " + path);

    // Each listed path once, with its place in the listing.
    ListedPaths listed;

    if (cache.size() > 0 || ! exclusionRecords.empty())
        for (size_t i = 0; i < (size_t) candidates.paths.size(); ++i)
            listed.emplace (candidates.paths[(int) i], i);

    const auto missing = removeGonePlugins (format, listed);
    const auto forgiven = forgiveChangedExclusions (candidates, listed);
    const auto changed = findChangedPlugins (format, candidates);
    formatCandidates = candidates.paths;

    const auto pending = listPendingEntries (format);
    loader->setEntries (format, pending.entries);
    reportMarkerWriteFailures();
    loadingFormat = true;

    if (pending.excludedCount > 0)
        log ("Excluded " + juce::String (pending.excludedCount) + " plugins from " + format.getName() + " scan");

    if (pending.skippedCount > 0)
        log ("Skipped " + juce::String (pending.skippedCount) + " already-known " + format.getName() + " plugins");

    for (const auto& path : missing.gone)
        log ("Removed from cache, its file is gone: " + path);

    for (const auto& path : missing.unreachable)
        log ("Kept in cache, its file could not be reached: " + path);

    for (const auto& path : forgiven)
        log ("Changed since it was excluded, scanning it again: " + path);

    for (const auto& path : changed)
        log ("Changed since its last scan, scanning it again: " + path);

    // The lines of the plugins that left the cache wait for the save that drops them.
    if (! missing.gone.isEmpty())
        saveCacheAndReleaseLog();

    reportActivity();
}

PluginScanner::PendingList PluginScanner::listPendingEntries (juce::AudioPluginFormat& format) const
{
    PendingList pending;
    pending.entries.ensureStorageAllocated (formatCandidates.size());

    for (int i = formatCandidates.size(); --i >= 0;)
    {
        const auto& entry = formatCandidates[i];

        if (isPluginExcluded (entry)
            || (entry.startsWith ("AudioUnit:") && format.getNameOfPluginFromIdentifier (entry).startsWith ("Z-")))
            ++pending.excludedCount;
        else if (cache.containsFile (entry) && changedEntries.count (entry) == 0)
            ++pending.skippedCount;
        else if (givenUpEntries.count (entry) == 0)
            pending.entries.add (entry);
    }

    juce::StringArray first (trialEntries);
    first.insert (0, retryEntry);

    for (int i = first.size(); --i >= 0;)
        if (first[i].isNotEmpty() && pending.entries.contains (first[i]))
            pending.entries.move (pending.entries.indexOf (first[i]), 0);

    return pending;
}

//==============================================================================
void PluginScanner::startThread (std::function<void()>&& work)
{
    std::thread (std::move (work)).detach();
}

void PluginScanner::takeResults()
{
    for (;;)
    {
        // A crash that names a plugin is held against it before that plugin is reported.
        blameReportedCrashes();

        if (! isScanning)
            return;

        if (loader->isListDone())
        {
            endFormat();
            return;
        }

        auto result = loader->takeNextResult();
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
        log ("Plugin helper ended from outside (" + describeSignal (signalNumber) + ") while loading: " + identifier);

    switch (result.kind)
    {
        case Kind::crashed:
            handleStepCrash (identifier, result.crash);
            return;

        case Kind::timedOut:
            handleScanTimeout (identifier);
            return;

        case Kind::notLoaded:
            // No thread to load it in: counted as failed, but the plugin is not to blame. Not
            // handed out again in this scan, so that it is reported once.
            log ("FAILED: " + identifier);
            givenUpEntries.insert (identifier);
            ++failedCount;
            return;

        case Kind::otherVersion:
            stopForHelperOfOtherVersion (result.otherVersion);
            return;

        case Kind::endedFromOutside:
            // Not the plugin's fault, so not excluded; but not described either.
            log ("Not scanned, its helper was ended from outside " + juce::String (ParallelLoader::maxLoadsEndedFromOutside)
                 + " times: " + identifier);
            givenUpEntries.insert (identifier);
            ++failedCount;
            endTrial (identifier);
            saveCacheIfDue();
            return;

        case Kind::loaded:
            break;
    }

    // Blamed for a crash since its load returned: it is excluded, and its descriptions are void.
    if (givenUpEntries.count (identifier) != 0)
    {
        endTrial (identifier);

        if (onProgress)
            onProgress (loader->getProgress(), result.name);

        return;
    }

    // A changed plugin that yields nothing loses its old descriptions here.
    const auto taken = takeNewDescriptions (identifier, result.descriptions);

    if (taken.cacheChanged)
        cacheNeedsSave = true;

    endTrial (identifier);

    if (result.descriptions.empty())
    {
        // Excluded now, so that a format that goes on after a crash or a hang does not load it again.
        addToExcludeList (juce::StringArray (identifier), ExcludeList::Reason::failedToLoad, "FAILED: ");
        givenUpEntries.insert (identifier);
        failedEntries.insert (identifier);
        ++failedCount;
    }
    else
    {
        // Held back until the plugin is in the cache on disk, so that a plugin named in a
        // "Scanned: " line is there even when the process dies right after the line.
        log ((taken.described ? "Scanned: " : "Skipped (already known): ") + result.name);
    }

    if (onProgress)
        onProgress (loader->getProgress(), result.name);

    saveCacheIfDue();
}

void PluginScanner::endStoppedScan (const std::function<juce::String (int newPlugins)>& lastLine)
{
    // What the helpers said before the stop is held against its plugins first.
    blameReportedCrashes();

    // Ends every load in progress, and starts none from now on.
    loader->close();
    cancelListing();
    loadingFormat = false;
    clearPluginLoading();
    isScanning = false;

    // Plugins that loaded before the stop keep what they found, though they are not reported.
    for (const auto& result : loader->takeUnreportedResults())
        if (givenUpEntries.count (result.identifier) == 0
            && takeNewDescriptions (result.identifier, result.descriptions).cacheChanged)
            cacheNeedsSave = true;

    reportMarkerWriteFailures();

    if (cacheNeedsSave)
        saveCacheAndReleaseLog();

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
    const auto line = "Not scanning: the plugin helper " + loader->getHelperExecutable().getFullPathName()
                    + " belongs to another version of this program ("
                    + (helperVersion.isNotEmpty() ? helperVersion : juce::String ("an earlier one"))
                    + ", this is " + HelperProtocol::programVersion() + "): restart the program to scan";
    endStoppedScan ([line] (int) { return line; });
}

void PluginScanner::endFormat()
{
    // A crash of an idle helper names its plugin before the format's end is reported.
    blameReportedCrashes();
    ++currentFormatIndex;
    scanNextFormat();
}

void PluginScanner::reportActivity()
{
    auto* format = formatManager->getFormat (currentFormatIndex);

    if (format == nullptr || (listing == nullptr && ! loadingFormat))
        return;

    Activity now;
    now.formatName = format->getName();
    now.listing = listing != nullptr;

    if (! now.listing)
        now.loading = loader->getLoadsInProgress();

    if (now == reportedActivity)
        return;

    reportedActivity = now;

    if (onActivity)
        onActivity (now);
}

juce::String PluginScanner::Activity::describe (int maxLength) const
{
    if (listing)
        return "Looking for " + formatName + " plugins...";

    // Between two loads, or waiting for the format's last results.
    if (loading.longest.isEmpty())
        return "Scanning " + formatName + " plugins...";

    const juce::String prefix ("Scanning: ");
    const auto suffix = loading.others > 0 ? " (and " + juce::String (loading.others) + " more loading)" : juce::String();
    const int room = juce::jmax (4, maxLength - prefix.length() - suffix.length());
    const auto& path = loading.longest;
    return prefix + (path.length() <= room ? path : "..." + path.getLastCharacters (room - 3)) + suffix;
}

void PluginScanner::cancelListing()
{
    if (listing != nullptr)
        listing->cancelled.store (true);

    listing.reset();
}

void PluginScanner::releaseStoppedScan()
{
    // The folder stays this scan's until the ended loads have returned, and the timer keeps
    // checking meanwhile.
    if (! loader->haveLoadsReturned())
    {
        if (! isTimerRunning())
            startTimer (10);

        return;
    }

    stopTimer();
    clearPluginLoading();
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
        endStoppedScan ([] (int newPlugins) { return "Scan stopped by user. Found " + juce::String (newPlugins) + " new plugins."; });
        return;
    }

    saveCacheIfDue();

    if (loadingFormat)
        takeResults();
}

//==============================================================================
juce::StringArray PluginScanner::getDefaultSearchPaths()
{
    juce::AudioPluginFormatManager formats;
    ::addDefaultFormatsToManager (formats);

    juce::StringArray paths;

    for (auto* format : formats.getFormats())
    {
        const auto locations = format->getDefaultLocationsToSearch();

        for (int i = 0; i < locations.getNumPaths(); ++i)
            paths.addIfNotAlreadyThere (locations[i].getFullPathName());

       #if JUCE_LINUX || JUCE_BSD
        // Debian and other distributions install VST2 plugins into lxvst folders too, which Linux
        // hosts search beside the vst ones; JUCE's defaults do not name them.
        if (format->getName() == juce::VSTPluginFormat::getFormatName())
            for (const auto* folder : { "~/.lxvst", "/usr/local/lib/lxvst", "/usr/lib/lxvst" })
                paths.addIfNotAlreadyThere (juce::File (folder).getFullPathName());
       #endif
    }

    // Per-user and vendor-specific folders are left to the user to add.
    for (int i = paths.size(); --i >= 0;)
    {
        const auto& path = paths[i];

        if (path.equalsIgnoreCase ("C:\\Program Files\\Cakewalk\\Vstplugins")
            || path.containsIgnoreCase ("\\AppData\\Local\\Programs\\Common\\VST3")
            || path.startsWith ("/Users/"))
        {
            paths.remove (i);
        }
    }

    return paths;
}
