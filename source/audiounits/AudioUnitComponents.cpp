#include "AudioUnitComponents.h"

#include "ComponentBundle.h"

bool AudioUnitComponents::isAudioUnit (const juce::String& identifier)
{
    return identifier.startsWith (ComponentBundle::identifierPrefix);
}

#if ! JUCE_MAC && ! ZQ_AUDIO_UNIT_STAND_IN
// This system has no Audio Units.
juce::String AudioUnitComponents::findVersion (const juce::String&)
{
    return {};
}

juce::File AudioUnitComponents::findBundle (const juce::String&)
{
    return {};
}
#endif
