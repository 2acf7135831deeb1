#pragma once

#include "ExcludedPluginsPage.h"
#include "FoundPluginsPage.h"
#include "HostFilesWatcher.h"
#include "ScannerLookAndFeel.h"
#include "ScannerWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The content of the plugins window: a "Found" page with what the host will list, and an
    "Excluded" page with what the scans left out and why. Both follow the host data folder's files
    as they change, so plugins appear during a scan as it saves them.

    Threads: message thread only.
*/
class PluginsComponent final : public juce::Component
{
public:
    /** The smallest size at which every control of both pages is whole: the Excluded page's three
        buttons at their full width, with room beside them for its status line's word on a running
        scan, and a few rows of each table.
    */
    static constexpr int minimumWidth = 740;
    static constexpr int minimumHeight = 300;

    explicit PluginsComponent (const juce::File& hostFolder);
    ~PluginsComponent() override;

    /** A scan of this program's window runs: the pages refuse changes meanwhile. */
    void setScanRunning (bool running);

    void resized() override;

private:
    friend struct PluginsWindowTestAccess;

    void setTabName (int index, const juce::String& text);

    // First, so that it outlives the controls that draw with it.
    juce::SharedResourcePointer<ScannerLookAndFeel> lookAndFeel;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    FoundPluginsPage foundPage;
    ExcludedPluginsPage excludedPage;
    HostFilesWatcher watcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginsComponent)
};

/**
    The second window the "Plugins..." button opens, beside the main window (its owner places it)
    and without a modal loop. Its close button asks the owner, through onCloseButton, to delete it.

    Threads: message thread only.
*/
class PluginsWindow final : public ScannerWindow
{
public:
    static constexpr const char* title = "ZQ Host Plugin Scanner: Plugins";

    explicit PluginsWindow (const juce::File& hostFolder);

    PluginsComponent& getContent();

    /** Moves the window beside the main window, where the screen has room, else over it but below
        `keepClear`, the screen y down to which the main window stays in view (WindowPlacement).
    */
    void placeBeside (const juce::Component& mainWindow, int keepClear);

    /** Called by the close button; the owner deletes the window later, never inside the call. */
    std::function<void()> onCloseButton;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginsWindow)
};
