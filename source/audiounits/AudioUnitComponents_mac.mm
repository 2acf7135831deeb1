// The system's Audio Units, on macOS: a unit's version as the system registered it, and its
// bundle among the Components folders, found by reading their Info.plists as the stand-in of the
// test builds does (ComponentBundle), once for all the loads a helper makes (ComponentIndex).

#include "AudioUnitComponents.h"
#include "ComponentBundle.h"
#include "ComponentIndex.h"

#include <AudioToolbox/AudioToolbox.h>

namespace
{
AudioComponent findComponent (const ComponentBundle::Codes& codes)
{
    AudioComponentDescription description {};
    description.componentType = ComponentBundle::toNumber (codes.type);
    description.componentSubType = ComponentBundle::toNumber (codes.subtype);
    description.componentManufacturer = ComponentBundle::toNumber (codes.manufacturer);
    return AudioComponentFindNext (nullptr, &description);
}
} // namespace

juce::String AudioUnitComponents::findVersion (const juce::String& identifier)
{
    const auto codes = ComponentBundle::codesOf (identifier);
    UInt32 version = 0;

    if (! codes)
        return {};

    if (auto* component = findComponent (*codes); component != nullptr && AudioComponentGetVersion (component, &version) == noErr)
        return ComponentBundle::versionText (version);

    return {};
}

juce::File AudioUnitComponents::findBundle (const juce::String& identifier)
{
    const auto codes = ComponentBundle::codesOf (identifier);

    if (! codes)
        return {};

    // Where the system looks for bundled units, the user's folder first.
    static ComponentIndex index ({ juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/Audio/Plug-Ins/Components"),
                                   juce::File ("/Library/Audio/Plug-Ins/Components") });
    return index.find (*codes);
}
