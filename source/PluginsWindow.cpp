/*
 * Builds the plugins window's content and keeps it current: the watcher's callbacks hand each new
 * plugin or exclusion list to its page and put the count in that page's tab. The scan state goes
 * the other way, from the owner through getContent() and setScanRunning() to both pages.
 */
#include "PluginsWindow.h"

PluginsComponent::PluginsComponent (const juce::File& hostFolder)
    : excludedPage (hostFolder),
      watcher (hostFolder)
{
    const auto background = findColour (juce::ResizableWindow::backgroundColourId);
    // The false leaves the page owned by this component, as a member, so the tabs must not delete
    // it; the order of these calls fixes the indices setTabName() is given.
    tabs.addTab ("Found", background, &foundPage, false);
    tabs.addTab ("Excluded", background, &excludedPage, false);

    // JUCE's tabs take no keyboard focus, in a bar that keeps Tab out; here Tab reaches them among
    // the other controls, and Return turns the page.
    tabs.getTabbedButtonBar().setFocusContainerType (juce::Component::FocusContainerType::none);

    for (int i = 0; i < tabs.getNumTabs(); ++i)
        tabs.getTabbedButtonBar().getTabButton (i)->setWantsKeyboardFocus (true);

    addAndMakeVisible (tabs);

    watcher.onPluginsChanged = [this] (std::shared_ptr<const HostFilesWatcher::Plugins> plugins)
    {
        // The count is read before the move below, which may leave the pointer null.
        setTabName (0, "Found", plugins->size());
        foundPage.setPlugins (std::move (plugins));
    };

    watcher.onExclusionsChanged = [this] (HostFilesWatcher::Exclusions exclusions)
    {
        setTabName (1, "Excluded", exclusions.size());
        excludedPage.setExclusions (std::move (exclusions));
    };

    excludedPage.onRetried = [this] { watcher.checkNow(); };

    setSize (960, 560);
}

void PluginsComponent::setScanRunning (bool running)
{
    foundPage.setScanRunning (running);
    excludedPage.setScanRunning (running);
}

void PluginsComponent::setTabName (int index, const juce::String& name, size_t count)
{
    // Three plugins give "Found (3)"; the button's title, which screen readers use, gets the same
    // text.
    const auto text = name + " (" + juce::String ((int) count) + ")";
    tabs.setTabName (index, text);
    tabs.getTabbedButtonBar().getTabButton (index)->setTitle (text);
}

void PluginsComponent::resized()
{
    tabs.setBounds (getLocalBounds());
}

//==============================================================================
PluginsWindow::PluginsWindow (const juce::File& hostFolder)
    : DocumentWindow (title,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::closeButton | DocumentWindow::minimiseButton,
                      false)
{
    setUsingNativeTitleBar (true);
    // The window takes ownership and, with true, fits itself to the content's 960 by 560.
    setContentOwned (std::make_unique<PluginsComponent> (hostFolder).release(), true);
    setResizable (true, false);
    setResizeLimits (520, 300, 10000, 10000);

    // As the main window: on the desktop once set up, so that no interim X window shows.
    addToDesktop();
}

PluginsComponent& PluginsWindow::getContent()
{
    // The cast holds because the constructor sets this content type.
    return *static_cast<PluginsComponent*> (getContentComponent());
}

void PluginsWindow::closeButtonPressed()
{
    if (onCloseButton != nullptr)
        onCloseButton();
}
