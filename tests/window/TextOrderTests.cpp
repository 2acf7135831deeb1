// The order of the plugins window's text columns: letter case and accents ignored, numbers by
// their value.

#include "TextOrder.h"

#include <gtest/gtest.h>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::StringArray sorted (const juce::StringArray& texts, bool forwards)
{
    std::vector<juce::String> column (texts.begin(), texts.end());
    std::vector<int> rows;

    for (int i = 0; i < texts.size(); ++i)
        rows.push_back (i);

    sortRowsByText (rows, forwards, column);
    juce::StringArray result;

    for (const auto row : rows)
        result.add (texts[row]);

    return result;
}
} // namespace

TEST (TextOrder, AccentedLettersSortBesideTheirPlainLetters)
{
    const struct
    {
        const char* what;
        juce::StringArray given, order;
    } cases[] = {
        { "as the user reported it", { "SLEEP8", utf8 ("\xc3\x89" "CHO d\xc3\xa9lai"), "alpha" },
                                     { "alpha", utf8 ("\xc3\x89" "CHO d\xc3\xa9lai"), "SLEEP8" } },
        { "Latin-1 and Latin Extended-A", { "Oslo", utf8 ("\xc3\x98resund"), "Azure", utf8 ("\xc5\x81\xc3\xb3" "d\xc5\xba"), utf8 ("\xc3\x85ngstr\xc3\xb6m"), "Lyon" },
                                          { utf8 ("\xc3\x85ngstr\xc3\xb6m"), "Azure", utf8 ("\xc5\x81\xc3\xb3" "d\xc5\xba"), "Lyon", utf8 ("\xc3\x98resund"), "Oslo" } },
        { "letters that stand for two", { "Strat", "Strasse 2", utf8 ("Stra\xc3\x9f" "e"), "Af", utf8 ("\xc3\x86ther"), "Ad" },
                                        { "Ad", utf8 ("\xc3\x86ther"), "Af", utf8 ("Stra\xc3\x9f" "e"), "Strasse 2", "Strat" } },
        // As macOS spells file names: a plain letter followed by a combining accent.
        { "decomposed accents", { "Effet", utf8 ("E\xcc\x81" "cho") }, { utf8 ("E\xcc\x81" "cho"), "Effet" } },
        { "numbers by their value", { "Celo 10", utf8 ("\xc4\x8c" "elo 9") }, { utf8 ("\xc4\x8c" "elo 9"), "Celo 10" } },
        // Ties are kept in the order they had, as for letter case.
        { "alike but for accents and case", { utf8 ("\xc3\x89" "cho"), "echo", "ECHO", utf8 ("\xc3\xa9" "cho") },
                                            { utf8 ("\xc3\x89" "cho"), "echo", "ECHO", utf8 ("\xc3\xa9" "cho") } },
        // Beyond these, characters sort by their code, after the Latin letters; signs stay signs.
        { "other scripts and signs", { utf8 ("\xd0\xa1\xd0\xb8\xd0\xbd\xd1\x82"), utf8 ("Z\xc3\xa8" "bre"), utf8 ("2\xc3\x97" "2"), "2x2" },
                                     { utf8 ("2x2"), utf8 ("2\xc3\x97" "2"), utf8 ("Z\xc3\xa8" "bre"), utf8 ("\xd0\xa1\xd0\xb8\xd0\xbd\xd1\x82") } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (sorted (c.given, true), c.order) << c.what;
}
