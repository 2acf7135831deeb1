// libFuzzer target: the cache's fast reader, given any text. Whatever it accepts must be what
// JUCE's parser reads from the same text, and it must never read out of bounds or hang.

#include "PluginCacheXml.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // As the scan reads a cache: UTF-8, cut at a zero byte.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    std::vector<juce::PluginDescription> fast;

    if (! PluginCacheXml::readAsWritten (text, fast))
        return 0;

    if (! PluginCacheXml::isSafeToParse (text))
        std::abort(); // the fast reader took a text that JUCE's own parser must not be given

    const auto xml = juce::XmlDocument (text).getDocumentElement();

    if (xml == nullptr)
        std::abort();

    size_t index = 0;

    for (auto* element : xml->getChildWithTagNameIterator ("PLUGIN"))
    {
        juce::PluginDescription slow;

        if (! slow.loadFromXml (*element))
            continue;

        if (index >= fast.size() || ! fast[index].isDuplicateOf (slow) || fast[index].name != slow.name
            || fast[index].version != slow.version || fast[index].lastInfoUpdateTime != slow.lastInfoUpdateTime)
            std::abort();

        ++index;
    }

    if (index != fast.size())
        std::abort();

    return 0;
}
