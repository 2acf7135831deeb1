#include "TextOrder.h"

#include <algorithm>

namespace
{
constexpr juce::juce_wchar firstFolded = 0xc0, lastFolded = 0x17f;

// What each letter from U+00C0 to U+017F sorts as, sixteen to a line; nullptr for the two signs
// among them, × and ÷, which sort as themselves.
constexpr const char* latinFolds[lastFolded - firstFolded + 1] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",      // U+00C0
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "ss", // U+00D0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",      // U+00E0
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y",  // U+00F0
    "a", "a", "a", "a", "a", "a", "c", "c", "c", "c", "c", "c", "c", "c", "d", "d",       // U+0100
    "d", "d", "e", "e", "e", "e", "e", "e", "e", "e", "e", "e", "g", "g", "g", "g",       // U+0110
    "g", "g", "g", "g", "h", "h", "h", "h", "i", "i", "i", "i", "i", "i", "i", "i",       // U+0120
    "i", "i", "ij", "ij", "j", "j", "k", "k", "k", "l", "l", "l", "l", "l", "l", "l",     // U+0130
    "l", "l", "l", "n", "n", "n", "n", "n", "n", "n", "n", "n", "o", "o", "o", "o",       // U+0140
    "o", "o", "oe", "oe", "r", "r", "r", "r", "r", "r", "s", "s", "s", "s", "s", "s",     // U+0150
    "s", "s", "t", "t", "t", "t", "t", "t", "u", "u", "u", "u", "u", "u", "u", "u",       // U+0160
    "u", "u", "u", "u", "w", "w", "y", "y", "y", "z", "z", "z", "z", "z", "z", "s",       // U+0170
};

bool isCombiningMark (juce::juce_wchar c)
{
    return c >= 0x300 && c <= 0x36f;
}
} // namespace

std::string sortKey (const juce::String& text)
{
    std::string key;
    key.reserve ((size_t) text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x80)
        {
            key += (char) (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        else if (c >= firstFolded && c <= lastFolded && latinFolds[c - firstFolded] != nullptr)
        {
            key += latinFolds[c - firstFolded];
        }
        else if (! isCombiningMark (c))
        {
            char utf8[4];
            juce::CharPointer_UTF8 end (utf8);
            end.write (juce::CharacterFunctions::toLowerCase (c));
            key.append (utf8, (size_t) (end.getAddress() - utf8));
        }
    }

    return key;
}

int compareNaturally (const std::string& a, const std::string& b)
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

void sortRowsByText (std::vector<int>& rows, bool forwards, const std::vector<juce::String>& texts)
{
    std::vector<std::string> keys;
    keys.reserve (texts.size());

    for (const auto& text : texts)
        keys.push_back (sortKey (text));

    std::stable_sort (rows.begin(), rows.end(), [&] (int a, int b)
    {
        const auto order = compareNaturally (keys[(size_t) a], keys[(size_t) b]);
        return forwards ? order < 0 : order > 0;
    });
}
