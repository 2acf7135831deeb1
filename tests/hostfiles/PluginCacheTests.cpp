#include "CacheWriter.h"
#include "TestHelpers.h"

class PluginCacheFile : public HostFolderTest {};

namespace
{
juce::StringArray attributeNames (const juce::XmlElement& e)
{
    juce::StringArray names;

    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (e.getAttributeName (i));

    return names;
}
} // namespace

TEST_F (PluginCacheFile, SavedCacheOfARealPluginRoundTripsEveryAttribute)
{
    auto original = describeDebianVst2Plugin();
    ASSERT_EQ (original.fileOrIdentifier, debianVst2PluginPath) << "Debian's dpf-plugins-vst must be installed";

    // Values the plugin leaves at their defaults are set, so that each attribute is exercised.
    original.descriptiveName = original.name + " (three bands)";
    original.uniqueId = -123;
    original.deprecatedUid = 0;
    original.isInstrument = true;
    original.hasSharedContainer = true;
    original.hasARAExtension = true;
    original.lastInfoUpdateTime = juce::Time (0x18c2f1e3a05LL);

    PluginCache cache;
    cache.add (original);
    CacheWriter (cache).save();

    const auto xml = juce::XmlDocument::parse (hostFile (HostDataFolder::pluginCacheFileName));
    ASSERT_NE (xml, nullptr);
    const auto* element = xml->getChildByName ("PLUGIN");
    ASSERT_NE (element, nullptr);

    EXPECT_EQ (attributeNames (*element),
               juce::StringArray ({ "name", "descriptiveName", "format", "category", "manufacturer", "version", "file",
                                    "uniqueId", "isInstrument", "fileTime", "infoUpdateTime", "numInputs", "numOutputs",
                                    "isShell", "hasARAExtension", "uid" }));
    EXPECT_EQ (element->getStringAttribute ("uniqueId"), "ffffff85");
    EXPECT_EQ (element->getStringAttribute ("uid"), "0");
    EXPECT_EQ (element->getStringAttribute ("infoUpdateTime"), "18c2f1e3a05");
    EXPECT_EQ (element->getStringAttribute ("isShell"), "1");

    PluginCache reader;
    EXPECT_TRUE (reader.loadFromFile (HostDataFolder::pluginCacheFile()).loaded);
    ASSERT_EQ (reader.size(), 1);

    const auto loaded = reader.getDescriptions()[0];
    EXPECT_EQ (loaded.name, original.name);
    EXPECT_EQ (loaded.descriptiveName, original.descriptiveName);
    EXPECT_EQ (loaded.pluginFormatName, "VST");
    EXPECT_EQ (loaded.category, original.category);
    EXPECT_EQ (loaded.manufacturerName, original.manufacturerName);
    EXPECT_EQ (loaded.version, original.version);
    EXPECT_EQ (loaded.fileOrIdentifier, original.fileOrIdentifier);
    EXPECT_EQ (loaded.uniqueId, -123);
    EXPECT_EQ (loaded.isInstrument, true);
    EXPECT_EQ (loaded.lastFileModTime, original.lastFileModTime);
    EXPECT_EQ (loaded.lastInfoUpdateTime, original.lastInfoUpdateTime);
    EXPECT_EQ (loaded.numInputChannels, original.numInputChannels);
    EXPECT_EQ (loaded.numOutputChannels, original.numOutputChannels);
    EXPECT_EQ (loaded.hasSharedContainer, true);
    EXPECT_EQ (loaded.hasARAExtension, true);
    EXPECT_EQ (loaded.deprecatedUid, 0);
    EXPECT_GT (loaded.numOutputChannels, 0) << "a real plugin describes its channels";
}

TEST_F (PluginCacheFile, OmitsAnUnchangedDescriptiveNameAndWritesZeroIdsAsZero)
{
    PluginCache cache;
    cache.add (makeDescription ("Plain", "/usr/lib/vst3/Plain.vst3", 0));
    CacheWriter (cache).save();

    const auto text = hostFile (HostDataFolder::pluginCacheFileName).loadFileAsString();
    EXPECT_FALSE (text.contains ("descriptiveName"));
    EXPECT_TRUE (text.contains ("uniqueId=\"0\""));

    PluginCache reader;
    reader.loadFromFile (HostDataFolder::pluginCacheFile());
    ASSERT_EQ (reader.size(), 1);
    EXPECT_EQ (reader.getDescriptions()[0].descriptiveName, "Plain");
}

TEST_F (PluginCacheFile, EmptyCacheIsTheDeclarationAnEmptyLineAndAnEmptyRoot)
{
    const PluginCache empty;
    CacheWriter (empty).save();

    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS/>\r\n");
}

namespace
{
// What JUCE writes for a root with these attributes and children, in their order.
std::string writtenByJuce (const std::vector<std::pair<const char*, const char*>>& rootAttributes,
                           const std::vector<const juce::XmlElement*>& children)
{
    juce::XmlElement root ("KNOWNPLUGINS");

    for (const auto& [name, value] : rootAttributes)
        root.setAttribute (name, value);

    for (const auto* child : children)
        root.addChildElement (std::make_unique<juce::XmlElement> (*child).release());

    juce::MemoryOutputStream out;
    root.writeTo (out);
    return out.toString().toStdString();
}

std::unique_ptr<juce::XmlElement> withAttribute (std::unique_ptr<juce::XmlElement> e, const char* name, const char* value)
{
    e->setAttribute (name, value);
    return e;
}
} // namespace

// A host that saves its list with JUCE writes BLACKLISTED entries, and other versions write
// attributes and elements this one does not read: each stays where it was through a rewrite,
// an attribute with its plugin through a new description of it.
TEST_F (PluginCacheFile, WhatTheFileHoldsBeyondDescriptionsStaysInItsPlace)
{
    const auto a = makeDescription ("A", "/a.vst3", 1), b = makeDescription ("B", "/b.vst3", 2);
    const auto c = makeDescription ("C", "/c.vst3", 3), aAgain = makeDescription ("A, scanned again", "/a.vst3", 1);

    juce::XmlElement group ("GROUP"), blacklisted ("BLACKLISTED"), folder ("FOLDER");
    group.setAttribute ("name", juce::String::repeatedString ("a long name ", 8));
    blacklisted.setAttribute ("id", "/bad.vst3");
    folder.setAttribute ("path", "/x");
    folder.createNewChildElement ("ITEM")->addTextElement ("text & more");

    const auto aWithMore = withAttribute (a.createXml(), "addedLater", juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9"));
    const auto aAgainWithMore = withAttribute (aAgain.createXml(), "addedLater", juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9"));
    const std::vector<std::pair<const char*, const char*>> rootAttributes { { "version", "9" }, { "by", "another host" } };

    const auto before = writtenByJuce (rootAttributes, { &group, aWithMore.get(), &folder, b.createXml().get(), &blacklisted });
    writeBytes (HostDataFolder::pluginCacheFileName, before);

    PluginCache cache;
    ASSERT_TRUE (cache.loadFromFile (HostDataFolder::pluginCacheFile()));
    ASSERT_EQ (cache.size(), 2);
    CacheWriter writer (cache);
    writer.save();
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), before) << "unchanged";

    cache.add (c);
    writer.save();
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName),
               writtenByJuce (rootAttributes, { &group, aWithMore.get(), &folder, b.createXml().get(), &blacklisted, c.createXml().get() }))
        << "a plugin added";

    cache.add (aAgain);
    cache.removeIf ([] (const juce::PluginDescription& d) { return d.name == "B"; });
    writer.save();
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName),
               writtenByJuce (rootAttributes, { &group, aAgainWithMore.get(), &folder, &blacklisted, c.createXml().get() }))
        << "one described again, one removed";

    cache.removeIf ([] (const juce::PluginDescription&) { return true; });
    writer.save();
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), writtenByJuce (rootAttributes, { &group, &folder, &blacklisted }))
        << "every plugin removed";

    cache.replaceWith ({ a });
    writer.save();
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), writtenByJuce ({}, { a.createXml().get() })) << "replaced";
}

// Text between the root's children is kept without the spaces of the layout around it, so that
// rewrites do not grow it.
TEST_F (PluginCacheFile, TextBetweenItsElementsIsKeptAndDoesNotGrow)
{
    writeBytes (HostDataFolder::pluginCacheFileName,
                "<KNOWNPLUGINS>\n  a note &amp; more\n  <PLUGIN name=\"A\" format=\"VST3\" file=\"/a.vst3\" uniqueId=\"1\"/>\n</KNOWNPLUGINS>");
    std::string written;

    for (int i = 0; i < 3; ++i)
    {
        PluginCache cache;
        ASSERT_TRUE (cache.loadFromFile (HostDataFolder::pluginCacheFile()));
        ASSERT_EQ (cache.size(), 1);
        CacheWriter (cache).save();

        if (i > 0)
        {
            EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), written);
        }

        written = readBytes (HostDataFolder::pluginCacheFileName);
    }

    const auto xml = juce::XmlDocument::parse (hostFile (HostDataFolder::pluginCacheFileName));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildElement (0)->getText().trim(), "a note & more");
}

// The cache keeps its file's order, and what a scan finds goes to the end, so a save of an
// unchanged cache writes the same bytes again.
TEST_F (PluginCacheFile, KeepsTheOrderOfItsFileAndAddsAtTheEnd)
{
    {
        PluginCache writer;
        for (const auto* name : { "C", "A", "B" })
            writer.add (makeDescription (name, juce::String ("/") + name + ".vst3", 1));

        CacheWriter (writer).save();
    }

    const auto written = readBytes (HostDataFolder::pluginCacheFileName);

    PluginCache cache;
    cache.loadFromFile (HostDataFolder::pluginCacheFile());
    CacheWriter writer (cache);
    writer.save();
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), written);

    EXPECT_TRUE (cache.add (makeDescription ("D", "/D.vst3", 1)));
    EXPECT_FALSE (cache.add (makeDescription ("A again", "/A.vst3", 1))) << "a duplicate replaces its original";
    EXPECT_TRUE (cache.add (makeDescription ("A's sibling", "/A.vst3", 2))) << "another id in the same file is another plugin";
    writer.save();

    const auto xml = juce::XmlDocument::parse (hostFile (HostDataFolder::pluginCacheFileName));
    ASSERT_NE (xml, nullptr);

    juce::StringArray names;
    for (const auto* plugin : xml->getChildIterator())
        names.add (plugin->getStringAttribute ("name"));

    EXPECT_EQ (names, juce::StringArray ({ "C", "A again", "B", "D", "A's sibling" }));
}

//==============================================================================
namespace
{
struct CacheLoadCase
{
    const char* name;
    std::string bytes;
    FileKind kind;
    juce::StringArray namesAfter;
    bool loaded;
    juce::String problem = {};
};

void PrintTo (const CacheLoadCase& c, std::ostream* os) { *os << c.name; }

class PluginCacheLoad : public HostFolderTest, public ::testing::WithParamInterface<CacheLoadCase> {};

const std::string twoPlugins = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KNOWNPLUGINS>"
                               "<PLUGIN name=\"One\" format=\"VST\" file=\"/one.so\" uniqueId=\"1\" uid=\"1\"/>"
                               "<PLUGIN name=\"Two\" format=\"VST3\" file=\"/two.vst3\" uniqueId=\"2\" uid=\"2\"/>"
                               "</KNOWNPLUGINS>";
} // namespace

TEST_P (PluginCacheLoad, RebuildsTheListOrLeavesItAlone)
{
    const auto& c = GetParam();
    const auto file = hostFile (HostDataFolder::pluginCacheFileName);

    writeBytes (HostDataFolder::excludeListFileName, "/a.so\n");
    writeBytes (HostDataFolder::loadingMarkerFileName, "\xff\xfe");

    layOut (HostDataFolder::pluginCacheFileName, c.kind, c.bytes);

    const auto before = readBytes (HostDataFolder::pluginCacheFileName);

    PluginCache cache;
    cache.add (makeDescription ("Held", "/held.vst3", 9));

    PluginCache::FileReading reading;
    read (c.kind, [&] { reading = cache.loadFromFile (file); });

    juce::StringArray names;
    for (const auto& type : cache.getDescriptions())
        names.add (type.name);

    EXPECT_EQ (names, c.namesAfter);
    EXPECT_EQ (reading.loaded, c.loaded);
    EXPECT_EQ (reading.problem, c.problem);
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), before);
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "/a.so\n");
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "\xff\xfe");
}

INSTANTIATE_TEST_SUITE_P (Files, PluginCacheLoad, ::testing::Values (
    CacheLoadCase { "Missing", "", FileKind::missing, { "Held" }, false },
    CacheLoadCase { "FolderInPlaceOfFile", "", FileKind::folder, { "Held" }, false, "it is a folder" },
    CacheLoadCase { "Unreadable", twoPlugins, FileKind::unreadable, { "Held" }, false, "permission denied" },
    CacheLoadCase { "Empty", "", FileKind::bytes, { "Held" }, false, "it is empty" },
    CacheLoadCase { "Malformed", "<KNOWNPLUGINS><PLUGIN name=\"x\"", FileKind::bytes, { "Held" }, false, "it is not XML" },
    CacheLoadCase { "NotXmlAtAll", "\x01\x02\xff binary", FileKind::bytes, { "Held" }, false, "it is not XML" },
    CacheLoadCase { "StartsWithAZeroByte", std::string ("\0<KNOWNPLUGINS/>", 16), FileKind::bytes, { "Held" }, false, "it is not XML" },
    CacheLoadCase { "UnsafeToParse", "<!DOCTYPE KNOWNPLUGINS [<!ENTITY e \"<a/>\">]>\n<KNOWNPLUGINS>&e;</KNOWNPLUGINS>", FileKind::bytes,
                    { "Held" }, false, "it is not XML" },
    CacheLoadCase { "TwoPlugins", twoPlugins, FileKind::bytes, { "One", "Two" }, true },
    CacheLoadCase { "RootTagInOtherCase", "<knownplugins><PLUGIN name=\"One\" format=\"VST\" file=\"/one.so\" uniqueId=\"1\"/></knownplugins>",
                    FileKind::bytes, { "One" }, true },
    CacheLoadCase { "OtherRoot", "<PLUGINS><PLUGIN name=\"One\" format=\"VST\" file=\"/one.so\"/></PLUGINS>", FileKind::bytes, { "Held" },
                    false, "it is not a plugin list" },
    CacheLoadCase { "EmptyList", "<KNOWNPLUGINS/>", FileKind::bytes, {}, true },
    CacheLoadCase { "DuplicatesCountOnce", "<KNOWNPLUGINS><PLUGIN name=\"One\" format=\"VST\" file=\"/one.so\" uniqueId=\"1\"/>"
                                           "<PLUGIN name=\"One again\" format=\"VST\" file=\"/one.so\" uniqueId=\"1\"/></KNOWNPLUGINS>",
                    FileKind::bytes, { "One again" }, true }),
    [] (const auto& info) { return std::string (info.param.name); });
