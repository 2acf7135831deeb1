// Loads real VST2 plugins that nobody here wrote through the project's VST2 headers. The test
// suite runs under AddressSanitizer, which aborts on the heap overflow that a wrongly sized
// speaker arrangement causes in every VST2 load.

#include "TestHelpers.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstddef>

TEST (Vst2HostingHeaders, SpeakerArrangementHoldsEightSpeakers)
{
    EXPECT_EQ (sizeof (VstSpeakerArrangement) - offsetof (VstSpeakerArrangement, speakers),
               8 * sizeof (VstSpeakerProperties));
}

class Vst2Hosting : public HostFolderTest {};

TEST_F (Vst2Hosting, DebianPluginsLoadAndDescribeThemselves)
{
    ScannedFormats formats;
    auto* vst = formats.find ("VST");
    ASSERT_NE (vst, nullptr);

    const auto plugins = linkDebianPlugins (folder ("debian")).findChildFiles (juce::File::findFiles, false, "*-vst.so");
    ASSERT_GE (plugins.size(), 10) << "Debian's dpf-plugins-vst must be installed";

    for (const auto& plugin : plugins)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        vst->findAllTypesForFile (found, plugin.getFullPathName());

        ASSERT_EQ (found.size(), 1) << plugin.getFullPathName();
        EXPECT_EQ (found[0]->pluginFormatName, "VST");
        EXPECT_EQ (found[0]->fileOrIdentifier, plugin.getFullPathName());
        EXPECT_TRUE (found[0]->name.isNotEmpty());
        EXPECT_GT (found[0]->numInputChannels + found[0]->numOutputChannels, 0);
    }
}
