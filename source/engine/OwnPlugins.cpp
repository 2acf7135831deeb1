#include "OwnPlugins.h"

#include "AudioUnitComponents.h"

namespace
{
constexpr const char* ownBundleBaseNames[] = { "ZQH Single Inst", "ZQH Single FX", "ZQ Utility Server",
                                               "ZQ Utility Client", "ZQH Multi FX", "ZQH Multi Inst",
                                               "ZQ MIDI", "NW-ZQH", "NW-ZQHInst", "NW-ZQHMidi",
                                               "Ableton ZQH" };

constexpr const char* ownAudioUnitManufacturers[] = { "Zqph", "Zqsh", "Zqag", "Zqut", "Zqmd", "Abzq" };

constexpr const char* ownNamePrefix = "Z-";

// The last path component, as juce::File::getFileName gives it for an absolute path; worked out
// on the text so that an Audio Unit identifier is never taken for a path.
juce::String fileNameOf (const juce::String& identifier)
{
    return identifier.trimCharactersAtEnd ("/").fromLastOccurrenceOf ("/", false, false);
}
} // namespace

bool OwnPlugins::isOwnPlugin (const juce::String& identifier)
{
    // Most entries are told apart without building a string: every own plugin is a bundle or an
    // Audio Unit.
    if (! identifier.endsWithIgnoreCase (".vst3") && ! identifier.endsWithIgnoreCase (".component")
        && ! identifier.endsWithChar ('/') && ! AudioUnitComponents::isAudioUnit (identifier))
        return false;

    const auto fileName = fileNameOf (identifier);

    for (const juce::String extension : { ".vst3", ".component" })
    {
        if (fileName.endsWithIgnoreCase (extension))
        {
            const auto baseName = fileName.dropLastCharacters (extension.length());

            for (auto* ownBaseName : ownBundleBaseNames)
                if (baseName.equalsIgnoreCase (ownBaseName))
                    return true;
        }
    }

    if (fileName.startsWith (ownNamePrefix) && fileName.endsWithIgnoreCase (".component"))
        return true;

    if (AudioUnitComponents::isAudioUnit (identifier) && identifier.containsChar (','))
    {
        const auto manufacturer = identifier.fromLastOccurrenceOf (",", false, false);

        for (auto* code : ownAudioUnitManufacturers)
            if (manufacturer == code)
                return true;
    }

    return false;
}

bool OwnPlugins::hasOwnAudioUnitName (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    return AudioUnitComponents::isAudioUnit (identifier) && format.getNameOfPluginFromIdentifier (identifier).startsWith (ownNamePrefix);
}
