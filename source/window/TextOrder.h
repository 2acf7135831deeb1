#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The order of the plugins window's text columns, as a person reads them: letter case and
    accents ignored, so that "Écho" sorts beside "echo" and before "Sleep", and a run of digits by
    its value, so that "1.9" comes before "1.10". Call these on any thread.
*/

/** The text as it sorts: lower case, in UTF-8, with the letters of Latin-1 and Latin Extended-A
    folded to the plain letters they are written with ("é" as "e", "Ł" as "l", "æ" as "ae", "ß" as
    "ss"), and combining marks (the accents of a decomposed name, as macOS spells file names)
    left out. Other characters stay as they are, in lower case.
*/
std::string sortKey (const juce::String& text);

/** Compares two sort keys: a run of digits by its value, the rest byte by byte, which is by
    character. juce::String::compareNatural gives much the same order, but decodes and folds the
    case of every character at every comparison, which makes a sort of 20 000 plugin paths, alike
    for their first few dozen characters, take a tenth of a second.
*/
int compareNaturally (const std::string& a, const std::string& b);

/** Sorts a table's row numbers by one column's text, by sortKey and compareNaturally, ties kept
    in the order they had. `texts` holds the column's text of every row number.
*/
void sortRowsByText (std::vector<int>& rows, bool forwards, const std::vector<juce::String>& texts);
