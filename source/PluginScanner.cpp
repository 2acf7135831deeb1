#include "PluginScanner.h"

#include <chrono>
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
                       getZQHostDirectory().getChildFile (loadingMarkerFileName))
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
    }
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
