#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** True when the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing past
    U+10FFFF, no sequence cut short. JUCE's own check lets some of these through, and its string
    functions then read past the end of a broken sequence. Call it on any thread.
*/
inline bool isValidUtf8 (const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        const int extra = (lead >= 0xc2 && lead <= 0xdf) ? 1 : (lead >= 0xe0 && lead <= 0xef) ? 2 : (lead >= 0xf0 && lead <= 0xf4) ? 3 : 0;

        if (extra == 0 || i + (size_t) extra >= size)
            return false;

        juce::uint32 codePoint = lead & (0x3fu >> extra);

        for (int k = 1; k <= extra; ++k)
        {
            if ((bytes[i + (size_t) k] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (bytes[i + (size_t) k] & 0x3fu);
        }

        const juce::uint32 smallest[] = { 0, 0x80, 0x800, 0x10000 };

        if (codePoint < smallest[extra] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}
