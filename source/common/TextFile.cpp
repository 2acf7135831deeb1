#include "TextFile.h"

#include "Utf8.h"

#include <cstring>
#include <string>

juce::String readTextFile (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data) || data.isEmpty())
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    auto size = data.getSize();

    // JUCE writes every 16-bit unit of a UTF-16 file as a character of its own, which is always
    // well-formed.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)))
        return juce::String::createStringFromData (bytes, (int) size);

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    return textFromBytes (bytes, size);
}

juce::String textFromBytes (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (const auto* zero = std::memchr (bytes, 0, size))
        size = (size_t) (static_cast<const unsigned char*> (zero) - bytes);

    if (isValidUtf8 (bytes, size))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);

    std::string utf8;
    utf8.reserve (size * 2);

    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] < 0x80)
        {
            utf8 += (char) bytes[i];
        }
        else
        {
            utf8 += (char) (0xc0 | (bytes[i] >> 6));
            utf8 += (char) (0x80 | (bytes[i] & 0x3f));
        }
    }

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

juce::StringArray readTextFileLines (const juce::File& file)
{
    const auto text = readTextFile (file);
    juce::StringArray lines;
    lines.addLines (text);

    // The break that ends the last line starts no line of its own.
    if (text.isEmpty() || text.endsWithChar ('\n') || text.endsWithChar ('\r'))
        lines.remove (lines.size() - 1);

    return lines;
}
