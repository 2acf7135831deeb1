#include "StandInAudioUnitFormat.h"
#include "StandInAudioUnitEntry.h"
#include "StandInAudioUnits.h"

#include <dlfcn.h>

namespace
{
// Loads the unit's binary, makes the unit through its entry and unloads it again, as describing
// a unit does; nothing when the binary does not load, has no entry, or the entry fails.
std::optional<ZQStandInAudioUnitBuses> makeUnit (const juce::File& bundle)
{
    const auto binary = ComponentBundle::findBinary (bundle);
    auto* library = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return {};

    std::optional<ZQStandInAudioUnitBuses> made;

    if (auto* entry = reinterpret_cast<ZQStandInAudioUnitEntry> (::dlsym (library, ZQ_STAND_IN_AUDIO_UNIT_ENTRY_NAME)))
    {
        ZQStandInAudioUnitBuses buses {};

        if (entry (&buses) != 0)
            made = buses;
    }

    ::dlclose (library);
    return made;
}
} // namespace

StandInAudioUnitFormat::StandInAudioUnitFormat (juce::File unitsFolder)
    : folder (std::move (unitsFolder))
{
}

void StandInAudioUnitFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& identifier)
{
    const auto installed = StandInAudioUnits::find (folder, identifier);

    if (! installed)
        return;

    const auto buses = makeUnit (installed->bundle);

    if (! buses)
        return;

    const auto& unit = installed->unit;
    auto description = std::make_unique<juce::PluginDescription>();
    description->name = unit.name;
    description->descriptiveName = unit.name;
    description->fileOrIdentifier = unit.getIdentifier();
    description->uniqueId = description->deprecatedUid = unit.getUniqueId();
    description->lastInfoUpdateTime = juce::Time::getCurrentTime();
    description->pluginFormatName = getName();
    description->category = unit.getCategory();
    description->manufacturerName = unit.maker;
    description->version = unit.getVersion();
    description->numInputChannels = buses->numInputChannels;
    description->numOutputChannels = buses->numOutputChannels;
    description->isInstrument = unit.codes.type == "aumu";
    results.add (std::move (description));
}

bool StandInAudioUnitFormat::fileMightContainThisPluginType (const juce::String& identifier)
{
    if (ComponentBundle::codesOf (identifier))
        return StandInAudioUnits::find (folder, identifier).has_value();

    const auto file = juce::File::createFileWithoutCheckingPath (identifier);
    return (file.hasFileExtension (".component") || file.hasFileExtension (".appex")) && file.isDirectory();
}

juce::String StandInAudioUnitFormat::getNameOfPluginFromIdentifier (const juce::String& identifier)
{
    const auto installed = StandInAudioUnits::find (folder, identifier);
    return installed ? installed->unit.name : identifier;
}

bool StandInAudioUnitFormat::pluginNeedsRescanning (const juce::PluginDescription& description)
{
    const auto installed = StandInAudioUnits::find (folder, description.fileOrIdentifier);
    return ! (installed && installed->unit.getVersion() == description.version);
}

bool StandInAudioUnitFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    if (description.fileOrIdentifier.startsWithIgnoreCase (ComponentBundle::identifierPrefix))
        return fileMightContainThisPluginType (description.fileOrIdentifier);

    return juce::File (description.fileOrIdentifier).exists();
}

juce::StringArray StandInAudioUnitFormat::searchPathsForPlugins (const juce::FileSearchPath&, bool, bool)
{
    juce::StringArray identifiers;

    for (const auto& installed : StandInAudioUnits::list (folder))
        if (ComponentBundle::isListedType (installed.unit.codes.type))
            identifiers.add (installed.unit.getIdentifier());

    return identifiers;
}

void StandInAudioUnitFormat::createPluginInstance (const juce::PluginDescription& description, double, int,
                                                   PluginCreationCallback callback)
{
    callback (nullptr, "The stand-in Audio Unit format describes units, and makes no instance of "
                       + description.name + ": the scanner never plays a plugin");
}
