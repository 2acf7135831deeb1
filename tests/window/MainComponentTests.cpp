// The window's content, driven as a person uses it: the idle state, the layout, the search-path
// list and its dialog, and scans started, followed and stopped from the buttons.

#include "HostFolderLock.h"
#include "MainComponent.h"
#include "PluginsWindowTestAccess.h"
#include "ScanTestHelpers.h"
#include "WindowChecks.h"
#include "WindowPlacement.h"

#include <functional>
#include <tuple>
#include <utility>

struct MainComponentTestAccess
{
    static juce::StringArray& searchPaths (MainComponent& c)    { return c.searchPaths; }
    static juce::ListBox& pathListBox (MainComponent& c)        { return c.pathListBox; }
    static juce::TextButton& addPathButton (MainComponent& c)   { return c.addPathButton; }
    static juce::TextButton& removePathButton (MainComponent& c) { return c.removePathButton; }
    static juce::TextButton& resetPathsButton (MainComponent& c) { return c.resetPathsButton; }
    static juce::TextButton& scanButton (MainComponent& c)      { return c.scanButton; }
    static juce::TextButton& stopButton (MainComponent& c)      { return c.stopButton; }
    static juce::TextButton& pluginsButton (MainComponent& c)   { return c.pluginsButton; }
    static PluginsWindow* pluginsWindow (MainComponent& c)      { return c.pluginsWindow.get(); }
    static juce::Label& titleLabel (MainComponent& c)           { return c.titleLabel; }
    static juce::Label& statusLabel (MainComponent& c)          { return c.statusLabel; }
    static juce::Label& pluginCountLabel (MainComponent& c)     { return c.pluginCountLabel; }
    static juce::ProgressBar& progressBar (MainComponent& c)    { return c.progressBar; }
    static juce::TextEditor& logView (MainComponent& c)         { return c.logView; }
    static double progress (const MainComponent& c)             { return c.progressValue; }
    static PluginScanner* scanner (MainComponent& c)            { return c.scanner.get(); }
    static void addChosenDirectory (MainComponent& c, const juce::File& f) { c.addChosenDirectory (f); }
    static void setClock (MainComponent& c, juce::Time (*clock)()) { c.currentTime = clock; }
};

using UI = MainComponentTestAccess;

namespace
{
// 9:05:07 in the morning, local time, on any day.
juce::Time morning()
{
    return juce::Time (2026, 11, 17, 9, 5, 7, 0, true);
}

// Which buttons are enabled, in the order Scan, Add, Remove, Reset, Stop.
std::vector<bool> enabledButtons (MainComponent& c)
{
    return { UI::scanButton (c).isEnabled(), UI::addPathButton (c).isEnabled(), UI::removePathButton (c).isEnabled(),
             UI::resetPathsButton (c).isEnabled(), UI::stopButton (c).isEnabled() };
}

const std::vector<bool> idle { true, true, true, true, false };
const std::vector<bool> scanning { false, false, false, false, true };

// A click as a person makes it: nothing happens on a disabled button, and the handler runs now,
// so that the state it leaves can be read before the scan's first timer tick.
void click (juce::Button& button)
{
    if (button.isEnabled() && button.onClick != nullptr)
        button.onClick();
}

juce::String logLines (const juce::StringArray& messages)
{
    juce::String text;

    for (const auto& message : messages)
        text << "[9:05:07] " << message << "\n";

    return text;
}
} // namespace

class MainComponentTest : public HostFolderTest {};

TEST_F (MainComponentTest, StartsIdleWithTheDefaultPaths)
{
    MainComponent c;

    EXPECT_EQ (c.getWidth(), 900);
    EXPECT_EQ (c.getHeight(), 600);
    EXPECT_EQ (UI::searchPaths (c), PluginScanner::getDefaultSearchPaths());
    EXPECT_EQ (UI::pathListBox (c).getListBoxModel()->getNumRows(), UI::searchPaths (c).size());
    EXPECT_EQ (UI::titleLabel (c).getText(), "Plugin Directories");
    EXPECT_EQ (UI::statusLabel (c).getText(), "Click 'Scan Plugins' to begin");
    EXPECT_EQ (UI::pluginCountLabel (c).getText(), "Plugins found: 0");
    EXPECT_TRUE (UI::logView (c).isEmpty());
    EXPECT_EQ (UI::progress (c), 0.0);
    EXPECT_EQ (enabledButtons (c), idle);
    EXPECT_EQ (UI::scanner (c), nullptr);
    EXPECT_FALSE (hostDirectory().exists()) << "nothing is read or written before a scan";
}

TEST_F (MainComponentTest, LaysOutTwelvePiecesAndShrinksFromTheBottomAndTheRight)
{
    MainComponent c;

    const auto bounds = [&c]
    {
        return std::vector<juce::Rectangle<int>> {
            UI::titleLabel (c).getBounds(), UI::pathListBox (c).getBounds(), UI::addPathButton (c).getBounds(),
            UI::removePathButton (c).getBounds(), UI::resetPathsButton (c).getBounds(), UI::scanButton (c).getBounds(),
            UI::stopButton (c).getBounds(), UI::pluginCountLabel (c).getBounds(), UI::statusLabel (c).getBounds(),
            UI::progressBar (c).getBounds(), UI::logView (c).getBounds(), UI::pluginsButton (c).getBounds()
        };
    };

    EXPECT_EQ (bounds(), (std::vector<juce::Rectangle<int>> {
                             { 10, 10, 880, 25 }, { 10, 40, 880, 160 }, { 10, 205, 100, 30 }, { 120, 205, 140, 30 },
                             { 270, 205, 140, 30 }, { 10, 245, 120, 30 }, { 140, 245, 80, 30 }, { 230, 245, 660, 30 },
                             { 10, 285, 880, 25 }, { 10, 315, 880, 25 }, { 10, 350, 880, 240 }, { 420, 205, 100, 30 } }));

    // Too low for everything: the log goes first, then the lowest pieces get no height at all.
    c.setSize (900, 300);
    EXPECT_EQ (UI::progressBar (c).getBounds(), juce::Rectangle<int> (10, 290, 880, 0));
    EXPECT_EQ (UI::statusLabel (c).getBounds(), juce::Rectangle<int> (10, 285, 880, 5));
    EXPECT_EQ (UI::logView (c).getHeight(), 0);

    // Too narrow: the count label goes first, then the buttons lose width from the right.
    c.setSize (300, 600);
    EXPECT_EQ (UI::pluginCountLabel (c).getWidth(), 60);
    EXPECT_EQ (UI::resetPathsButton (c).getBounds(), juce::Rectangle<int> (270, 205, 20, 30));
    EXPECT_EQ (UI::pluginsButton (c).getWidth(), 0);

    c.setSize (15, 15);
    const auto pieces = bounds();

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        EXPECT_GE (pieces[i].getWidth(), 0);
        EXPECT_GE (pieces[i].getHeight(), 0);

        for (size_t j = i + 1; j < pieces.size(); ++j)
            EXPECT_FALSE (pieces[i].intersects (pieces[j])) << i << " overlaps " << j;
    }
}

// The rows as drawn: selected, odd and even rows, and the list's background below the last row.
TEST_F (MainComponentTest, PathRowsAreStripedAndTheSelectedRowIsBlue)
{
    MainComponent c;
    UI::searchPaths (c) = juce::StringArray ("/a", "/b", "/c");
    auto& list = UI::pathListBox (c);
    list.updateContent();
    list.selectRow (1);

    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    const auto rowColour = [&image] (int row) { return image.getPixelAt (3, 1 + row * 24 + 12).getARGB(); };

    EXPECT_EQ (rowColour (0), 0xff333333u);
    EXPECT_EQ (rowColour (1), 0xff4444aau);
    EXPECT_EQ (rowColour (2), 0xff333333u) << "row 2 is even";
    EXPECT_EQ (rowColour (3), 0xff333333u) << "below the last row, the list's own background";
    EXPECT_EQ (image.getPixelAt (0, 80).getARGB(), 0xff555555u) << "the outline";
}

TEST_F (MainComponentTest, AChosenDirectoryIsAddedOnceAndAnythingElseChangesNothing)
{
    const auto plugins = folder ("Plugins");
    const auto lowerCase = folder ("plugins");
    const auto file = folder ("file.txt");
    ASSERT_TRUE (plugins.createDirectory());
    ASSERT_TRUE (lowerCase.createDirectory());
    ASSERT_TRUE (file.create());

    MainComponent c;
    const auto defaults = UI::searchPaths (c);

    const std::tuple<const char*, juce::File, juce::StringArray> steps[] = {
        { "a new directory", plugins, juce::StringArray (plugins.getFullPathName()) },
        { "the same again", plugins, juce::StringArray (plugins.getFullPathName()) },
        { "another letter case", lowerCase, juce::StringArray (plugins.getFullPathName(), lowerCase.getFullPathName()) },
        { "a cancelled dialog", juce::File(), juce::StringArray (plugins.getFullPathName(), lowerCase.getFullPathName()) },
        { "a file", file, juce::StringArray (plugins.getFullPathName(), lowerCase.getFullPathName()) },
        { "a missing directory", folder ("missing"), juce::StringArray (plugins.getFullPathName(), lowerCase.getFullPathName()) },
    };

    for (const auto& [what, chosen, added] : steps)
    {
        SCOPED_TRACE (what);
        UI::addChosenDirectory (c, chosen);
        EXPECT_EQ (UI::searchPaths (c), joined ({ defaults, added }));
        EXPECT_EQ (UI::pathListBox (c).getListBoxModel()->getNumRows(), UI::searchPaths (c).size());
    }
}

TEST_F (MainComponentTest, RemoveTakesTheSelectedRowAndResetBringsTheDefaultsBack)
{
    MainComponent c;
    const auto defaults = UI::searchPaths (c);
    ASSERT_GE (defaults.size(), 2);
    auto& list = UI::pathListBox (c);

    click (UI::removePathButton (c));
    EXPECT_EQ (UI::searchPaths (c), defaults) << "nothing selected, nothing removed";

    list.selectRow (defaults.size() - 1);
    click (UI::removePathButton (c));
    auto expected = defaults;
    expected.remove (defaults.size() - 1);
    EXPECT_EQ (UI::searchPaths (c), expected);

    UI::addChosenDirectory (c, juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    list.selectRow (0);
    click (UI::removePathButton (c));
    click (UI::resetPathsButton (c));
    EXPECT_EQ (UI::searchPaths (c), defaults);
    EXPECT_EQ (list.getListBoxModel()->getNumRows(), defaults.size());
}

// The folders the user added live only in the window: a reset that replaced them can be undone with
// the same button, until the list changes otherwise; a reset that would change nothing offers nothing.
TEST_F (MainComponentTest, AResetCanBeUndoneUntilTheListChangesOtherwise)
{
    const auto mine = folder ("mine");
    const auto other = folder ("other");
    ASSERT_TRUE (mine.createDirectory());
    ASSERT_TRUE (other.createDirectory());

    MainComponent c;
    const auto defaults = UI::searchPaths (c);
    auto& reset = UI::resetPathsButton (c);
    const auto shown = [&]
    {
        EXPECT_EQ (UI::pathListBox (c).getListBoxModel()->getNumRows(), UI::searchPaths (c).size());
        return std::pair (UI::searchPaths (c), reset.getButtonText());
    };
    using Shown = std::pair<juce::StringArray, juce::String>;

    click (reset);
    EXPECT_EQ (shown(), Shown (defaults, "Reset to Defaults")) << "the defaults already: nothing to undo";

    UI::addChosenDirectory (c, mine);
    const auto withMine = UI::searchPaths (c);
    click (reset);
    EXPECT_EQ (shown(), Shown (defaults, "Undo Reset"));
    UI::addChosenDirectory (c, folder ("missing"));
    EXPECT_EQ (shown(), Shown (defaults, "Undo Reset")) << "a choice that adds nothing keeps the undo";
    click (reset);
    EXPECT_EQ (shown(), Shown (withMine, "Reset to Defaults"));

    // Any other change after a reset makes the list the user's again, with nothing to undo.
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "a folder added", [&] { UI::addChosenDirectory (c, other); } },
        { "a folder removed", [&] { UI::pathListBox (c).selectRow (0); click (UI::removePathButton (c)); } },
    };

    for (const auto& [what, change] : changes)
    {
        SCOPED_TRACE (what);
        UI::searchPaths (c) = withMine;
        click (reset);
        change();
        const auto changed = UI::searchPaths (c);
        EXPECT_NE (changed, defaults);
        EXPECT_EQ (shown(), Shown (changed, "Reset to Defaults"));

        click (reset);
        EXPECT_EQ (shown(), Shown (defaults, "Undo Reset")) << "the changed list is reset, and can come back";
        click (reset);
        EXPECT_EQ (shown(), Shown (changed, "Reset to Defaults"));
    }
}

// Tab goes from the folder list to the buttons below it in reading order, so that the third Tab
// after a click in the list reaches "Reset to Defaults"; each control wears the focus ring while it
// has the focus, and none after.
TEST_F (MainComponentTest, EveryControlWearsTheFocusRingWhileItHasTheKeyboardFocus)
{
    MainComponent c;
    const auto window = windowAround (c);
    UI::stopButton (c).setEnabled (true); // as during a scan

    EXPECT_EQ (expectTheRingToFollowTheFocus (c), (std::vector<juce::Component*> {
                                                      &UI::pathListBox (c), &UI::addPathButton (c), &UI::removePathButton (c),
                                                      &UI::resetPathsButton (c), &UI::pluginsButton (c), &UI::scanButton (c),
                                                      &UI::stopButton (c), &UI::logView (c) }));
}

// At its minimum size every control is as in a full window but for the widths of the rows that span
// it, every button shows its whole text (also "Undo Reset"), and the log a few lines.
TEST_F (MainComponentTest, AtItsMinimumSizeEveryControlIsWhole)
{
    MainComponent c;
    const auto buttons = { &UI::addPathButton (c), &UI::removePathButton (c), &UI::resetPathsButton (c),
                           &UI::pluginsButton (c), &UI::scanButton (c), &UI::stopButton (c) };
    const std::initializer_list<juce::Component*> spanning { &UI::titleLabel (c), &UI::pathListBox (c), &UI::statusLabel (c), &UI::progressBar (c) };

    std::vector<juce::Rectangle<int>> full;

    for (auto* button : buttons)
        full.push_back (button->getBounds());

    for (auto* piece : spanning)
        full.push_back (piece->getBounds().withWidth (MainComponent::minimumWidth - 20));

    c.setSize (MainComponent::minimumWidth, MainComponent::minimumHeight);
    std::vector<juce::Rectangle<int>> smallest;

    for (auto* button : buttons)
        smallest.push_back (button->getBounds());

    for (auto* piece : spanning)
        smallest.push_back (piece->getBounds());

    EXPECT_EQ (smallest, full);

    UI::searchPaths (c).add (folder ("mine").getFullPathName());
    click (UI::resetPathsButton (c));
    ASSERT_EQ (UI::resetPathsButton (c).getButtonText(), "Undo Reset");

    for (auto* button : buttons)
        EXPECT_TRUE (showsItsWholeText (*button)) << button->getButtonText();

    EXPECT_TRUE (labelHolds (UI::pluginCountLabel (c), "New plugins found: 99999", 1.0f));

    const auto& log = UI::logView (c);
    EXPECT_GE (log.getHeight(), 4 * log.getFont().getHeight() + log.getBorder().getTopAndBottom()) << "four lines of the log";
    EXPECT_EQ (log.getBottom(), MainComponent::minimumHeight - 10);
}

// Without zenity or kdialog, as on a fresh machine, JUCE shows its own dialog.
TEST_F (MainComponentTest, AddPathOpensADirectoryDialogAndAddsWhatItChooses)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native dialog program is installed; this test drives JUCE's own dialog";

    const auto chosen = folder ("chosen");
    ASSERT_TRUE (chosen.createDirectory());

    MainComponent c;
    const auto defaults = UI::searchPaths (c);
    click (UI::addPathButton (c));

    juce::FileChooserDialogBox* dialog = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows() && dialog == nullptr; ++i)
            dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i));

        return dialog != nullptr;
    }, 5000));

    EXPECT_EQ (dialog->getName(), "Select Plugin Directory");

    // The dialog's folder browser, and its button named after the browser's action.
    juce::Array<juce::Component*> descendants { dialog };
    for (int i = 0; i < descendants.size(); ++i)
        descendants.addArray (descendants[i]->getChildren());

    juce::FileBrowserComponent* files = nullptr;
    for (auto* component : descendants)
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (component))
            files = browser;

    ASSERT_NE (files, nullptr);

    juce::TextButton* openButton = nullptr;
    for (auto* component : descendants)
        if (auto* button = dynamic_cast<juce::TextButton*> (component); button != nullptr && button->getButtonText() == files->getActionVerb())
            openButton = button;

    ASSERT_NE (openButton, nullptr);

    files->setRoot (chosen);
    ASSERT_TRUE (openButton->isEnabled());
    click (*openButton);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::searchPaths (c).size() == defaults.size() + 1; }, 5000));
    EXPECT_EQ (UI::searchPaths (c)[defaults.size()], chosen.getFullPathName());
}

// With zenity installed JUCE runs it instead. The desktop's dialog cannot be driven here, so a
// stand-in program of that name answers as zenity does: the chosen folder on its output.
TEST_F (MainComponentTest, AddPathAlsoWorksThroughTheDesktopsDialogProgram)
{
    const auto chosen = folder ("chosen by zenity");
    const auto bin = folder ("bin");
    ASSERT_TRUE (chosen.createDirectory());
    ASSERT_TRUE (bin.createDirectory());

    const auto zenity = bin.getChildFile ("zenity");
    ASSERT_TRUE (zenity.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/zenity-arguments.txt\"\necho "
                                         + chosen.getFullPathName().quoted ('\'') + "\n",
                                         false, false, "\n"));
    ASSERT_TRUE (zenity.setExecutePermission (true));

    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
    const bool nativeDialog = juce::FileChooser::isPlatformDialogAvailable();
    setenv ("PATH", path.toRawUTF8(), 1);

    if (! nativeDialog)
        GTEST_SKIP() << "JUCE settles once per process whether a dialog program exists; run this test on its own";

    setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
    MainComponent c;
    const auto defaults = UI::searchPaths (c);
    click (UI::addPathButton (c));

    const auto added = runMessageLoopUntil ([&] { return UI::searchPaths (c).size() == defaults.size() + 1; }, 10000);
    setenv ("PATH", path.toRawUTF8(), 1);

    ASSERT_TRUE (added);
    EXPECT_EQ (UI::searchPaths (c)[defaults.size()], chosen.getFullPathName());

    juce::StringArray arguments;
    arguments.addLines (folder ("zenity-arguments.txt").loadFileAsString());
    EXPECT_TRUE (arguments.contains ("--file-selection"));
    EXPECT_TRUE (arguments.contains ("--directory"));
    EXPECT_TRUE (arguments.contains ("--title=Select Plugin Directory"));
}

//==============================================================================
TEST_F (MainComponentTest, ScanningAnEmptyListOnlySaysSo)
{
    MainComponent c;
    UI::setClock (c, morning);
    UI::logView (c).setText ("earlier\n");
    UI::searchPaths (c).clear();

    click (UI::scanButton (c));

    EXPECT_EQ (UI::logView (c).getText(), "earlier\n" + logLines ({ "No search paths configured. Add directories first." }));
    EXPECT_EQ (enabledButtons (c), idle);
    EXPECT_EQ (UI::scanner (c), nullptr);
    EXPECT_EQ (UI::statusLabel (c).getText(), "Click 'Scan Plugins' to begin");
}

TEST_F (MainComponentTest, AScanIsFollowedInTheControlsAndTheTimeStampedLog)
{
    const auto plugin = installFixture ("vst3/ZQTestMulti3.vst3", folder ("plugins")).getFullPathName();
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    MainComponent c;
    UI::setClock (c, morning);
    UI::searchPaths (c) = paths;

    click (UI::scanButton (c));
    EXPECT_EQ (enabledButtons (c), scanning);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! UI::stopButton (c).isEnabled(); }));

    EXPECT_EQ (enabledButtons (c), idle);
    EXPECT_EQ (UI::progress (c), 1.0);
    EXPECT_EQ (UI::statusLabel (c).getText(), "Complete! Found 2 new plugins, 0 failures");
    EXPECT_EQ (UI::pluginCountLabel (c).getText(), "New plugins found: 2");

    EXPECT_EQ (UI::logView (c).getText(), logLines (joined ({ scanHeader (paths, 0),
                                                              { "Scanning for VST plugins...", "Scanning for VST3 plugins...",
                                                                "Scanned: " + plugin },
                                                              scanSummary (2, 2, 0) })));
    EXPECT_EQ (cachedIdentifiers().size(), 2);
}

TEST_F (MainComponentTest, StopShowsStoppedThenTheScannersOwnEnd)
{
    // Worked from the listing's end: the plugin that loads at once first, then the slow one.
    const auto slow = installFixture ("vst3/ZQTestSlow3.vst3", folder ("a"));
    installFixture ("vst3/ZQTestDescribe3.vst3", folder ("b"));

    MainComponent c;
    UI::setClock (c, morning);
    UI::searchPaths (c) = juce::StringArray (folder ("a").getFullPathName(), folder ("b").getFullPathName());

    click (UI::scanButton (c));
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return UI::statusLabel (c).getText() == "Scanning: " + slow.getFullPathName() && UI::progress (c) == 0.5;
    }));

    click (UI::stopButton (c));
    EXPECT_EQ (UI::statusLabel (c).getText(), "Stopped");
    EXPECT_EQ (enabledButtons (c), idle);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::statusLabel (c).getText() == "Stopped. Found 1 new plugins, 0 failures"; }));
    EXPECT_EQ (UI::progress (c), 0.5) << "the bar stays where the stop left it";
    EXPECT_EQ (enabledButtons (c), idle);
    EXPECT_TRUE (UI::logView (c).getText().endsWith (logLines ({ "Stop requested...", "Scan stopped by user. Found 1 new plugins." })));

    // The next scan starts from a clean status, not from the stopped one's.
    click (UI::scanButton (c));
    EXPECT_EQ (UI::statusLabel (c).getText(), "Starting the scan...");
    EXPECT_EQ (UI::pluginCountLabel (c).getText(), "New plugins found: 0");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::scanButton (c).isEnabled(); }));
    EXPECT_EQ (UI::statusLabel (c).getText(), "Complete! Found 1 new plugins, 0 failures");
}

// While a plugin hangs, the status names it, not the plugin that loaded before it, whose result
// moved the bar; how many load beside it is said too, whatever the number of loads at once.
TEST_F (MainComponentTest, TheStatusNamesThePluginLoadingLongest)
{
    const auto hang = installFixture ("vst2/ZQTestHang.so", folder ("plugins"), "A-Hang.so");
    const auto loaded = installFixture ("vst2/ZQTestDescribe.so", folder ("plugins"), "B-Loads.so");
    const auto slow = installFixture ("vst3/ZQTestSlow3.vst3", folder ("plugins"));

    MainComponent c;
    UI::searchPaths (c) = juce::StringArray (folder ("plugins").getFullPathName());

    click (UI::scanButton (c));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::progress (c) == 0.5; }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::statusLabel (c).getText() == "Scanning: " + hang.getFullPathName(); }));
    EXPECT_TRUE (UI::logView (c).getText().contains ("Scanned: " + loaded.getFullPathName()));

    // The next format's bar starts from nothing.
    releaseHang (hang);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::statusLabel (c).getText() == "Scanning: " + slow.getFullPathName(); }));
    EXPECT_EQ (UI::progress (c), 0.0);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::scanButton (c).isEnabled(); }));
    EXPECT_EQ (UI::statusLabel (c).getText(), "Complete! Found 3 new plugins, 0 failures");
}

// The status's last word on a scan whose cache could not be written says so.
TEST_F (MainComponentTest, AScanWhoseFilesCouldNotBeWrittenEndsSayingSo)
{
    installFixture ("vst3/ZQTestDescribe3.vst3", folder ("plugins"));

    MainComponent c;
    UI::searchPaths (c) = juce::StringArray (folder ("plugins").getFullPathName());

    {
        const ScopedFileSizeLimit nearlyFullDisk (0);
        click (UI::scanButton (c));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::scanButton (c).isEnabled(); }));
    }

    EXPECT_EQ (UI::statusLabel (c).getText(), "Ended, but files could not be written (see the log). Found 1 new plugins, 0 failures");
    EXPECT_EQ (UI::progress (c), 1.0);
    EXPECT_TRUE (UI::logView (c).getText().contains ("ERROR: Failed to write plugin cache file"));
}

// While the command-line scanner scans the same host data folder (held here as it holds it), the
// window says so and stays ready; once the folder is free, the next click scans.
TEST_F (MainComponentTest, AScanOfTheSameFolderElsewhereKeepsTheWindowIdleWithAWord)
{
    installFixture ("vst3/ZQTestDescribe3.vst3", folder ("plugins"));

    const auto refusal = "Another scan is using " + HostDataFolder::getZQHostDirectory().getFullPathName()
                       + ": this scan did not start; try again when it has finished";

    MainComponent c;
    UI::setClock (c, morning);
    UI::searchPaths (c) = juce::StringArray (folder ("plugins").getFullPathName());

    {
        const HostFolderLock otherScan (HostDataFolder::getZQHostDirectory());
        ASSERT_FALSE (otherScan.isHeldElsewhere());

        click (UI::scanButton (c));
        EXPECT_EQ (enabledButtons (c), idle);
        EXPECT_EQ (UI::statusLabel (c).getText(), "Not started: another scan is using the host folder; try again when it has finished");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::logView (c).getText().isNotEmpty(); }));
        EXPECT_EQ (UI::logView (c).getText(), logLines ({ refusal }));
        EXPECT_TRUE (hostDirectory().findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty()) << "nothing written";
    }

    click (UI::scanButton (c));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! UI::stopButton (c).isEnabled(); }));
    EXPECT_EQ (UI::statusLabel (c).getText(), "Complete! Found 1 new plugins, 0 failures");
    const auto finishedLog = UI::logView (c).getText();

    // Refused after a scan, the window keeps that scan's log and count, with the refusal below.
    const HostFolderLock otherScan (HostDataFolder::getZQHostDirectory());
    click (UI::scanButton (c));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::logView (c).getText() != finishedLog; }));
    EXPECT_EQ (UI::logView (c).getText(), finishedLog + logLines ({ refusal }));
    EXPECT_EQ (UI::pluginCountLabel (c).getText(), "New plugins found: 1");
}

TEST_F (MainComponentTest, ASecondScanClearsTheLogAndReplacesTheScanner)
{
    installFixture ("vst3/ZQTestDescribe3.vst3", folder ("plugins"));
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    MainComponent c;
    UI::setClock (c, morning);
    UI::searchPaths (c) = paths;

    click (UI::scanButton (c));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::scanButton (c).isEnabled(); }));
    const auto* first = UI::scanner (c);

    click (UI::scanButton (c));
    EXPECT_EQ (UI::progress (c), 0.0);
    EXPECT_NE (UI::scanner (c), first);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::scanButton (c).isEnabled(); }));

    EXPECT_TRUE (UI::logView (c).getText().startsWith (logLines ({ "Loaded plugin cache: 1 plugins" })));
    EXPECT_EQ (UI::logView (c).getText().indexOf ("=== Starting plugin scan ==="),
               UI::logView (c).getText().lastIndexOf ("=== Starting plugin scan ==="));
    EXPECT_EQ (UI::statusLabel (c).getText(), "Complete! Found 0 new plugins, 0 failures");
}

// The window closes mid-scan: the scan is stopped, and reports still on their way touch nothing.
TEST_F (MainComponentTest, DestroyingTheComponentDuringAScanStopsIt)
{
    const auto slow = installFixture ("vst3/ZQTestSlow3.vst3", folder ("plugins"));

    auto c = std::make_unique<MainComponent>();
    UI::searchPaths (*c) = juce::StringArray (folder ("plugins").getFullPathName());
    click (UI::scanButton (*c));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == slow.getFullPathName(); }));

    c.reset();
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

// "Plugins..." opens one window beside the main one, whatever the scan is doing; the window learns
// when a scan runs, and its close button takes it away.
TEST_F (MainComponentTest, PluginsOpensOneWindowThatFollowsTheScanAndClosesWithItsButton)
{
    const auto slow = installFixture ("vst3/ZQTestSlow3.vst3", folder ("plugins"));
    MainComponent c;
    UI::searchPaths (c) = juce::StringArray (folder ("plugins").getFullPathName());

    click (UI::pluginsButton (c));
    auto* window = UI::pluginsWindow (c);
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (window->getName(), "ZQ Host Plugin Scanner: Plugins");
    EXPECT_FALSE (window->isCurrentlyModal());

    click (UI::pluginsButton (c));
    EXPECT_EQ (UI::pluginsWindow (c), window) << "a second click brings the same window forward";

    const auto scanRunningSaid = [&]
    {
        return PluginsWindowTestAccess::status (PluginsWindowTestAccess::excluded (window->getContent())).getText().startsWith ("A scan is running");
    };

    click (UI::scanButton (c));
    EXPECT_TRUE (scanRunningSaid());
    EXPECT_TRUE (UI::pluginsButton (c).isEnabled()) << "the window can be opened during a scan";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::scanButton (c).isEnabled(); }));
    EXPECT_FALSE (scanRunningSaid());

    // The scan's plugin reaches the Found page.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return PluginsWindowTestAccess::found (window->getContent()).getNumRows() == 1; }, 10000));

    window->closeButtonPressed();
    EXPECT_EQ (UI::pluginsWindow (c), window) << "not deleted while its button is still being handled";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::pluginsWindow (c) == nullptr; }, 2000));

    // Opened during a scan, it knows at once.
    click (UI::scanButton (c));
    click (UI::pluginsButton (c));
    ASSERT_NE (UI::pluginsWindow (c), nullptr);
    EXPECT_TRUE (PluginsWindowTestAccess::status (PluginsWindowTestAccess::excluded (UI::pluginsWindow (c)->getContent())).getText().startsWith ("A scan is running"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return UI::scanButton (c).isEnabled(); }));
    juce::ignoreUnused (slow);
}

// The plugins window opens beside the main window where the screen has room, and otherwise over it
// but below its scan row, so that Scan and Stop stay in reach.
TEST_F (MainComponentTest, PluginsOpensBesideTheMainWindowOrBelowItsScanRow)
{
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_GE (area.getWidth(), MainComponent::minimumWidth + WindowPlacement::gap + PluginsComponent::minimumWidth)
        << "the test screen is too narrow for the two windows side by side";

    MainComponent c;
    const auto window = windowAround (c);
    const auto openPlugins = [&]
    {
        if (auto* open = UI::pluginsWindow (c))
        {
            open->closeButtonPressed();
            EXPECT_TRUE (runMessageLoopUntil ([&] { return UI::pluginsWindow (c) == nullptr; }, 2000));
        }

        click (UI::pluginsButton (c));
        return UI::pluginsWindow (c)->getScreenBounds();
    };

    // At its smallest, at the screen's left edge: right of it, level with it, narrowed to the room.
    window->setBounds (area.getX(), area.getY(), MainComponent::minimumWidth, MainComponent::minimumHeight);
    const auto main = window->getScreenBounds();
    const auto beside = openPlugins();
    EXPECT_EQ (beside.getTopLeft(), juce::Point<int> (main.getRight() + WindowPlacement::gap, main.getY()));
    EXPECT_LE (beside.getRight(), area.getRight());
    EXPECT_GE (beside.getWidth(), PluginsComponent::minimumWidth);

    // As wide as the screen: over it, below the scan row.
    window->setBounds (area.withHeight (600));
    const auto over = openPlugins();
    EXPECT_TRUE (over.intersects (window->getScreenBounds()));
    EXPECT_GE (over.getY(), UI::scanButton (c).getScreenBounds().getBottom());
    EXPECT_TRUE (area.contains (over));
}
