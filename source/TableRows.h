#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <vector>

/** Sorts a table's row numbers by one column's text as a person reads it: numbers by their value,
    letter case ignored, ties kept in the order they had. `textOf` gives a row's text in the column.
*/
template <typename TextOf>
void sortRowsByText (std::vector<int>& rows, bool forwards, TextOf&& textOf)
{
    std::stable_sort (rows.begin(), rows.end(), [&] (int a, int b)
    {
        const auto order = textOf (a).compareNatural (textOf (b));
        return forwards ? order < 0 : order > 0;
    });
}

/** A table whose rows a screen reader announces by their contents: juce::TableListBox names each
    row "Row N", as the list box does, and never asks its table model.
*/
class AnnouncedTable final : public juce::TableListBox
{
public:
    AnnouncedTable (const juce::String& title, juce::TableListBoxModel* model, std::function<juce::String (int row)> describeRow)
        : juce::TableListBox (title, model), describe (std::move (describeRow))
    {
        setTitle (title);
    }

private:
    juce::String getNameForRow (int row) override { return describe (row); }

    std::function<juce::String (int)> describe;
};

/** A row's background as the plugins window's tables draw it: striped, the selection highlighted. */
inline void paintTableRowBackground (const juce::Component& table, juce::Graphics& g, int row, bool rowIsSelected)
{
    const auto background = table.findColour (juce::ListBox::backgroundColourId);
    g.fillAll (rowIsSelected ? table.findColour (juce::TextEditor::highlightColourId)
                             : (row % 2 != 0 ? background.brighter (0.05f) : background));
}

/** A cell's text, on one line, cut with an ellipsis where it does not fit. */
inline void paintTableCellText (const juce::Component& table, juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (table.findColour (juce::ListBox::textColourId));
    g.setFont (14.0f);
    g.drawText (text, 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}
