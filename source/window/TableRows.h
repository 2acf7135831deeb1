#pragma once

#include "TextOrder.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
