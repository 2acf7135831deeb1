#include "PluginsWindow.h"

#include "WindowPlacement.h"

PluginsComponent::PluginsComponent (const juce::File& hostFolder)
    : foundPage (hostFolder),
      excludedPage (hostFolder),
      watcher (hostFolder)
{
    setLookAndFeel (&lookAndFeel.get());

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

    // Only the page shown is a child of the tabs.
    for (auto* part : std::initializer_list<juce::Component*> { this, &foundPage, &excludedPage })
        ScannerLookAndFeel::outlineFocusedControls (*part);

    setSize (960, 560);
}

PluginsComponent::~PluginsComponent()
{
    setLookAndFeel (nullptr);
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
    : ScannerWindow (title,
                     DocumentWindow::closeButton | DocumentWindow::minimiseButton,
                     std::make_unique<PluginsComponent> (hostFolder),
                     { PluginsComponent::minimumWidth, PluginsComponent::minimumHeight })
{
    // On the desktop, but hidden until its owner has placed it.
    addToDesktop();
}

PluginsComponent& PluginsWindow::getContent()
{
    return *static_cast<PluginsComponent*> (getContentComponent());
}

void PluginsWindow::placeBeside (const juce::Component& mainWindow, int keepClear)
{
    // This window is not shown yet, so the frame round the main window stands for its own.
    const auto frame = WindowPlacement::frameOf (mainWindow);
    const auto main = frame.addedTo (mainWindow.getScreenBounds());
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (main);

    if (display == nullptr)
    {
        centreWithSize (getWidth(), getHeight());
        return;
    }

    const auto withFrame = [&frame] (int width, int height)
    {
        return juce::Point<int> (width + frame.getLeftAndRight(), height + frame.getTopAndBottom());
    };

    const auto* limits = getConstrainer();
    const auto placed = WindowPlacement::besideMainWindow (main,
                                                           keepClear,
                                                           withFrame (getWidth(), getHeight()),
                                                           withFrame (limits->getMinimumWidth(), limits->getMinimumHeight()),
                                                           display->userArea);
    setBounds (frame.subtractedFrom (placed));
}

void PluginsWindow::closeButtonPressed()
{
    if (onCloseButton != nullptr)
        onCloseButton();
}
