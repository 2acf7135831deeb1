// The cache writer against JUCE's own: the same bytes for any list.

#include "PluginCacheXml.h"
#include "TestHelpers.h"

namespace
{
std::string writtenByJuce (const juce::KnownPluginList& list)
{
    juce::MemoryOutputStream out;
    list.createXml()->writeTo (out);
    return out.toString().toStdString();
}

std::string document (const std::vector<std::string>& elements)
{
    return PluginCacheXml::writeDocument (std::vector<std::string_view> (elements.begin(), elements.end()));
}

juce::PluginDescription unusualDescription (int i)
{
    const juce::String awkward[] = { "", "plain", "a & b < c > d \"quoted\" 'single'", "tab\there\nnew line\r\nwindows",
                                     juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), "^`\x7f control",
                                     juce::String::repeatedString ("long name ", 20) };

    auto d = makeDescription (awkward[i % 7], "/usr/lib/vst3/" + awkward[(i + 3) % 7] + ".vst3", i * 7919 - 40000);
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
    d.lastFileModTime = juce::Time ((juce::int64) i * 1234567891011LL);
    d.lastInfoUpdateTime = juce::Time (-(juce::int64) i);
    return d;
}
} // namespace

TEST (PluginCacheXml, WritesTheBytesJuceWritesForAnyList)
{
    juce::KnownPluginList list;
    std::vector<std::string> elements;
    EXPECT_EQ (document (elements), writtenByJuce (list)) << "empty";

    for (int i = 0; i < 40; ++i)
    {
        list.addType (unusualDescription (i));
        // The list puts each description it is given first.
        elements.insert (elements.begin(), PluginCacheXml::writeElement (unusualDescription (i)));
    }

    ASSERT_EQ (list.getNumTypes(), 40);
    EXPECT_EQ (document (elements), writtenByJuce (list));
}

namespace
{
// What JUCE's parser and known-plugin list read from a text, in the text's order, each as written.
std::vector<std::string> readByJuce (const juce::String& text)
{
    std::vector<std::string> read;
    juce::KnownPluginList list;

    if (const auto xml = juce::XmlDocument (text).getDocumentElement())
        list.recreateFromXml (*xml);

    for (const auto& type : list.getTypes())
        read.insert (read.begin(), PluginCacheXml::writeElement (type));

    return read;
}

std::vector<std::string> written (const std::vector<juce::PluginDescription>& descriptions)
{
    std::vector<std::string> elements;

    for (const auto& d : descriptions)
        elements.push_back (PluginCacheXml::writeElement (d));

    return elements;
}
} // namespace

TEST (PluginCacheXml, ReadsWhatItWritesAsJuceReadsIt)
{
    std::vector<std::string> elements;

    for (int i = 0; i < 40; ++i)
        elements.push_back (PluginCacheXml::writeElement (unusualDescription (i)));

    const auto text = juce::String::fromUTF8 (document (elements).c_str());
    std::vector<juce::PluginDescription> read;
    ASSERT_TRUE (PluginCacheXml::readAsWritten (text, read));
    EXPECT_EQ (written (read), elements);
    EXPECT_EQ (written (read), readByJuce (text));
}

// Texts in the written layout are read directly, others are refused and left to JUCE's parser:
// either way the result must be JUCE's.
TEST (PluginCacheXml, ReadsTheWrittenLayoutAndRefusesEverythingElse)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string one = "<PLUGIN name=\"A &amp; &#233;\" format=\"VST\" file=\"/a.so\" uniqueId=\"1f\" isShell=\" yes\" numInputs=\"2x\"/>";

    const struct
    {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        { "empty root", declaration + "\r\n\r\n<KNOWNPLUGINS/>\r\n", true },
        { "line feeds only", declaration + "\n<KNOWNPLUGINS>\n  " + one + "\n</KNOWNPLUGINS>\n", true },
        { "a blacklist entry", declaration + "<KNOWNPLUGINS>" + one + "<BLACKLISTED id=\"/b.so\"/></KNOWNPLUGINS>", false },
        { "an attribute of another version", declaration + "<KNOWNPLUGINS><PLUGIN name=\"A\" file=\"/a.so\" isNew=\"1\"/></KNOWNPLUGINS>", false },
        { "an attribute on the root", declaration + "<KNOWNPLUGINS version=\"2\">" + one + "</KNOWNPLUGINS>", false },
        { "attribute given twice", declaration + "<KNOWNPLUGINS><PLUGIN name=\"A\" name=\"B\" file=\"/a.so\"/></KNOWNPLUGINS>", true },
        { "no declaration", "<KNOWNPLUGINS>" + one + "</KNOWNPLUGINS>", false },
        { "root in lower case", declaration + "<knownplugins>" + one + "</knownplugins>", false },
        { "single quotes", declaration + "<KNOWNPLUGINS><PLUGIN name='A' file='/a.so'/></KNOWNPLUGINS>", false },
        { "hexadecimal reference", declaration + "<KNOWNPLUGINS><PLUGIN name=\"&#xe9;\" file=\"/a.so\"/></KNOWNPLUGINS>", false },
        { "apostrophe reference", declaration + "<KNOWNPLUGINS><PLUGIN name=\"&apos;\" file=\"/a.so\"/></KNOWNPLUGINS>", false },
        { "reference to nothing", declaration + "<KNOWNPLUGINS><PLUGIN name=\"a&#0;b\" file=\"/a.so\"/></KNOWNPLUGINS>", false },
        { "raw UTF-8", declaration + "<KNOWNPLUGINS><PLUGIN name=\"Caf\xc3\xa9\" file=\"/a.so\"/></KNOWNPLUGINS>", false },
        { "tab in a value", declaration + "<KNOWNPLUGINS><PLUGIN name=\"a\tb\" file=\"/a.so\"/></KNOWNPLUGINS>", false },
        { "space around =", declaration + "<KNOWNPLUGINS><PLUGIN name = \"A\" file=\"/a.so\"/></KNOWNPLUGINS>", false },
        { "a comment", declaration + "<KNOWNPLUGINS><!-- x -->" + one + "</KNOWNPLUGINS>", false },
        { "a child element", declaration + "<KNOWNPLUGINS><PLUGIN name=\"A\"><X/></PLUGIN></KNOWNPLUGINS>", false },
        { "another element", declaration + "<KNOWNPLUGINS><PLUGINS name=\"A\"/></KNOWNPLUGINS>", false },
        { "text after the root", declaration + "<KNOWNPLUGINS/>x", false },
        { "cut short", declaration + "<KNOWNPLUGINS>" + one.substr (0, 30), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String::fromUTF8 (c.text.data(), (int) c.text.size());
        std::vector<juce::PluginDescription> read { makeDescription ("Untouched", "/u.so", 1) };

        ASSERT_EQ (PluginCacheXml::readAsWritten (text, read), c.read);

        if (c.read)
            EXPECT_EQ (written (read), readByJuce (text));
        else
            EXPECT_EQ (written (read), written ({ makeDescription ("Untouched", "/u.so", 1) }));
    }
}
