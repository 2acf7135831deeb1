#pragma once

#include "FolderOpener.h"
#include "HostFilesWatcher.h"
#include "TableRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The "Found" page of the plugins window: the descriptions of the plugin cache, one row each, as
    the host will list them. Every column sorts; the filter box keeps the rows whose name, maker or
    file holds every word typed, letter case ignored. A cache that cannot be read shows no rows,
    and the summary says why. The page changes nothing on disk: "Show in Folder" only opens the
    folder of the selected plugin.

    Rows are kept as numbers into the cache's descriptions. Each description's filter text is made
    once per reading, and the sorted order once per reading or sort, so that typing in the filter
    only picks from that order: at 20 000 rows a letter takes milliseconds, a sort tens of them.

    Threads: message thread only.
*/
class FoundPluginsPage final : public juce::Component,
                               private TextTableModel
{
public:
    enum Column
    {
        nameColumn = 1,
        makerColumn,
        formatColumn,
        categoryColumn,
        versionColumn,
        kindColumn,
        fileColumn
    };

    /** The page of the cache in this host data folder. */
    explicit FoundPluginsPage (const juce::File& hostFolder);

    /** Shows a new reading of the cache; the filter, the sort order and the selected plugin stay. */
    void setPlugins (HostFilesWatcher::CacheReading reading);

    /** While a scan runs, the summary says that plugins appear as they are found. */
    void setScanRunning (bool running);

    /** The rows shown, in their order. */
    int getNumRows() override;
    /** The text of a cell as the table shows it. */
    juce::String getCellText (int row, int columnId) const override;
    juce::String describeRow (int row) const override;

    void resized() override;

private:
    friend struct PluginsWindowTestAccess;

    // TextTableModel
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    void selectedRowsChanged (int lastRowSelected) override;

    /** Puts every description in the order of the sort column. */
    void sortAll();
    /** Shows the descriptions that pass the filter, in the sort order, with the description of
        this number still selected when it is shown.
    */
    void updateRows (int keepSelected);
    /** The number of the selected description, or -1. */
    int selectedIndex() const;
    void updateSummary();
    void showSelectedInFolder();

    const juce::PluginDescription& descriptionOf (int row) const;
    static juce::String columnText (const juce::PluginDescription& description, int columnId);

    const juce::File cacheFile;
    std::shared_ptr<const HostFilesWatcher::Plugins> plugins = std::make_shared<const HostFilesWatcher::Plugins>();
    /** Why the cache could not be read, or empty. */
    juce::String cacheProblem;
    /** Each description's name, maker and file, lower-cased, for the filter; empty until the
        filter is first used after a reading.
    */
    std::vector<juce::String> filterTexts;
    /** Numbers of all the descriptions, in the sort order: a filter only picks from them. */
    std::vector<int> sorted;
    /** Numbers of the descriptions shown, in the order shown. */
    std::vector<int> rows;
    int sortColumn = nameColumn;
    bool sortForwards = true;
    bool scanRunning = false;
    FolderOpener folderOpener;

    // After the rows: the table asks for them as it is made.
    juce::TextEditor filterBox;
    AnnouncedTable table { "Found plugins", *this };
    juce::Label summaryLabel;
    juce::TextButton showInFolderButton { "Show in Folder" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FoundPluginsPage)
};
