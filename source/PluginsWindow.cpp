#include "PluginsWindow.h"

PluginsComponent::PluginsComponent (const juce::File& hostFolder)
    : foundPage (hostFolder),
      excludedPage (hostFolder),
      watcher (hostFolder)
{
    const auto background = findColour (juce::ResizableWindow::backgroundColourId);
    tabs.addTab ("Found", background, &foundPage, false);
    tabs.addTab ("Excluded", background, &excludedPage, false);

    // JUCE's tabs take no keyboard focus, in a bar that keeps Tab out; here Tab reaches them among
    // the other controls, and Return turns the page.
    tabs.getTabbedButtonBar().setFocusContainerType (juce::Component::FocusContainerType::none);

    for (int i = 0; i < tabs.getNumTabs(); ++i)
        tabs.getTabbedButtonBar().getTabButton (i)->setWantsKeyboardFocus (true);

    addAndMakeVisible (tabs);

    watcher.onPluginsChanged = [this] (HostFilesWatcher::CacheReading reading)
    {
        // A count of 0 would say the host lists nothing, which an unreadable file does not tell.
        if (reading.problem.isEmpty())
            setTabName (0, "Found (" + juce::String ((int) reading.plugins->size()) + ")");
        else
            setTabName (0, "Found (unreadable)");

        foundPage.setPlugins (std::move (reading));
    };

    watcher.onExclusionsChanged = [this] (HostFilesWatcher::Exclusions exclusions)
    {
        setTabName (1, "Excluded (" + juce::String ((int) exclusions.size()) + ")");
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

void PluginsComponent::setTabName (int index, const juce::String& text)
{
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
