#pragma once

#include "PluginScanner.h"
#include "PluginsWindow.h"
#include "ScannerLookAndFeel.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

/**
    The whole content of the main window: the plugin folders to scan, the buttons that edit them
    and start and stop a scan, the status lines, the progress bar and the time-stamped log; and
    "Plugins...", which opens the one plugins window (PluginsWindow) beside it.

    Threads: message thread only. The scanner's reports are posted back to the message thread,
    and only those posted closures touch the controls.
*/
class MainComponent final : public juce::Component
{
public:
    /** The smallest size at which every control is whole: the four buttons of the folder list side
        by side, and the log a few lines high below the rows of fixed height.
    */
    static constexpr int minimumWidth = 530;
    static constexpr int minimumHeight = 450;

    /** Shows the default plugin folders, idle, at 900 by 600. */
    MainComponent();

    /** Stops a running scan; destroying the scanner may wait up to 2 seconds for a load in this process. */
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows the search paths, one folder per striped row. It reads the list on every call. */
    class PathListModel final : public juce::ListBoxModel
    {
    public:
        explicit PathListModel (const juce::StringArray& pathsToShow);

        int getNumRows() override;
        void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& event) override;
        void selectedRowsChanged (int lastRowSelected) override;

    private:
        const juce::StringArray& paths;
    };

private:
    friend struct MainComponentTestAccess;

    /** "Add Path...": opens the directory dialog; its choice arrives in addChosenDirectory. */
    void addSearchPath();
    /** Adds an existing directory that is not listed yet with exactly this text. */
    void addChosenDirectory (const juce::File& chosen);
    void removeSelectedPath();
    /** "Reset to Defaults" puts the default folders in place of a list that differs from them, and
        becomes "Undo Reset", which brings that list back, until the list changes otherwise.
    */
    void resetPaths();
    void pathsChanged();

    /** "Scan Plugins": a new scanner over the listed folders. */
    void startScan();
    void stopScan();
    /** The status line's word on a scan that has ended. */
    static juce::String describeScanEnd (const PluginScanner& ended, int newPlugins, int failures);
    void addLogMessage (const juce::String& message);
    void setScanning (bool scanning);

    /** "Plugins...": opens the plugins window, or brings the open one to the front. */
    void showPluginsWindow();

    /** Runs an update of the controls on the message thread later, unless this component has
        gone or a newer scan has replaced the scanner that reported it. Callable on any thread.
    */
    void postFromScanner (const PluginScanner* from, std::function<void (MainComponent&)> update);

    // First, so that it outlives the controls that draw with it.
    juce::SharedResourcePointer<ScannerLookAndFeel> lookAndFeel;
    juce::Label titleLabel;
    juce::ListBox pathListBox;
    juce::StringArray searchPaths;
    /** The list a reset replaced, while "Undo Reset" can bring it back. */
    std::optional<juce::StringArray> pathsBeforeReset;
    juce::TextButton addPathButton { "Add Path..." };
    juce::TextButton removePathButton { "Remove Selected" };
    /** Named by pathsChanged: "Reset to Defaults" or "Undo Reset". */
    juce::TextButton resetPathsButton;
    juce::TextButton scanButton { "Scan Plugins" };
    juce::TextButton stopButton { "Stop" };
    juce::Label pluginCountLabel;
    juce::Label statusLabel;
    juce::ProgressBar progressBar { progressValue };
    juce::TextEditor logView;
    double progressValue = 0.0;
    std::unique_ptr<PluginScanner> scanner;
    std::unique_ptr<PathListModel> pathListModel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::TextButton pluginsButton { "Plugins..." };
    /** Empty until "Plugins..." is clicked, and again once that window is closed. */
    std::unique_ptr<PluginsWindow> pluginsWindow;

    // Tests set the clock of the log's time stamps; nothing else changes it.
    juce::Time (*currentTime)() = juce::Time::getCurrentTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
