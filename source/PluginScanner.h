#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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
    inside one of them. The only other threads are the worker steps that load one plugin each.

    Lifetime: an abandoned worker may still be inside a plugin when this object is destroyed.
    The format manager and the known-plugin list are therefore shared with every worker, and each
    worker's directory scanner keeps both alive, so nothing it uses is destroyed under it.
*/
class PluginScanner final : private juce::Timer
{
public:
    /** Registers the default formats; starts nothing. */
    PluginScanner();

    /** Stops the timer, waits at most 2 seconds for a running worker step, deletes the loading
        marker. Logs nothing and calls no callback.
    */
    ~PluginScanner() override;

    /** Progress of the current format (0 to 1) and the name of the plugin just examined. */
    std::function<void (float, const juce::String&)> onProgress;
    /** One log line, without time stamp or line break. */
    std::function<void (const juce::String&)> onLog;
    /** Called once at the end of a scan that ran out or was stopped: new plugins, failures. */
    std::function<void (int, int)> onFinished;

    /** Asks the running scan to stop; the next timer tick ends it. Ignored when idle. */
    void stopScan();

    /** Known plugins now, minus the number known when scanning began. */
    int getNewPluginCount() const;

    /** The formats' default plugin folders that serve every user of the machine. */
    static juce::StringArray getDefaultSearchPaths();

    /** The record through which one worker step hands its result to the message thread. */
    struct ScanState
    {
        /** False while a step runs; the worker stores true as its very last action. */
        std::atomic<bool> finished { true };
        /** Guards the two result fields below. */
        std::mutex lock;
        bool hasMoreFiles = false;
        juce::String pluginName;
    };

    //==============================================================================
    // The three files of the host data folder.
    static constexpr const char* pluginCacheFileName = "scannedplugins.xml";
    static constexpr const char* excludeListFileName = "Plugin-Exclude-List.txt";
    static constexpr const char* loadingMarkerFileName = "PluginScanner-Loading.txt";

private:
    friend struct PluginScannerTestAccess;

    // The host data folder and its files. These use no scanner state and touch only the disk.

    /** The folder of the scanner's three files; neither checked nor created here. */
    static juce::File getZQHostDirectory();

    /** Deletes the loading marker; a missing marker is no error. */
    static void clearPluginLoading();

    /** The loading marker's last non-blank line, trimmed, or an empty string. */
    static juce::String readLastDeadMansPedalEntry();

    void timerCallback() override;

    void log (const juce::String& line) const;

    /** A directory scanner over one of this scanner's formats that writes the loading marker.
        It also keeps the format manager and the known-plugin list alive, so a worker holding it
        may outlive this object.
    */
    std::shared_ptr<juce::PluginDirectoryScanner> makeDirectoryScanner (juce::AudioPluginFormat& format,
                                                                        const juce::FileSearchPath& searchPath);

    // The exclude list
    void loadExcludeList();
    void removeExcludedFromCache();
    void addToExcludeList (const juce::String& identifier);
    bool isPluginExcluded (const juce::String& identifier) const;

    // The plugin cache
    void loadPluginCache();
    void savePluginCache();

    std::shared_ptr<juce::AudioPluginFormatManager> formatManager;
    std::shared_ptr<juce::KnownPluginList> knownPlugins;
    juce::StringArray excludeList;
    std::shared_ptr<juce::PluginDirectoryScanner> directoryScanner;
    bool isScanning = false;
    bool stopRequested = false;
    int currentFormatIndex = 0;
    int failedCount = 0;
    int initialPluginCount = 0;
    juce::StringArray scanPaths;
    std::shared_ptr<ScanState> scanState;
    bool stepRunning = false;
    std::int64_t stepStartTime = 0;
    int pluginCountBeforeStep = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
