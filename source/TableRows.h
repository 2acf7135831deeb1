#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <vector>

/** Compares two lower-cased UTF-8 texts as a person reads them: a run of digits by its value, the
    rest byte by byte, which is by character. juce::String::compareNatural gives much the same
    order, but decodes and folds the case of every character at every comparison, which makes a
    sort of 20 000 plugin paths, alike for their first few dozen characters, take a tenth of a
    second.
*/
inline int compareNaturally (const std::string& a, const std::string& b)
{
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;

    while (i < a.size() && j < b.size())
    {
        if (isDigit (a[i]) && isDigit (b[j]))
        {
            // Leading zeros count for nothing; then the longer number is the larger.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            auto endA = i, endB = j;
            while (endA < a.size() && isDigit (a[endA])) ++endA;
            while (endB < b.size() && isDigit (b[endB])) ++endB;

            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;

            if (const auto order = a.compare (i, endA - i, b, j, endB - j); order != 0)
                return order < 0 ? -1 : 1;

            i = endA;
            j = endB;
            continue;
        }

        if (a[i] != b[j])
            return (unsigned char) a[i] < (unsigned char) b[j] ? -1 : 1;

        ++i;
        ++j;
    }

    return (i < a.size() ? 1 : 0) - (j < b.size() ? 1 : 0);
}

/** Sorts a table's row numbers by one column's text as a person reads it (compareNaturally, letter
    case ignored), ties kept in the order they had. `texts` holds the column's text of every row
    number.
*/
inline void sortRowsByText (std::vector<int>& rows, bool forwards, const std::vector<juce::String>& texts)
{
    std::vector<std::string> keys;
    keys.reserve (texts.size());

    for (const auto& text : texts)
        keys.push_back (text.toLowerCase().toStdString());

    std::stable_sort (rows.begin(), rows.end(), [&] (int a, int b)
    {
        const auto order = compareNaturally (keys[(size_t) a], keys[(size_t) b]);
        return forwards ? order < 0 : order > 0;
    });
}

/** The model of the plugins window's tables: cells of text on one line, cut with an ellipsis
    where they do not fit, striped rows, and each cell's whole text as its tooltip. A page gives
    the texts.
*/
class TextTableModel : public juce::TableListBoxModel
{
public:
    virtual juce::String getCellText (int row, int columnId) const = 0;
    /** A row as a screen reader announces it: every column, in a sentence. */
    virtual juce::String describeRow (int row) const = 0;

    void paintRowBackground (juce::Graphics& g, int row, int, int, bool rowIsSelected) override
    {
        const auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        const auto background = lookAndFeel.findColour (juce::ListBox::backgroundColourId);
        g.fillAll (rowIsSelected ? lookAndFeel.findColour (juce::TextEditor::highlightColourId)
                                 : (row % 2 != 0 ? background.brighter (0.05f) : background));
    }

    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool) override
    {
        g.setColour (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ListBox::textColourId));
        g.setFont (14.0f);
        g.drawText (getCellText (row, columnId), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
    }

    juce::String getCellTooltip (int row, int columnId) override { return getCellText (row, columnId); }
};

/** A table whose rows a screen reader announces by their contents: juce::TableListBox names each
    row "Row N", as the list box does, and never asks its table model.
*/
class AnnouncedTable final : public juce::TableListBox
{
public:
    AnnouncedTable (const juce::String& title, TextTableModel& tableModel)
        : juce::TableListBox (title, &tableModel), textModel (tableModel)
    {
        setTitle (title);
        setRowHeight (22);
    }

    ~AnnouncedTable() override { setModel (nullptr); }

private:
    juce::String getNameForRow (int row) override { return textModel.describeRow (row); }

    TextTableModel& textModel;
};
