// The stand-in Audio Unit format's answers, and AudioUnitComponents', in this process, over units
// written by the test: the format's each the answer JUCE's AudioUnitPluginFormat gives for the
// system's units.

#include "AudioUnitComponents.h"
#include "AudioUnitTable.h"
#include "StandInAudioUnitFormat.h"
#include "TestHelpers.h"

class StandInAudioUnitFormatTest : public HostFolderTest
{
protected:
    void SetUp() override
    {
        HostFolderTest::SetUp();
        units.emplace (folder ("units"));
        format.emplace (units->folder);
    }

    void TearDown() override
    {
        format.reset();
        units.reset();
    }

    static AudioUnitTable::Unit unit (const char* bundle, const char* type, const char* subtype, const char* fixture = "ZQTestUnitDescribe")
    {
        return { bundle, type, subtype, "ZqTf", juce::String ("ZQ Test Units: ") + bundle, 0x010203, fixture, {} };
    }

    juce::StringArray describe (const juce::String& identifier)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);
        juce::StringArray fields;

        for (const auto* d : found)
            fields.add (juce::StringArray { d->pluginFormatName, d->fileOrIdentifier, d->name, d->manufacturerName, d->version,
                                            d->category, juce::String (d->numInputChannels), juce::String (d->numOutputChannels) }
                            .joinIntoString (" | "));

        return fields;
    }

    std::optional<AudioUnitTable> units;
    std::optional<StandInAudioUnitFormat> format;
};

// Units of the types JUCE lists, in the order of their bundles' names, each codes once.
TEST_F (StandInAudioUnitFormatTest, ListsTheUnitsOfTheTypesJuceLists)
{
    units->add (unit ("B Synth", "aumu", "Syn1"));
    units->add (unit ("A Delay", "aufx", "Dly1"));
    units->add (unit ("C Output", "auou", "Out1"));
    units->add (unit ("D Delay Again", "aufx", "Dly1"));

    EXPECT_EQ (format->getName(), "AudioUnit");
    EXPECT_TRUE (format->canScanForPlugins());
    EXPECT_FALSE (format->isTrivialToScan());
    EXPECT_EQ (format->getDefaultLocationsToSearch().getNumPaths(), 0);
    EXPECT_EQ (format->searchPathsForPlugins (juce::FileSearchPath (folder ("elsewhere").getFullPathName()), true, false),
               juce::StringArray ("AudioUnit:Effects/aufx,Dly1,ZqTf", "AudioUnit:Synths/aumu,Syn1,ZqTf"));
}

// A unit is found by its codes, as the system finds it, whatever category its identifier names.
TEST_F (StandInAudioUnitFormatTest, AnswersForAUnitByItsCodes)
{
    const auto delay = units->add (unit ("Delay", "aufx", "Dly1"));
    const juce::String otherCategory = "AudioUnit:Synths/aufx,Dly1,ZqTf", missing = "AudioUnit:Effects/aufx,Dly2,ZqTf";

    EXPECT_EQ (format->getNameOfPluginFromIdentifier (delay), "Delay");
    EXPECT_EQ (format->getNameOfPluginFromIdentifier (otherCategory), "Delay");
    EXPECT_EQ (format->getNameOfPluginFromIdentifier (missing), missing);

    EXPECT_TRUE (format->fileMightContainThisPluginType (delay));
    EXPECT_FALSE (format->fileMightContainThisPluginType (missing));
    EXPECT_TRUE (format->fileMightContainThisPluginType (units->bundleOf (delay).getFullPathName()));
    EXPECT_FALSE (format->fileMightContainThisPluginType (units->binaryOf (delay).getFullPathName()));

    EXPECT_EQ (describe (otherCategory), juce::StringArray ("AudioUnit | " + delay + " | Delay | ZQ Test Units | 1.2.3 | Effect | 2 | 2"));
    EXPECT_TRUE (describe (missing).isEmpty());
}

TEST_F (StandInAudioUnitFormatTest, AUnitIsRescannedWhenItsVersionChangedAndGoneWhenRemoved)
{
    const auto delay = units->add (unit ("Delay", "aufx", "Dly1"));
    juce::PluginDescription described;
    described.fileOrIdentifier = delay;
    described.version = "1.2.3";

    EXPECT_FALSE (format->pluginNeedsRescanning (described));
    EXPECT_TRUE (format->doesPluginStillExist (described));

    units->setVersion (delay, 0x010204);
    EXPECT_TRUE (format->pluginNeedsRescanning (described));
    EXPECT_TRUE (format->doesPluginStillExist (described));

    units->remove (delay);
    EXPECT_TRUE (format->pluginNeedsRescanning (described));
    EXPECT_FALSE (format->doesPluginStillExist (described));
}

// A binary that gives no unit, has no entry or is not there describes nothing.
TEST_F (StandInAudioUnitFormatTest, AUnitWhoseBinaryMakesNothingIsNotDescribed)
{
    const auto fails = units->add (unit ("Fails", "aufx", "Fal1", "ZQTestUnitFail"));
    const auto noEntry = units->add (unit ("No Entry", "aufx", "Noe1", "ZQTestUnitNoEntry"));
    const auto noBinary = units->add (unit ("No Binary", "aufx", "Nob1"));
    ASSERT_TRUE (units->binaryOf (noBinary).deleteFile());

    for (const auto& identifier : { fails, noEntry, noBinary })
    {
        SCOPED_TRACE (identifier);
        EXPECT_TRUE (format->fileMightContainThisPluginType (identifier));
        EXPECT_TRUE (describe (identifier).isEmpty());
    }
}

TEST_F (StandInAudioUnitFormatTest, MakesNoInstanceAndSaysWhy)
{
    juce::PluginDescription described;
    described.fileOrIdentifier = units->add (unit ("Delay", "aufx", "Dly1"));
    described.name = "Delay";

    juce::String error;
    EXPECT_EQ (format->createInstanceFromDescription (described, 44100.0, 512, error), nullptr);
    EXPECT_EQ (error, "The stand-in Audio Unit format describes units, and makes no instance of Delay: the scanner never plays a plugin");
}

// What the scanner asks of a unit without loading it, answered from the folder the environment
// names, and nothing once it names none.
TEST_F (StandInAudioUnitFormatTest, AudioUnitComponentsAnswerFromTheUnitsFolder)
{
    const auto delay = units->add (unit ("Delay", "aufx", "Dly1"));
    const juce::String missing = "AudioUnit:Effects/aufx,Dly2,ZqTf";

    EXPECT_TRUE (AudioUnitComponents::isAudioUnit (delay));
    EXPECT_FALSE (AudioUnitComponents::isAudioUnit (units->bundleOf (delay).getFullPathName()));
    EXPECT_EQ (AudioUnitComponents::findVersion (delay), "1.2.3");
    EXPECT_EQ (AudioUnitComponents::findBundle (delay), units->bundleOf (delay));
    EXPECT_EQ (AudioUnitComponents::findVersion (missing), "");
    EXPECT_FALSE (AudioUnitComponents::findBundle (missing).exists());

    units->setVersion (delay, 0x020001);
    EXPECT_EQ (AudioUnitComponents::findVersion (delay), "2.0.1");

    const auto bundle = units->bundleOf (delay);
    units.reset();
    EXPECT_TRUE (bundle.isDirectory());
    EXPECT_EQ (AudioUnitComponents::findVersion (delay), "");
    EXPECT_FALSE (AudioUnitComponents::findBundle (delay).exists());
}
