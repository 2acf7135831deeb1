#include "MainComponent.h"

#include "HostDataFolder.h"
#include "LogLine.h"

#include <utility>

namespace
{
const juce::Colour windowBackground { 0xff222222 };
const juce::Colour listBackground { 0xff333333 };
const juce::Colour listOutline { 0xff555555 };
const juce::Colour selectedRow { 0xff4444aa };
const juce::Colour oddRow { 0xff2a2a2a };
const juce::Colour evenRow { 0xff333333 };

const juce::String resetText { "Reset to Defaults" };
const juce::String undoResetText { "Undo Reset" };

// Places fixed-width pieces from the row's left, 10 pixels apart, each taking its width or what is
// left; returns what is left of the row.
juce::Rectangle<int> layOutFromLeft (juce::Rectangle<int> row, std::initializer_list<std::pair<juce::Component*, int>> pieces)
{
    for (const auto& [component, width] : pieces)
    {
        component->setBounds (row.removeFromLeft (width));
        row.removeFromLeft (10);
    }

    return row;
}
} // namespace

//==============================================================================
MainComponent::PathListModel::PathListModel (const juce::StringArray& pathsToShow)
    : paths (pathsToShow)
{
}

int MainComponent::PathListModel::getNumRows()
{
    return paths.size();
}

void MainComponent::PathListModel::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    g.fillAll (rowIsSelected ? selectedRow : (rowNumber % 2 != 0 ? oddRow : evenRow));

    g.setColour (juce::Colours::white);
    g.setFont (14.0f);

    // The list box also paints the empty rows below the last entry.
    if (juce::isPositiveAndBelow (rowNumber, paths.size()))
        g.drawText (paths[rowNumber], 6, 0, width - 12, height, juce::Justification::centredLeft, true);
}

void MainComponent::PathListModel::listBoxItemClicked (int, const juce::MouseEvent&)
{
}

void MainComponent::PathListModel::selectedRowsChanged (int)
{
}

//==============================================================================
MainComponent::MainComponent()
    : titleLabel ({}, "Plugin Directories")
{
    setLookAndFeel (&lookAndFeel.get());
    pathListModel = std::make_unique<PathListModel> (searchPaths);

    pathListBox.setColour (juce::ListBox::backgroundColourId, listBackground);
    pathListBox.setColour (juce::ListBox::outlineColourId, listOutline);
    pathListBox.setOutlineThickness (1);
    pathListBox.setRowHeight (24);
    pathListBox.setModel (pathListModel.get());

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &pathListBox, &addPathButton, &removePathButton,
                                                                &resetPathsButton, &scanButton, &stopButton, &pluginCountLabel,
                                                                &statusLabel, &progressBar, &logView, &pluginsButton })
        addAndMakeVisible (child);

    titleLabel.setFont (juce::FontOptions (16.0f, juce::Font::plain));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);

    addPathButton.onClick = [this] { addSearchPath(); };
    removePathButton.onClick = [this] { removeSelectedPath(); };
    resetPathsButton.onClick = [this] { resetPaths(); };
    scanButton.onClick = [this] { startScan(); };
    stopButton.onClick = [this] { stopScan(); };
    pluginsButton.onClick = [this] { showPluginsWindow(); };

    stopButton.setEnabled (false);

    statusLabel.setText ("Click 'Scan Plugins' to begin", juce::dontSendNotification);
    pluginCountLabel.setText ("Plugins found: 0", juce::dontSendNotification);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    pluginCountLabel.setJustificationType (juce::Justification::centredLeft);

    logView.setMultiLine (true, true);
    logView.setReadOnly (true);
    logView.setScrollbarsShown (true);
    logView.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    logView.setColour (juce::TextEditor::textColourId, juce::Colours::lightgrey);

    searchPaths = PluginScanner::getDefaultSearchPaths();
    pathsChanged();

    ScannerLookAndFeel::outlineFocusedControls (*this);
    setSize (900, 600);
}

MainComponent::~MainComponent()
{
    if (scanner != nullptr)
        scanner->stopScan();

    // The list box outlives the model it points to.
    pathListBox.setModel (nullptr);
    setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (windowBackground);
}

void MainComponent::resized()
{
    // juce::Rectangle's remove functions take what is asked or what is left, never less than 0.
    auto area = getLocalBounds().reduced (10);

    titleLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (5);
    pathListBox.setBounds (area.removeFromTop (160));
    area.removeFromTop (5);

    layOutFromLeft (area.removeFromTop (30), { { &addPathButton, 100 }, { &removePathButton, 140 }, { &resetPathsButton, 140 },
                                               { &pluginsButton, 100 } });
    area.removeFromTop (10);

    pluginCountLabel.setBounds (layOutFromLeft (area.removeFromTop (30), { { &scanButton, 120 }, { &stopButton, 80 } }));
    area.removeFromTop (10);

    statusLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (5);
    progressBar.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    logView.setBounds (area);
}

//==============================================================================
void MainComponent::addSearchPath()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Select Plugin Directory", juce::File(), juce::String(), true);

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this] (const juce::FileChooser& chooser) { addChosenDirectory (chooser.getResult()); });
}

void MainComponent::addChosenDirectory (const juce::File& chosen)
{
    // A cancelled dialog gives an empty path.
    if (chosen.getFullPathName().isEmpty() || ! chosen.isDirectory())
        return;

    if (! searchPaths.addIfNotAlreadyThere (chosen.getFullPathName()))
        return;

    pathsBeforeReset.reset();
    pathsChanged();
}

void MainComponent::removeSelectedPath()
{
    const auto row = pathListBox.getSelectedRow();

    if (! juce::isPositiveAndBelow (row, searchPaths.size()))
        return;

    searchPaths.remove (row);
    pathsBeforeReset.reset();
    pathsChanged();
}

void MainComponent::resetPaths()
{
    // The folders the user added live nowhere else, so a reset can always be taken back.
    if (pathsBeforeReset.has_value())
    {
        searchPaths = *pathsBeforeReset;
        pathsBeforeReset.reset();
    }
    else if (const auto defaults = PluginScanner::getDefaultSearchPaths(); searchPaths != defaults)
    {
        pathsBeforeReset = std::exchange (searchPaths, defaults);
    }

    pathsChanged();
}

void MainComponent::pathsChanged()
{
    resetPathsButton.setButtonText (pathsBeforeReset.has_value() ? undoResetText : resetText);
    pathListBox.updateContent();
    pathListBox.repaint();
}

//==============================================================================
void MainComponent::setScanning (bool scanning)
{
    for (auto* button : { &scanButton, &addPathButton, &removePathButton, &resetPathsButton })
        button->setEnabled (! scanning);

    stopButton.setEnabled (scanning);

    if (pluginsWindow != nullptr)
        pluginsWindow->getContent().setScanRunning (scanning);
}

void MainComponent::showPluginsWindow()
{
    if (pluginsWindow != nullptr)
    {
        pluginsWindow->toFront (true);
        return;
    }

    pluginsWindow = std::make_unique<PluginsWindow> (HostDataFolder::getZQHostDirectory());
    pluginsWindow->getContent().setScanRunning (stopButton.isEnabled());

    // The window's own close button must not delete it while it is still on the call stack.
    pluginsWindow->onCloseButton = [safeThis = juce::Component::SafePointer<MainComponent> (this)]
    {
        juce::MessageManager::callAsync ([safeThis]
        {
            if (safeThis != nullptr)
                safeThis->pluginsWindow = nullptr;
        });
    };

    // Clear of the scan row, so that Scan and Stop stay in reach.
    if (auto* mainWindow = getTopLevelComponent(); mainWindow != nullptr && mainWindow != this)
        pluginsWindow->placeBeside (*mainWindow, scanButton.getScreenBounds().getBottom());
    else
        pluginsWindow->centreWithSize (pluginsWindow->getWidth(), pluginsWindow->getHeight());

    pluginsWindow->setVisible (true);
}

void MainComponent::startScan()
{
    if (searchPaths.isEmpty())
    {
        addLogMessage ("No search paths configured. Add directories first.");
        return;
    }

    setScanning (true);

    // The new scanner exists before the old one goes, whose destruction may wait for its loads
    // and lets the host data folder go.
    auto previous = std::exchange (scanner, std::make_unique<PluginScanner>());
    previous.reset();

    // Every report is posted; only the posted updates touch the controls.
    const auto* current = scanner.get();

    scanner->onProgress = [this, current] (float progress, const juce::String&)
    {
        postFromScanner (current, [progress] (MainComponent& self)
        {
            self.progressValue = progress;
            self.pluginCountLabel.setText ("New plugins found: " + juce::String (self.scanner->getNewPluginCount()),
                                           juce::dontSendNotification);
        });
    };

    scanner->onActivity = [this, current] (const PluginScanner::Activity& activity)
    {
        postFromScanner (current, [text = activity.describe(), listing = activity.listing] (MainComponent& self)
        {
            // A stop's word stays until the scan's end replaces it.
            if (! self.stopButton.isEnabled())
                return;

            self.statusLabel.setText (text, juce::dontSendNotification);

            // The bar counts each format's plugins, from its listing on.
            if (listing)
                self.progressValue = 0.0;
        });
    };

    scanner->onLog = [this, current] (const juce::String& line)
    {
        postFromScanner (current, [line] (MainComponent& self) { self.addLogMessage (line); });
    };

    scanner->onFinished = [this, current] (int newPlugins, int failures)
    {
        postFromScanner (current, [newPlugins, failures] (MainComponent& self)
        {
            const auto& ended = *self.scanner;

            // A stopped scan's bar stays where the stop left it.
            if (! ended.wasStopped())
                self.progressValue = 1.0;

            self.statusLabel.setText (describeScanEnd (ended, newPlugins, failures), juce::dontSendNotification);
            self.pluginCountLabel.setText ("New plugins found: " + juce::String (newPlugins), juce::dontSendNotification);
            self.setScanning (false);
        });
    };

    // A command-line scan of the same host data folder keeps this one from starting; the
    // scanner's log line says so below the last scan's log, and the window stays ready.
    if (! scanner->startScan (searchPaths))
    {
        setScanning (false);
        statusLabel.setText ("Not started: another scan is using the host folder; try again when it has finished",
                             juce::dontSendNotification);
        return;
    }

    // The lines the scan logged so far are posted, and come after this.
    logView.clear();
    progressValue = 0.0;
    statusLabel.setText ("Starting the scan...", juce::dontSendNotification);
    pluginCountLabel.setText ("New plugins found: 0", juce::dontSendNotification);
}

juce::String MainComponent::describeScanEnd (const PluginScanner& ended, int newPlugins, int failures)
{
    const auto found = "Found " + juce::String (newPlugins) + " new plugins, " + juce::String (failures) + " failures";

    if (ended.scannedBeforeTheHelperOfOtherVersion())
        return "Stopped: the plugin helper belongs to another version; restart the program to scan the rest. " + found;

    if (ended.endedForHelperOfOtherVersion())
        return "Not scanned: the plugin helper belongs to another version; restart the program to scan";

    const auto notWritten = ended.getFailedWriteCount() > 0;

    if (ended.wasStopped())
        return juce::String (notWritten ? "Stopped, and files could not be written (see the log). " : "Stopped. ") + found;

    return juce::String (notWritten ? "Ended, but files could not be written (see the log). " : "Complete! ") + found;
}

void MainComponent::stopScan()
{
    if (scanner != nullptr)
        scanner->stopScan();

    setScanning (false);
    statusLabel.setText ("Stopped", juce::dontSendNotification);
}

void MainComponent::postFromScanner (const PluginScanner* from, std::function<void (MainComponent&)> update)
{
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this), from, update = std::move (update)]
    {
        if (safeThis != nullptr && safeThis->scanner.get() == from)
            update (*safeThis);
    });
}

void MainComponent::addLogMessage (const juce::String& message)
{
    logView.moveCaretToEnd();
    logView.insertTextAtCaret (timeStampedLogLine (currentTime(), message) + "\n");
}
