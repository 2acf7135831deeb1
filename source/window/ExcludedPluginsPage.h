#pragma once

#include "ExclusionRetry.h"
#include "FolderOpener.h"
#include "HostFilesWatcher.h"
#include "TableRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The "Excluded" page of the plugins window: every entry of the exclude list with the reason, the
    cause and the time of its exclusion, and below the table the selected plugin's details: what
    the system said of its failure and what it printed while it loaded, which "Copy Details" puts
    on the clipboard for a bug report. "Scan Again" and "Scan Again All" take exclusions back
    exactly as the command line's --retry does (ExclusionRetry), so that the next scan loads those
    plugins again; both are refused while a scan runs, and the page says why. "Show in Folder"
    opens the folder of the selected plugin.

    Threads: message thread only. A retry writes the exclude list on a thread of its own, so that
    a slow disk never holds up the window; its result comes back to the message thread.
*/
class ExcludedPluginsPage final : public juce::Component,
                                  private TextTableModel
{
public:
    enum Column
    {
        fileColumn = 1,
        reasonColumn,
        timeColumn,
        causeColumn
    };

    /** The host data folder whose exclude list a retry edits. */
    explicit ExcludedPluginsPage (const juce::File& hostFolder);

    /** Shows a new reading of the exclude list; the sort order and the selected entries stay. */
    void setExclusions (HostFilesWatcher::Exclusions newExclusions);

    /** A scan of this window runs: the retry buttons are off, and the page says why. */
    void setScanRunning (bool running);

    /** Called after a retry changed the exclude list. */
    std::function<void()> onRetried;

    int getNumRows() override;
    juce::String getCellText (int row, int columnId) const override;
    juce::String describeRow (int row) const override;

    void resized() override;

private:
    friend struct PluginsWindowTestAccess;

    // TextTableModel
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    void selectedRowsChanged (int lastRowSelected) override;

    static juce::String columnText (const ExcludeList::Entry& entry, int columnId);
    /** What the details box shows of an excluded plugin, and Copy Details copies. */
    static juce::String detailsText (const ExcludedPlugin& excluded);

    void updateRows();
    void updateButtons();
    void updateDetails();
    void copyDetails();
    /** Takes back the exclusions of these paths; every entry when `all` is set. */
    void retry (juce::StringArray paths, bool all);
    void retryFinished (const ExclusionRetry& result);
    void showSelectedInFolder();

    const juce::File folder;
    HostFilesWatcher::Exclusions exclusions;
    /** Numbers of the entries shown, in the order shown. */
    std::vector<int> rows;
    int sortColumn = 0; // 0: the list's own order
    bool sortForwards = true;
    bool scanRunning = false;
    bool retryRunning = false;
    FolderOpener folderOpener;

    // After the rows: the table asks for them as it is made.
    AnnouncedTable table { "Excluded plugins", *this };
    juce::TextEditor detailsView;
    juce::TextButton copyDetailsButton { "Copy Details" };
    juce::Label statusLabel;
    juce::TextButton scanAgainButton { "Scan Again" };
    juce::TextButton scanAgainAllButton { "Scan Again All" };
    juce::TextButton showInFolderButton { "Show in Folder" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExcludedPluginsPage)
};
