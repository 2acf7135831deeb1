#pragma once

#include "PluginsWindow.h"

// The plugins window's controls, as the tests reach them.
struct PluginsWindowTestAccess
{
    static FoundPluginsPage& found (PluginsComponent& c)        { return c.foundPage; }
    static ExcludedPluginsPage& excluded (PluginsComponent& c)  { return c.excludedPage; }
    static juce::TabbedComponent& tabs (PluginsComponent& c)    { return c.tabs; }
    static juce::TextEditor& filter (FoundPluginsPage& p)       { return p.filterBox; }
    static juce::TableListBox& table (FoundPluginsPage& p)      { return p.table; }
    static juce::Label& summary (FoundPluginsPage& p)           { return p.summaryLabel; }
    static juce::TextButton& showInFolder (FoundPluginsPage& p) { return p.showInFolderButton; }
    static juce::TableListBox& table (ExcludedPluginsPage& p)   { return p.table; }
    static juce::Label& status (ExcludedPluginsPage& p)         { return p.statusLabel; }
    static juce::TextButton& scanAgain (ExcludedPluginsPage& p) { return p.scanAgainButton; }
    static juce::TextButton& scanAgainAll (ExcludedPluginsPage& p) { return p.scanAgainAllButton; }
    static juce::TextButton& showInFolder (ExcludedPluginsPage& p) { return p.showInFolderButton; }
    static juce::TextEditor& details (ExcludedPluginsPage& p)   { return p.detailsView; }
    static juce::TextButton& copyDetails (ExcludedPluginsPage& p) { return p.copyDetailsButton; }
};
