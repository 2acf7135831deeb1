#pragma once

#include "ExcludedPluginsPage.h"
#include "FoundPluginsPage.h"
#include "HostFilesWatcher.h"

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
    explicit PluginsComponent (const juce::File& hostFolder);

    /** A scan of this program's window runs: the pages refuse changes meanwhile. */
    void setScanRunning (bool running);

    void resized() override;

private:
    friend struct PluginsWindowTestAccess;

    void setTabName (int index, const juce::String& text);

    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    FoundPluginsPage foundPage;
    ExcludedPluginsPage excludedPage;
    HostFilesWatcher watcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginsComponent)
};

/**
    The second window the "Plugins..." button opens, beside the main window and without a modal
    loop. Its close button asks the owner, through onCloseButton, to delete it.

    Threads: message thread only.
*/
class PluginsWindow final : public juce::DocumentWindow
{
public:
    static constexpr const char* title = "ZQ Host Plugin Scanner: Plugins";

    explicit PluginsWindow (const juce::File& hostFolder);

    PluginsComponent& getContent();

    /** Called by the close button; the owner deletes the window later, never inside the call. */
    std::function<void()> onCloseButton;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginsWindow)
};
