#include "PluginScanner.h"

#include <chrono>
#include <system_error>
#include <thread>

void addDefaultFormatsToManager (juce::AudioPluginFormatManager& manager)
{
    manager.addDefaultFormats();
}

namespace
{
// The step a thread is running, for the custom scanner that JUCE's directory scanner calls on
// that same thread. A declined step hands its entry out without loading it.
struct StepLink
{
    PluginScanner::ScanState* state = nullptr;
    bool declineLoad = false;
};

thread_local StepLink currentStep;

// Loads each plugin in the helper process, and in this one only when there is no working helper.
// It notes in the step's state which identifier it was given and whether the helper crashed.
class HelperScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    explicit HelperScanner (std::shared_ptr<ScanHelper> helperToUse)
        : helper (std::move (helperToUse))
    {
    }

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& identifier) override
    {
        auto* state = currentStep.state;

        if (state != nullptr)
        {
            const std::lock_guard<std::mutex> guard (state->lock);
            state->identifier = identifier;
        }

        // False puts the entry on the list's blacklist, so that it is not also counted as failed;
        // a declined step runs on the message thread.
        if (currentStep.declineLoad)
            return false;

        for (int attempt = 1;; ++attempt)
        {
            switch (helper->load (format.getName(), identifier, result))
            {
                // A crashed or killed load ends its directory scanner's part: the format restarts
                // with a new one, or the scan ends. It is not put on the list's blacklist, which
                // only the message thread changes.
                case ScanHelper::Outcome::crashed:
                    if (state != nullptr)
                    {
                        const std::lock_guard<std::mutex> guard (state->lock);
                        state->crashed = true;
                        state->crash = helper->getLastCrash();
                    }

                    return true;

                // Not the plugin's doing: loaded again in a fresh helper, a few times at most,
                // each time with the full time to load.
                case ScanHelper::Outcome::endedFromOutside:
                    result.clear();

                    if (state != nullptr)
                    {
                        const std::lock_guard<std::mutex> guard (state->lock);
                        state->outsideEnds.push_back (helper->getLastCrash().signal);
                        state->loadStarts.fetch_add (1);
                    }

                    if (attempt < PluginScanner::maxLoadsEndedFromOutside)
                        continue;

                    return true;

                case ScanHelper::Outcome::described:
                case ScanHelper::Outcome::killed:
                    return true;

                case ScanHelper::Outcome::unavailable:
                    break;
            }

            break;
        }

        try
        {
            format.findAllTypesForFile (result, identifier);
        }
        catch (...)
        {
            // A plugin that throws out of its entry point yields nothing, like one that fails.
            result.clear();
        }

        return true;
    }

private:
    const std::shared_ptr<ScanHelper> helper;
};
} // namespace

//==============================================================================
PluginScanner::PluginScanner()
    : formatManager (std::make_shared<juce::AudioPluginFormatManager>()),
      knownPlugins (std::make_shared<juce::KnownPluginList>()),
      scanState (std::make_shared<ScanState>())
{
    ::addDefaultFormatsToManager (*formatManager);
    useHelper (ScanHelper::findExecutable());
}

PluginScanner::~PluginScanner()
{
    stopTimer();
    cancelListing();
    helper->close();

    // A bounded wait, for a worker that loads in this process: a plugin that hangs must not keep
    // the window from closing.
    for (int attempt = 0; attempt < 20 && ! stepsHaveReturned(); ++attempt)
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
    helper = std::make_shared<ScanHelper> (helperExecutable);
    knownPlugins->setCustomScanner (std::make_unique<HelperScanner> (helper));
}

void PluginScanner::reportHelperFailure()
{
    const auto reason = helper->takeFailure();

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

void PluginScanner::stopScan()
{
    if (! isScanning)
        return;

    stopRequested = true;
    log ("Stop requested...");
}

std::shared_ptr<juce::PluginDirectoryScanner> PluginScanner::makeDirectoryScanner (juce::AudioPluginFormat& format,
                                                                                  const juce::StringArray& entries)
{
    struct Owner
    {
        // Over an empty search path the directory scanner walks no folder itself.
        Owner (std::shared_ptr<juce::AudioPluginFormatManager> formatsToKeep,
               std::shared_ptr<juce::KnownPluginList> listToKeep,
               juce::AudioPluginFormat& format)
            : formats (std::move (formatsToKeep)),
              list (std::move (listToKeep)),
              scanner (*list, format, {}, true, hostFile (loadingMarkerFileName))
        {
        }

        // Declared before the scanner, so that they outlive it.
        std::shared_ptr<juce::AudioPluginFormatManager> formats;
        std::shared_ptr<juce::KnownPluginList> list;
        juce::PluginDirectoryScanner scanner;
    };

    auto owner = std::make_shared<Owner> (formatManager, knownPlugins, format);
    owner->scanner.setFilesOrIdentifiersToScan (entries);
    return { owner, &owner->scanner };
}

int PluginScanner::getNewPluginCount() const
{
    return newPluginCount;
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
    auto lock = std::make_unique<HostFolderLock> (getZQHostDirectory());

    if (lock->isHeldElsewhere())
    {
        log ("Another scan is using " + getZQHostDirectory().getFullPathName() + ": not scanning until it has finished");
        return false;
    }

    hostFolderLock = std::move (lock);

    scanPaths = searchPaths;
    isScanning = true;
    stopRequested = false;
    stepRunning = false;
    currentFormatIndex = 0;
    failedCount = 0;
    failedWriteCount = 0;
    newPluginCount = 0;
    newPluginsByFile.clear();
    changedPluginCount = 0;
    changedEntries.clear();
    trialEntry = {};
    retryEntry = {};
    crashedWithoutCulprit.clear();
    givenUpEntries.clear();
    abandonedStep.reset();

    loadPluginCache();
    loadExcludeList();

    // Whether plugins load in the helper decides what a leftover marker means.
    helper->checkExecutable();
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
    directoryScanner.reset();
    stepRunning = false;

    if (auto* format = formatManager->getFormat (currentFormatIndex))
    {
        log ("Scanning for " + format->getName() + " plugins...");
        startListing (*format);

        // Ticks meanwhile only watch for a stop.
        startTimer (10);
        return;
    }

    stopTimer();
    // No helper waits idle between scans.
    helper->kill();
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
    log ("Output: " + hostFile (pluginCacheFileName).getFullPathName());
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

    for (const auto& path : candidates.notFiles)
        log ("Not scanned, not a plugin file (a pipe, socket or device): " + path);

    // Each listed path once, with its place in the listing.
    ListedPaths listed;

    if (cache.size() > 0 || ! exclusionRecords.empty())
        for (size_t i = 0; i < (size_t) candidates.paths.size(); ++i)
            listed.emplace (candidates.paths[(int) i], i);

    const auto gone = removeGonePlugins (format, listed);
    const auto forgiven = forgiveChangedExclusions (candidates, listed);
    const auto changed = findChangedPlugins (format, candidates);
    formatCandidates = candidates.paths;

    const auto pending = listPendingEntries (format);
    directoryScanner = makeDirectoryScanner (format, pending.entries);

    if (pending.excludedCount > 0)
        log ("Excluded " + juce::String (pending.excludedCount) + " plugins from " + format.getName() + " scan");

    if (pending.skippedCount > 0)
        log ("Skipped " + juce::String (pending.skippedCount) + " already-known " + format.getName() + " plugins");

    for (const auto& path : gone)
        log ("Removed from cache, its file is gone: " + path);

    for (const auto& path : forgiven)
        log ("Changed since it was excluded, scanning it again: " + path);

    for (const auto& path : changed)
        log ("Changed since its last scan, scanning it again: " + path);

    // The lines of the plugins that left the cache wait for the save that drops them.
    if (! gone.isEmpty())
        saveCacheAndReleaseLog();
}

PluginScanner::PendingList PluginScanner::listPendingEntries (juce::AudioPluginFormat& format) const
{
    PendingList pending;
    pending.entries.ensureStorageAllocated (formatCandidates.size());

    for (const auto& entry : formatCandidates)
    {
        if (isPluginExcluded (entry)
            || (entry.startsWith ("AudioUnit:") && format.getNameOfPluginFromIdentifier (entry).startsWith ("Z-")))
            ++pending.excludedCount;
        else if (cache.containsFile (entry) && changedEntries.count (entry) == 0)
            ++pending.skippedCount;
        else if (givenUpEntries.count (entry) == 0)
            pending.entries.add (entry);
    }

    // The directory scanner hands out its last entry first.
    for (const auto* first : { &trialEntry, &retryEntry })
        if (first->isNotEmpty() && pending.entries.contains (*first))
            pending.entries.move (pending.entries.indexOf (*first), -1);

    return pending;
}

//==============================================================================
void PluginScanner::startThread (std::function<void()>&& work)
{
    std::thread (std::move (work)).detach();
}

void PluginScanner::launchScanStep()
{
    stepRunning = true;
    stepStartTime = (std::int64_t) readMillisecondCounter();
    stepLoadStarts = scanState->loadStarts.load();
    const auto number = ++stepsLaunched;

    {
        // One state serves step after step; a step that skips its entry loads nothing to name.
        const std::lock_guard<std::mutex> guard (scanState->lock);
        scanState->identifier = {};
        scanState->outsideEnds.clear();
    }

    scanState->finished.exchange (false);

    auto work = [state = scanState, scanner = directoryScanner, number, owner = juce::WeakReference<PluginScanner> (this)]() mutable
    {
        juce::String name;
        currentStep = { state.get(), false };
        const bool hasMoreFiles = scanner->scanNextFile (true, name);
        currentStep = {};

        {
            const std::lock_guard<std::mutex> guard (state->lock);
            state->hasMoreFiles = hasMoreFiles;
            state->pluginName = name;
        }

        // The list of known plugins is a ChangeBroadcaster; when an abandoned step holds the
        // last reference it must not be destroyed on this thread. Handed over before the flag,
        // so that a step seen finished makes no further JUCE call; the same message wakes the
        // scanner, which takes the result then.
        juce::MessageManager::callAsync ([toRelease = std::move (scanner), number, owner]
        {
            if (auto* scanner = owner.get())
                scanner->stepFinished (number);
        });

        state->finished.store (true);
    };

    try
    {
        startDetachedThread (std::move (work));
    }
    catch (const std::system_error&)
    {
        // No thread, so the entry is handed out here without being loaded: it is counted as
        // failed, but the plugin is not to blame and is not excluded.
        ScanState declined;
        juce::String name;
        currentStep = { &declined, true };
        const bool hasMoreFiles = directoryScanner->scanNextFile (true, name);
        currentStep = {};

        if (declined.identifier.isNotEmpty())
        {
            log ("FAILED: " + declined.identifier);
            ++failedCount;
        }

        {
            const std::lock_guard<std::mutex> guard (scanState->lock);
            scanState->hasMoreFiles = hasMoreFiles;
            scanState->pluginName = {};
        }

        scanState->finished.store (true);
    }
}

void PluginScanner::stepFinished (std::uint64_t number)
{
    if (! isScanning)
        return;

    // The wake-up is posted just before its step marks itself finished. One that comes first is
    // posted again, for the step is about to be done, rather than left to the next tick.
    if (number == stepsLaunched && stepRunning && ! scanState->finished.load())
    {
        juce::MessageManager::callAsync ([number, owner = juce::WeakReference<PluginScanner> (this)]
        {
            if (auto* scanner = owner.get())
                scanner->stepFinished (number);
        });

        return;
    }

    timerCallback();
}

void PluginScanner::takeStepResult()
{
    bool hasMoreFiles = false;
    bool crashed = false;
    ScanHelper::Crash crash;
    std::vector<int> outsideEnds;
    juce::String pluginName, identifier;

    {
        const std::lock_guard<std::mutex> guard (scanState->lock);
        hasMoreFiles = scanState->hasMoreFiles;
        pluginName = scanState->pluginName;
        identifier = scanState->identifier;
        crashed = scanState->crashed;
        crash = scanState->crash;
        outsideEnds = scanState->outsideEnds;
    }

    stepRunning = false;
    reportHelperFailure();
    blameCrashesBetweenLoads();

    for (const auto signalNumber : outsideEnds)
        log ("Plugin helper ended from outside (" + describeSignal (signalNumber) + ") while loading: " + identifier);

    if (crashed)
    {
        handleStepCrash (identifier, crash);
        return;
    }

    // Not the plugin's fault, so not excluded; but not described either.
    const bool gaveUp = (int) outsideEnds.size() == maxLoadsEndedFromOutside;

    if (gaveUp)
    {
        log ("Not scanned, its helper was ended from outside " + juce::String (maxLoadsEndedFromOutside) + " times: " + identifier);
        givenUpEntries.insert (identifier);
        ++failedCount;
    }

    // Taken before the next step starts, which adds to the same list.
    const auto taken = takeNewDescriptions (identifier);
    const bool added = taken.described && pluginName.isNotEmpty();
    const auto progress = directoryScanner->getProgress();

    if (taken.cacheChanged)
        cacheNeedsSave = true;

    endTrial (identifier);

    // The format's next entry loads while this one is saved and reported, so the save costs the
    // scan no time.
    if (hasMoreFiles)
        launchScanStep();

    if (pluginName.isNotEmpty() && ! gaveUp)
    {
        // Held back until the plugin is in the cache on disk, so that a plugin named in a
        // "Scanned: " line is there even when the process dies right after the line.
        log ((added ? "Scanned: " : "Skipped (already known): ") + pluginName);

        if (onProgress)
            onProgress (progress, pluginName);
    }

    saveCacheIfDue();

    if (hasMoreFiles)
        return;

    // The whole format's failures cost one rewrite of the exclude list. A plugin blamed for a crash
    // after its load failed is excluded for that already.
    juce::StringArray failures;

    for (const auto& failure : directoryScanner->getFailedFiles())
        if (givenUpEntries.count (failure) == 0)
            failures.add (failure);
    addToExcludeList (failures, ExcludeList::Reason::failedToLoad, "FAILED: ");
    failedCount += failures.size();

    ++currentFormatIndex;
    scanNextFormat();
}

void PluginScanner::cancelListing()
{
    if (listing != nullptr)
        listing->cancelled.store (true);

    listing.reset();
}

bool PluginScanner::stepsHaveReturned() const
{
    return scanState->finished.load() && (abandonedStep == nullptr || abandonedStep->finished.load());
}

void PluginScanner::releaseStoppedScan()
{
    // A step whose load was ended still rewrites the loading marker as it returns: the folder
    // stays this scan's until it has, and the timer keeps checking meanwhile.
    if (! stepsHaveReturned())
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
        // Ends a load in progress, and any a step launched just before the stop would begin: its
        // worker returns and is left to finish unobserved.
        helper->close();
        cancelListing();
        directoryScanner.reset();
        clearPluginLoading();
        isScanning = false;
        stepRunning = false;

        // A step that returned before the stop keeps what it found, though it is not reported.
        if (scanState->finished.load())
        {
            juce::String identifier;

            {
                const std::lock_guard<std::mutex> guard (scanState->lock);
                identifier = scanState->identifier;
            }

            if (takeNewDescriptions (identifier).cacheChanged)
                cacheNeedsSave = true;
        }

        if (cacheNeedsSave)
            saveCacheAndReleaseLog();

        const auto newPlugins = getNewPluginCount();
        log ("Scan stopped by user. Found " + juce::String (newPlugins) + " new plugins.");
        releaseStoppedScan();

        if (onFinished)
            onFinished (newPlugins, failedCount);

        return;
    }

    saveCacheIfDue();

    if (directoryScanner == nullptr)
        return;

    if (! stepRunning)
    {
        if (abandonedStep == nullptr)
        {
            launchScanStep();
        }
        else if (abandonedStep->finished.load())
        {
            abandonedStep.reset();
            restartFormat (false);
        }

        return;
    }

    if (scanState->finished.load())
    {
        takeStepResult();
        return;
    }

    // A helper ended from outside gives its plugin a fresh start, and the whole time to load.
    if (const auto starts = scanState->loadStarts.load(); starts != stepLoadStarts)
    {
        stepLoadStarts = starts;
        stepStartTime = (std::int64_t) readMillisecondCounter();
    }

    // Unsigned arithmetic keeps the difference right when the 32-bit counter wraps mid-step.
    const auto elapsed = readMillisecondCounter() - (juce::uint32) stepStartTime;

    if (elapsed <= 15000)
        return;

    // A WaveShell loads every plugin of its maker and may take as long as it needs.
    if (readLastDeadMansPedalEntry().containsIgnoreCase ("WaveShell"))
        return;

    handleScanTimeout();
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
