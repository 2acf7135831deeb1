#include "ExcludedPluginsPage.h"

#include "ExclusionReasons.h"
#include "HostDataFolder.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <thread>

ExcludedPluginsPage::ExcludedPluginsPage (const juce::File& hostFolder)
    : folder (hostFolder)
{
    setTitle ("Excluded");

    auto& header = table.getHeader();
    const auto flags = juce::TableHeaderComponent::defaultFlags;
    header.addColumn ("File", fileColumn, 320, 80, -1, flags);
    header.addColumn ("Reason", reasonColumn, 170, 60, -1, flags);
    header.addColumn ("Cause", causeColumn, 300, 60, -1, flags);
    header.addColumn ("Excluded", timeColumn, 140, 60, -1, flags);

    table.setMultipleSelectionEnabled (true);

    detailsView.setTitle ("Exclusion details");
    detailsView.setMultiLine (true, true);
    detailsView.setReadOnly (true);
    detailsView.setScrollbarsShown (true);
    detailsView.setCaretVisible (false);
    copyDetailsButton.setTooltip ("Copy the selected plugin's details, for a bug report");
    copyDetailsButton.onClick = [this] { copyDetails(); };

    statusLabel.setTitle ("Excluded plugins status");
    scanAgainButton.setTooltip ("Take the selected plugins off the exclude list: the next scan loads them again");
    scanAgainAllButton.setTooltip ("Take every plugin off the exclude list: the next scan loads them all again");
    scanAgainButton.onClick = [this]
    {
        juce::StringArray paths;

        for (int i = 0; i < table.getNumSelectedRows(); ++i)
            if (const auto row = table.getSelectedRow (i); juce::isPositiveAndBelow (row, (int) rows.size()))
                paths.add (exclusions[(size_t) rows[(size_t) row]].entry.path);

        retry (paths, false);
    };
    scanAgainAllButton.onClick = [this] { retry ({}, true); };
    showInFolderButton.onClick = [this] { showSelectedInFolder(); };
    folderOpener.onFailure = [this] (const juce::String& message) { statusLabel.setText (message, juce::dontSendNotification); };

    for (auto* child : std::initializer_list<juce::Component*> { &table, &detailsView, &copyDetailsButton, &statusLabel, &scanAgainButton,
                                                                 &scanAgainAllButton, &showInFolderButton })
        addAndMakeVisible (child);

    updateButtons();
    updateDetails();
}

void ExcludedPluginsPage::setExclusions (HostFilesWatcher::Exclusions newExclusions)
{
    std::set<juce::String> selected;

    for (int i = 0; i < table.getNumSelectedRows(); ++i)
        if (const auto row = table.getSelectedRow (i); juce::isPositiveAndBelow (row, (int) rows.size()))
            selected.insert (exclusions[(size_t) rows[(size_t) row]].entry.path);

    exclusions = std::move (newExclusions);
    updateRows();

    juce::SparseSet<int> reselected;

    for (int row = 0; row < (int) rows.size(); ++row)
        if (selected.count (exclusions[(size_t) rows[(size_t) row]].entry.path) != 0)
            reselected.addRange ({ row, row + 1 });

    table.setSelectedRows (reselected, juce::dontSendNotification);
    updateButtons();
    updateDetails();
}

void ExcludedPluginsPage::setScanRunning (bool running)
{
    scanRunning = running;

    if (running)
        statusLabel.setText ("A scan is running: exclusions can be taken back once it has ended.", juce::dontSendNotification);
    else
        statusLabel.setText ({}, juce::dontSendNotification);

    updateButtons();
}

void ExcludedPluginsPage::updateRows()
{
    rows.resize (exclusions.size());
    std::iota (rows.begin(), rows.end(), 0);

    if (sortColumn != 0)
    {
        std::vector<juce::String> texts;

        for (const auto& excluded : exclusions)
            texts.push_back (columnText (excluded.entry, sortColumn));

        sortRowsByText (rows, sortForwards, texts);
    }

    table.updateContent();
    table.repaint();
}

void ExcludedPluginsPage::updateButtons()
{
    const bool canChange = ! scanRunning && ! retryRunning;
    scanAgainButton.setEnabled (canChange && table.getNumSelectedRows() > 0);
    scanAgainAllButton.setEnabled (canChange && ! exclusions.empty());
    showInFolderButton.setEnabled (table.getNumSelectedRows() == 1);
    copyDetailsButton.setEnabled (table.getNumSelectedRows() == 1);
}

juce::String ExcludedPluginsPage::detailsText (const ExcludedPlugin& excluded)
{
    const auto& entry = excluded.entry;
    juce::StringArray lines (entry.path);
    lines.add ((entry.hasRecord ? "Excluded " + entry.excludedAt.formatted ("%Y-%m-%d %H:%M:%S") + ": " : juce::String())
               + ExclusionReasons::describe (entry));

    if (entry.cause.isNotEmpty())
        lines.add ("Cause: " + entry.cause);

    if (excluded.details.isNotEmpty())
        lines.add ("\n" + excluded.details);

    if (excluded.output.isNotEmpty())
        lines.add ("\nWhat it printed while it loaded:\n" + excluded.output.trimCharactersAtEnd ("\n"));

    return lines.joinIntoString ("\n");
}

void ExcludedPluginsPage::updateDetails()
{
    const auto selected = table.getNumSelectedRows();
    const auto row = table.getSelectedRow();

    if (selected == 1 && juce::isPositiveAndBelow (row, (int) rows.size()))
        detailsView.setText (detailsText (exclusions[(size_t) rows[(size_t) row]]), false);
    else if (selected > 1)
        detailsView.setText (juce::String (selected) + " plugins selected: select one to see why it was excluded.", false);
    else
        detailsView.setText (exclusions.empty() ? juce::String() : juce::String ("Select a plugin to see why it was excluded."), false);
}

void ExcludedPluginsPage::copyDetails()
{
    const auto row = table.getSelectedRow();

    if (table.getNumSelectedRows() != 1 || ! juce::isPositiveAndBelow (row, (int) rows.size()))
        return;

    const auto& excluded = exclusions[(size_t) rows[(size_t) row]];
    juce::SystemClipboard::copyTextToClipboard (detailsText (excluded));
    statusLabel.setText ("Copied the details of " + excluded.entry.path + ".", juce::dontSendNotification);
}

void ExcludedPluginsPage::retry (juce::StringArray paths, bool all)
{
    // The buttons are off during a scan; this is what keeps a click that was already on its way
    // from changing anything.
    if (scanRunning || retryRunning)
        return;

    retryRunning = true;
    updateButtons();

    // A plain detached thread: juce::Thread::launch's thread can delete itself while the call
    // that started it still holds the thread's lock, which a retry refused at once makes happen.
    std::thread ([hostFolder = folder, paths = std::move (paths), all, page = juce::Component::SafePointer<ExcludedPluginsPage> (this)]
    {
        auto result = ExclusionRetry::takeBack (hostFolder, [&] (const juce::String& path)
        {
            return all || std::any_of (paths.begin(), paths.end(), [&] (const juce::String& asked) { return ExcludeList::same (asked, path); });
        });

        juce::MessageManager::callAsync ([page, result = std::move (result)]
        {
            if (page != nullptr)
                page->retryFinished (result);
        });
    }).detach();
}

void ExcludedPluginsPage::retryFinished (const ExclusionRetry& result)
{
    retryRunning = false;
    updateButtons();

    using Status = ExclusionRetry::Status;

    if (result.status == Status::scanRunning)
    {
        statusLabel.setText ("Nothing changed: a scan is running (in another window or the command-line scanner). Try again once it has ended.",
                             juce::dontSendNotification);
    }
    else if (result.status == Status::writeFailed)
    {
        statusLabel.setText ("Nothing changed: the exclude list could not be written: "
                                 + folder.getChildFile (HostDataFolder::excludeListFileName).getFullPathName(),
                             juce::dontSendNotification);
    }
    else
    {
        const auto count = result.taken.size();
        statusLabel.setText (count == 1 ? "The next scan loads " + result.taken[0] + " again."
                                        : "The next scan loads " + juce::String (count) + " plugins again.",
                             juce::dontSendNotification);

        if (onRetried != nullptr)
            onRetried();
    }
}

int ExcludedPluginsPage::getNumRows()
{
    return (int) rows.size();
}

juce::String ExcludedPluginsPage::getCellText (int row, int columnId) const
{
    return juce::isPositiveAndBelow (row, (int) rows.size()) ? columnText (exclusions[(size_t) rows[(size_t) row]].entry, columnId)
                                                             : juce::String();
}

juce::String ExcludedPluginsPage::columnText (const ExcludeList::Entry& entry, int columnId)
{
    switch (columnId)
    {
        case fileColumn:   return entry.path;
        case reasonColumn: return ExclusionReasons::describe (entry);
        case causeColumn:  return entry.cause;
        case timeColumn:   return entry.hasRecord ? entry.excludedAt.formatted ("%Y-%m-%d %H:%M:%S") : "-";
        default:           return {};
    }
}

void ExcludedPluginsPage::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    sortColumn = newSortColumnId;
    sortForwards = isForwards;
    updateRows();
}

void ExcludedPluginsPage::selectedRowsChanged (int)
{
    updateButtons();
    updateDetails();
}

juce::String ExcludedPluginsPage::describeRow (int row) const
{
    const auto cause = getCellText (row, causeColumn);
    return getCellText (row, fileColumn) + ", " + getCellText (row, reasonColumn) + (cause.isNotEmpty() ? ": " + cause : juce::String())
         + ", excluded " + getCellText (row, timeColumn);
}

void ExcludedPluginsPage::showSelectedInFolder()
{
    const auto path = getCellText (table.getSelectedRow(), fileColumn);

    if (path.isNotEmpty())
        folderOpener.show (path);
}

void ExcludedPluginsPage::resized()
{
    auto area = getLocalBounds().reduced (8);
    auto bottom = area.removeFromBottom (28);

    for (auto* button : { &showInFolderButton, &scanAgainAllButton, &scanAgainButton })
    {
        button->setBounds (bottom.removeFromRight (button == &scanAgainButton ? 110 : 130));
        bottom.removeFromRight (8);
    }

    statusLabel.setBounds (bottom);
    area.removeFromBottom (6);

    // The table keeps most of the height; the details the rest, from a few lines up.
    auto details = area.removeFromBottom (juce::jmax (60, area.getHeight() / 3));
    area.removeFromBottom (6);
    table.setBounds (area);
    copyDetailsButton.setBounds (details.removeFromRight (110).removeFromTop (28));
    details.removeFromRight (8);
    detailsView.setBounds (details);
}
