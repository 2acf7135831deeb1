// The cache writer against JUCE's own: the same bytes for any list.

#include "PluginCacheXml.h"
#include "TestHelpers.h"

namespace
{
// The reference text, made with JUCE's default format, so its line wrapping, escapes and line ends
// are all part of the comparison.
std::string writtenByJuce (const juce::KnownPluginList& list)
{
    juce::MemoryOutputStream out;
    list.createXml()->writeTo (out);
    return out.toString().toStdString();
}

// Depends on i alone, so two calls with the same i give equal descriptions, one for the list and
// one for the writer under test. The different divisors make texts and flags meet in many
// combinations.
juce::PluginDescription unusualDescription (int i)
{
    // Seven texts; the 7 in the index calculations below must follow any change to their number.
    const juce::String awkward[] = { "", "plain", "a & b < c > d \"quoted\" 'single'", "tab\there\nnew line\r\nwindows",
                                     juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), "^`\x7f control",
                                     juce::String::repeatedString ("long name ", 20) };

    // The id differs for each i, so no two descriptions count as the same plugin. It is negative
    // up to i = 5 (39595 - 40000 = -405) and positive from i = 6 (47514 - 40000 = 7514).
    auto d = makeDescription (awkward[i % 7], "/usr/lib/vst3/" + awkward[(i + 3) % 7] + ".vst3", i * 7919 - 40000);
    // Equal to the name for even i, where the attribute is left out. For odd i it is the next text
    // in the array, which always differs from the name.
    d.descriptiveName = (i % 2 == 0) ? d.name : awkward[(i + 1) % 7];
    d.pluginFormatName = (i % 3 == 0) ? "VST" : "VST3";
    d.category = awkward[(i + 2) % 7];
    d.manufacturerName = awkward[(i + 4) % 7];
    d.version = awkward[(i + 5) % 7];
    d.deprecatedUid = -i;
    d.isInstrument = (i % 2 == 1);
    d.hasSharedContainer = (i % 3 == 1);
    d.hasARAExtension = (i % 5 == 1);
    d.numInputChannels = i % 3;
    d.numOutputChannels = 2 * i;
    // Zero for i = 0, then already beyond 32 bits at i = 1. The time set next is zero or negative,
    // which covers the sign.
    d.lastFileModTime = juce::Time ((juce::int64) i * 1234567891011LL);
    d.lastInfoUpdateTime = juce::Time (-(juce::int64) i);
    return d;
}
} // namespace

TEST (PluginCacheXml, WritesTheBytesJuceWritesForAnyList)
{
    juce::KnownPluginList list;
    std::vector<std::string> elements;
    EXPECT_EQ (PluginCacheXml::writeDocument (elements), writtenByJuce (list)) << "empty";

    for (int i = 0; i < 40; ++i)
    {
        list.addType (unusualDescription (i));
        // The list puts each description it is given first.
        elements.insert (elements.begin(), PluginCacheXml::writeElement (unusualDescription (i)));
    }

    // Had the list merged two descriptions as duplicates, the two sides would no longer describe
    // the same plugins.
    ASSERT_EQ (list.getNumTypes(), 40);
    EXPECT_EQ (PluginCacheXml::writeDocument (elements), writtenByJuce (list));
}
