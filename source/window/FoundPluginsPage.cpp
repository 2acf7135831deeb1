#include "FoundPluginsPage.h"

#include "HostDataFolder.h"

#include <algorithm>
#include <numeric>

FoundPluginsPage::FoundPluginsPage (const juce::File& hostFolder)
    : cacheFile (hostFolder.getChildFile (HostDataFolder::pluginCacheFileName))
{
    setTitle ("Found");

    filterBox.setTitle ("Filter");
    filterBox.setTextToShowWhenEmpty ("Filter by name, maker or file", juce::Colours::grey);
    filterBox.onTextChange = [this] { updateRows (selectedIndex()); };
    filterBox.onEscapeKey = [this] { filterBox.clear(); updateRows (selectedIndex()); };

    auto& header = table.getHeader();
    const auto flags = juce::TableHeaderComponent::defaultFlags;
    header.addColumn ("Name", nameColumn, 200, 60, -1, flags);
    header.addColumn ("Maker", makerColumn, 130, 50, -1, flags);
    header.addColumn ("Format", formatColumn, 60, 40, -1, flags);
    header.addColumn ("Category", categoryColumn, 90, 40, -1, flags);
    header.addColumn ("Version", versionColumn, 60, 40, -1, flags);
    header.addColumn ("Type", kindColumn, 80, 40, -1, flags);
    header.addColumn ("File", fileColumn, 320, 80, -1, flags);
    header.setSortColumnId (nameColumn, true);

    table.setMultipleSelectionEnabled (false);

    summaryLabel.setTitle ("Found plugins summary");
    showInFolderButton.onClick = [this] { showSelectedInFolder(); };
    showInFolderButton.setEnabled (false);
    folderOpener.onFailure = [this] (const juce::String& message) { summaryLabel.setText (message, juce::dontSendNotification); };

    for (auto* child : std::initializer_list<juce::Component*> { &filterBox, &table, &summaryLabel, &showInFolderButton })
        addAndMakeVisible (child);

    updateSummary();
}

void FoundPluginsPage::setPlugins (HostFilesWatcher::CacheReading reading)
{
    // The selected plugin is found again in the new reading by its file and ids.
    const auto oldPlugins = plugins;
    const auto oldSelected = selectedIndex();
    plugins = std::move (reading.plugins);
    cacheProblem = std::move (reading.problem);
    int selected = -1;

    if (oldSelected >= 0)
    {
        const auto& wanted = (*oldPlugins)[(size_t) oldSelected];
        const auto found = std::find_if (plugins->begin(), plugins->end(), [&] (const juce::PluginDescription& d)
        {
            return d.uniqueId == wanted.uniqueId && d.deprecatedUid == wanted.deprecatedUid && d.fileOrIdentifier == wanted.fileOrIdentifier;
        });

        if (found != plugins->end())
            selected = (int) std::distance (plugins->begin(), found);
    }

    filterTexts.clear();
    sortAll();
    updateRows (selected);
}

int FoundPluginsPage::selectedIndex() const
{
    const auto row = table.getSelectedRow();
    return juce::isPositiveAndBelow (row, (int) rows.size()) ? rows[(size_t) row] : -1;
}

void FoundPluginsPage::setScanRunning (bool running)
{
    scanRunning = running;
    updateSummary();
}

void FoundPluginsPage::sortAll()
{
    std::vector<juce::String> texts;
    texts.reserve (plugins->size());

    for (const auto& description : *plugins)
        texts.push_back (columnText (description, sortColumn));

    sorted.resize (plugins->size());
    std::iota (sorted.begin(), sorted.end(), 0);
    sortRowsByText (sorted, sortForwards, texts);
}

void FoundPluginsPage::updateRows (int keepSelected)
{
    juce::StringArray words;
    words.addTokens (filterBox.getText().toLowerCase(), " \t", {});
    words.removeEmptyStrings();

    if (words.isEmpty())
    {
        rows = sorted;
    }
    else
    {
        // Made at the first use after a reading: most readings, a scan's among them, are never filtered.
        if (filterTexts.size() != plugins->size())
        {
            filterTexts.reserve (plugins->size());

            for (const auto& description : *plugins)
                filterTexts.push_back ((description.name + "\n" + description.manufacturerName + "\n" + description.fileOrIdentifier).toLowerCase());
        }

        rows.clear();

        for (const auto index : sorted)
        {
            const auto& text = filterTexts[(size_t) index];

            if (std::all_of (words.begin(), words.end(), [&] (const juce::String& word) { return text.contains (word); }))
                rows.push_back (index);
        }
    }

    table.updateContent();

    // The selected plugin stays selected wherever it moved, and nothing else is.
    const auto found = std::find (rows.begin(), rows.end(), keepSelected);
    const auto selectedRow = found != rows.end() ? (int) std::distance (rows.begin(), found) : -1;

    if (selectedRow >= 0)
        table.selectRow (selectedRow, true, true);
    else
        table.deselectAllRows();

    selectedRowsChanged (selectedRow);
    table.repaint();
    updateSummary();
}

void FoundPluginsPage::updateSummary()
{
    juce::String text;

    if (cacheProblem.isNotEmpty())
        text << "The host's plugin list could not be read (" << cacheProblem << "): " << cacheFile.getFullPathName();
    else if (rows.size() == plugins->size())
        text << (int) plugins->size() << (plugins->size() == 1 ? " plugin" : " plugins") << " in the host's list";
    else
        text << (int) rows.size() << " of " << (int) plugins->size() << " plugins match the filter";

    if (scanRunning)
        text << ". A scan is running: plugins appear here as they are found.";

    summaryLabel.setText (text, juce::dontSendNotification);
}

const juce::PluginDescription& FoundPluginsPage::descriptionOf (int row) const
{
    return (*plugins)[(size_t) rows[(size_t) row]];
}

int FoundPluginsPage::getNumRows()
{
    return (int) rows.size();
}

juce::String FoundPluginsPage::getCellText (int row, int columnId) const
{
    return juce::isPositiveAndBelow (row, (int) rows.size()) ? columnText (descriptionOf (row), columnId) : juce::String();
}

juce::String FoundPluginsPage::columnText (const juce::PluginDescription& description, int columnId)
{
    switch (columnId)
    {
        case nameColumn:     return description.name;
        case makerColumn:    return description.manufacturerName;
        case formatColumn:   return description.pluginFormatName;
        case categoryColumn: return description.category;
        case versionColumn:  return description.version;
        case kindColumn:     return description.isInstrument ? "Instrument" : "Effect";
        case fileColumn:     return description.fileOrIdentifier;
        default:             return {};
    }
}

void FoundPluginsPage::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    const auto selected = selectedIndex();
    sortColumn = newSortColumnId;
    sortForwards = isForwards;
    sortAll();
    updateRows (selected);
}

void FoundPluginsPage::selectedRowsChanged (int)
{
    showInFolderButton.setEnabled (table.getNumSelectedRows() == 1);
}

juce::String FoundPluginsPage::describeRow (int row) const
{
    if (! juce::isPositiveAndBelow (row, (int) rows.size()))
        return {};

    const auto& description = descriptionOf (row);
    return description.name + ", " + getCellText (row, kindColumn) + " by " + description.manufacturerName + ", "
         + description.pluginFormatName + ", " + description.category + ", version " + description.version + ", " + description.fileOrIdentifier;
}

void FoundPluginsPage::showSelectedInFolder()
{
    const auto row = table.getSelectedRow();

    if (juce::isPositiveAndBelow (row, (int) rows.size()))
        folderOpener.show (descriptionOf (row).fileOrIdentifier);
}

void FoundPluginsPage::resized()
{
    auto area = getLocalBounds().reduced (8);
    filterBox.setBounds (area.removeFromTop (26));
    area.removeFromTop (6);

    auto bottom = area.removeFromBottom (28);
    showInFolderButton.setBounds (bottom.removeFromRight (130));
    bottom.removeFromRight (8);
    summaryLabel.setBounds (bottom);
    area.removeFromBottom (6);

    table.setBounds (area);
}
