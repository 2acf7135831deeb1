#include "PluginScanner.h"

#include <chrono>
#include <system_error>
#include <thread>

void addDefaultFormatsToManager (juce::AudioPluginFormatManager& manager)
{
    manager.addDefaultFormats();
}

//==============================================================================
PluginScanner::PluginScanner()
    : formatManager (std::make_shared<juce::AudioPluginFormatManager>()),
      knownPlugins (std::make_shared<juce::KnownPluginList>()),
      scanState (std::make_shared<ScanState>())
{
    ::addDefaultFormatsToManager (*formatManager);
}

PluginScanner::~PluginScanner()
{
    stopTimer();

    // A bounded wait: a plugin that hangs must not keep the window from closing.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        if (scanState->finished.load())
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    clearPluginLoading();
}

void PluginScanner::log (const juce::String& line) const
{
    if (onLog)
        onLog (line);
}

void PluginScanner::stopScan()
{
    if (! isScanning)
        return;

    stopRequested = true;
    log ("Stop requested...");
}

std::shared_ptr<juce::PluginDirectoryScanner> PluginScanner::makeDirectoryScanner (juce::AudioPluginFormat& format,
                                                                                  const juce::FileSearchPath& searchPath)
{
    struct Owner
    {
        Owner (std::shared_ptr<juce::AudioPluginFormatManager> formatsToKeep,
               std::shared_ptr<juce::KnownPluginList> listToKeep,
               juce::AudioPluginFormat& format,
               const juce::FileSearchPath& searchPath)
            : formats (std::move (formatsToKeep)),
              list (std::move (listToKeep)),
              scanner (*list, format, searchPath, true,
                       hostFile (loadingMarkerFileName))
        {
        }

        // Declared before the scanner, so that they outlive it.
        std::shared_ptr<juce::AudioPluginFormatManager> formats;
        std::shared_ptr<juce::KnownPluginList> list;
        juce::PluginDirectoryScanner scanner;
    };

    auto owner = std::make_shared<Owner> (formatManager, knownPlugins, format, searchPath);
    return { owner, &owner->scanner };
}

int PluginScanner::getNewPluginCount() const
{
    return knownPlugins->getNumTypes() - initialPluginCount;
}

juce::FileSearchPath PluginScanner::makeSearchPath() const
{
    juce::FileSearchPath searchPath;

    for (const auto& path : scanPaths)
        searchPath.add (juce::File (path));

    return searchPath;
}

//==============================================================================
void PluginScanner::startScan (const juce::StringArray& searchPaths)
{
    if (isScanning)
        return;

    scanPaths = searchPaths;
    isScanning = true;
    stopRequested = false;
    stepRunning = false;
    currentFormatIndex = 0;
    failedCount = 0;
    hungEntries.clear();

    loadPluginCache();
    loadExcludeList();

    const auto marker = hostFile (loadingMarkerFileName);

    if (marker.existsAsFile())
    {
        const auto crashed = readLastDeadMansPedalEntry();

        if (crashed.isNotEmpty())
        {
            log ("Detected crashed plugin from previous session: " + crashed);
            addToExcludeList (crashed);
        }

        marker.deleteFile();
    }

    // Without the folder the loading marker could not be written, and a plugin that crashes the
    // very first scan would crash every later one too.
    getZQHostDirectory().createDirectory();

    removeExcludedFromCache();
    initialPluginCount = knownPlugins->getNumTypes();

    log ("=== Starting plugin scan ===");
    log ("Search paths:");

    for (const auto& path : scanPaths)
        log ("  " + path);

    log ("Already known plugins: " + juce::String (initialPluginCount));

    scanNextFormat();
}

void PluginScanner::scanNextFormat()
{
    directoryScanner.reset();
    stepRunning = false;
    threwFiles.clear();

    if (auto* format = formatManager->getFormat (currentFormatIndex))
    {
        log ("Scanning for " + format->getName() + " plugins...");

        const auto searchPath = makeSearchPath();
        directoryScanner = makeDirectoryScanner (*format, searchPath);

        const auto pending = listPendingEntries (*format, searchPath);

        if (pending.changed)
            directoryScanner->setFilesOrIdentifiersToScan (pending.entries);

        if (pending.excludedCount > 0)
            log ("Excluded " + juce::String (pending.excludedCount) + " plugins from " + format->getName() + " scan");

        if (pending.skippedCount > 0)
            log ("Skipped " + juce::String (pending.skippedCount) + " already-known " + format->getName() + " plugins");

        startTimer (10);
        return;
    }

    stopTimer();
    clearPluginLoading();
    isScanning = false;

    const auto newPlugins = getNewPluginCount();
    savePluginCache();

    log ("=== Scan complete ===");
    log ("New plugins found: " + juce::String (newPlugins));
    log ("Total plugins in cache: " + juce::String (knownPlugins->getNumTypes()));
    log ("Failed: " + juce::String (failedCount));
    log ("Output: " + hostFile (pluginCacheFileName).getFullPathName());

    if (onFinished)
        onFinished (newPlugins, failedCount);
}

PluginScanner::PendingList PluginScanner::listPendingEntries (juce::AudioPluginFormat& format,
                                                              const juce::FileSearchPath& searchPath) const
{
    std::unordered_set<juce::String> knownIdentifiers;

    for (const auto& type : knownPlugins->getTypes())
        knownIdentifiers.insert (type.fileOrIdentifier);

    const auto candidates = format.searchPathsForPlugins (searchPath, true, false);
    const bool isVst = format.getName() == juce::VSTPluginFormat::getFormatName();

    PendingList pending;
    pending.entries.ensureStorageAllocated (candidates.size());

    for (const auto& entry : candidates)
    {
        // JUCE's VST format takes every shared object, also the binaries inside VST3 bundles,
        // which are not VST plugins and belong to the VST3 format.
        if (isVst && entry.containsIgnoreCase (".vst3/"))
        {
            pending.changed = true;
            continue;
        }

        if (isPluginExcluded (entry)
            || (entry.startsWith ("AudioUnit:") && format.getNameOfPluginFromIdentifier (entry).startsWith ("Z-")))
        {
            ++pending.excludedCount;
            pending.changed = true;
        }
        else if (knownIdentifiers.count (entry) > 0)
        {
            ++pending.skippedCount;
            pending.changed = true;
        }
        else if (! hungEntries.empty() && hungEntries.count (format.getNameOfPluginFromIdentifier (entry)) > 0)
        {
            pending.changed = true;
        }
        else
        {
            pending.entries.add (entry);
        }
    }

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
    pluginCountBeforeStep = knownPlugins->getNumTypes();
    // Only this step uses the directory scanner now, so this is the entry it will take.
    stepEntry = directoryScanner->getNextPluginFileThatWillBeScanned();
    scanState->finished.exchange (false);

    auto work = [state = scanState, scanner = directoryScanner, entry = stepEntry]() mutable
    {
        juce::String name;
        bool hasMoreFiles = true;
        bool threw = false;

        try
        {
            hasMoreFiles = scanner->scanNextFile (true, name);
        }
        catch (...)
        {
            // The load never returned normally, so the directory scanner left the entry in the
            // loading marker; a later restart would otherwise skip it without a report.
            threw = true;
            removeFromLoadingMarker (entry);

            if (name.isEmpty())
                name = entry;
        }

        {
            const std::lock_guard<std::mutex> guard (state->lock);
            state->hasMoreFiles = hasMoreFiles;
            state->pluginName = name;
            state->loadThrew = threw;
        }

        // The list of known plugins is a ChangeBroadcaster; when an abandoned step holds the
        // last reference it must not be destroyed on this thread. Handed over before the flag,
        // so that a step seen finished makes no further JUCE call.
        juce::MessageManager::callAsync ([toRelease = std::move (scanner)] {});

        state->finished.store (true);
    };

    try
    {
        startDetachedThread (std::move (work));
    }
    catch (const std::system_error&)
    {
        // No thread, so the entry is never examined: it is counted as failed, but the plugin is
        // not to blame and is not excluded. The next step takes the entry after it.
        const bool hasMoreFiles = directoryScanner->skipNextFile();

        if (stepEntry.isNotEmpty())
        {
            log ("FAILED: " + stepEntry);
            ++failedCount;
        }

        {
            const std::lock_guard<std::mutex> guard (scanState->lock);
            scanState->hasMoreFiles = hasMoreFiles;
            scanState->pluginName = {};
            scanState->loadThrew = false;
        }

        scanState->finished.store (true);
    }
}

bool PluginScanner::takeStepResult()
{
    bool hasMoreFiles = false;
    juce::String pluginName;
    bool loadThrew = false;

    {
        const std::lock_guard<std::mutex> guard (scanState->lock);
        hasMoreFiles = scanState->hasMoreFiles;
        pluginName = scanState->pluginName;
        loadThrew = scanState->loadThrew;
    }

    stepRunning = false;

    if (loadThrew)
        threwFiles.add (stepEntry);

    if (pluginName.isNotEmpty())
    {
        if (knownPlugins->getNumTypes() > pluginCountBeforeStep)
        {
            // Saved before it is reported, so that a plugin named in a "Scanned: " line is in the
            // cache on disk even when the process dies right after the line.
            savePluginCache();
            log ("Scanned: " + pluginName);
        }
        else
        {
            log ("Skipped (already known): " + pluginName);
        }

        if (onProgress)
            onProgress (directoryScanner->getProgress(), pluginName);
    }

    if (hasMoreFiles)
        return true;

    auto failedFiles = directoryScanner->getFailedFiles();
    failedFiles.addArray (threwFiles);

    for (const auto& identifier : failedFiles)
    {
        log ("FAILED: " + identifier);
        addToExcludeList (identifier);
        ++failedCount;
    }

    ++currentFormatIndex;
    scanNextFormat();
    return false;
}

void PluginScanner::handleScanTimeout()
{
    const auto entry = readLastDeadMansPedalEntry();
    log ("TIMEOUT (15s): " + (entry.isNotEmpty() ? entry : juce::String ("unknown plugin")) + " - skipping");

    if (entry.isNotEmpty())
        addToExcludeList (entry);

    ++failedCount;
    stepRunning = false;
    scanState = std::make_shared<ScanState>();

    if (stepEntry.isNotEmpty())
        hungEntries.insert (stepEntry);

    auto* format = formatManager->getFormat (currentFormatIndex);

    if (format == nullptr)
    {
        ++currentFormatIndex;
        scanNextFormat();
        return;
    }

    // The hung step keeps the old directory scanner, with the failures it found so far; those
    // plugins are in the new list again and are reported when they fail again.
    threwFiles.clear();
    const auto searchPath = makeSearchPath();
    directoryScanner = makeDirectoryScanner (*format, searchPath);
    directoryScanner->setFilesOrIdentifiersToScan (listPendingEntries (*format, searchPath).entries);

    log ("Restarted scanner for " + format->getName() + " format, continuing...");
}

void PluginScanner::timerCallback()
{
    if (stopRequested)
    {
        stopTimer();
        // A worker still inside a plugin keeps its own reference and is left to finish unobserved.
        directoryScanner.reset();
        clearPluginLoading();
        isScanning = false;
        stepRunning = false;

        const auto newPlugins = getNewPluginCount();
        log ("Scan stopped by user. Found " + juce::String (newPlugins) + " new plugins.");

        if (onFinished)
            onFinished (newPlugins, failedCount);

        return;
    }

    if (directoryScanner == nullptr)
        return;

    if (! stepRunning)
    {
        launchScanStep();
        return;
    }

    if (scanState->finished.load())
    {
        // The format's next entry starts on this same tick: waiting a period between every two
        // plugins would add a period to each plugin of the scan.
        if (takeStepResult() && ! stopRequested)
            launchScanStep();

        return;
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
