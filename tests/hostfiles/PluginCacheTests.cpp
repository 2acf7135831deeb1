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

TEST_F (PluginCacheFile, BlacklistedEntriesOfALoadedCacheAreDroppedAtTheNextSave)
{
    writeBytes (HostDataFolder::pluginCacheFileName,
                "<KNOWNPLUGINS><PLUGIN name=\"A\" format=\"VST3\" file=\"/a.vst3\" uniqueId=\"1\"/>"
                "<BLACKLISTED id=\"/bad.vst3\"/></KNOWNPLUGINS>");

    PluginCache cache;
    cache.loadFromFile (HostDataFolder::pluginCacheFile());
    CacheWriter (cache).save();

    const auto xml = juce::XmlDocument::parse (hostFile (HostDataFolder::pluginCacheFileName));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("BLACKLISTED"), nullptr);
    EXPECT_NE (xml->getChildByName ("PLUGIN"), nullptr);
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
