// The stand-in's answers, for the test builds off macOS: the units of the folder that
// ZQ_TEST_AUDIO_UNITS names take the place of the system's.

#include "AudioUnitComponents.h"
#include "StandInAudioUnits.h"

juce::String AudioUnitComponents::findVersion (const juce::String& identifier)
{
    const auto installed = StandInAudioUnits::find (StandInAudioUnits::folderFromEnvironment(), identifier);
    return installed ? installed->unit.getVersion() : juce::String();
}

juce::File AudioUnitComponents::findBundle (const juce::String& identifier)
{
    const auto installed = StandInAudioUnits::find (StandInAudioUnits::folderFromEnvironment(), identifier);
    return installed ? installed->bundle : juce::File();
}
