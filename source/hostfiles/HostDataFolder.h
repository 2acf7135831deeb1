#pragma once

#include <juce_core/juce_core.h>

/**
    The host data folder, where the host application looks for the plugin cache, and the names of
    the scanner's three files in it, and of the fourth that only the scanner reads. Every file is addressed afresh from the folder at each use, so
    a folder made or replaced meanwhile is the one used.

    Threads: any.
*/
namespace HostDataFolder
{
/** The plugin cache the host reads. */
constexpr const char* pluginCacheFileName = "scannedplugins.xml";
/** The plugins a scan must not load (see ExcludeList). */
constexpr const char* excludeListFileName = "Plugin-Exclude-List.txt";
/** The plugins loading now (see LoadingMarker). */
constexpr const char* loadingMarkerFileName = "PluginScanner-Loading.txt";
/** What the system said and the plugins printed as they were excluded (see ExclusionDetails). */
constexpr const char* exclusionDetailsFileName = "Plugin-Exclude-Details.json";

/** "Application Support/ZQ/Host" in the user's application data folder; neither checked nor
    created here.
*/
juce::File getZQHostDirectory();

juce::File pluginCacheFile();
juce::File excludeListFile();
juce::File loadingMarkerFile();
juce::File exclusionDetailsFile();
} // namespace HostDataFolder
