#include "StandInAudioUnits.h"

#include <algorithm>

juce::File StandInAudioUnits::folderFromEnvironment()
{
    const auto path = juce::SystemStats::getEnvironmentVariable (folderVariable, {});
    return juce::File::isAbsolutePath (path) && juce::File (path).isDirectory() ? juce::File (path) : juce::File();
}

std::vector<StandInAudioUnits::Installed> StandInAudioUnits::list (const juce::File& folder)
{
    std::vector<Installed> units;

    if (! folder.isDirectory())
        return units;

    for (auto& declared : ComponentBundle::findInFolder (folder))
        if (std::none_of (units.begin(), units.end(), [&] (const Installed& other) { return other.unit.codes == declared.unit.codes; }))
            units.push_back (std::move (declared));

    return units;
}

std::optional<StandInAudioUnits::Installed> StandInAudioUnits::find (const juce::File& folder, const juce::String& identifier)
{
    const auto codes = ComponentBundle::codesOf (identifier);

    if (! codes)
        return {};

    for (auto& installed : list (folder))
        if (installed.unit.codes == *codes)
            return std::move (installed);

    return {};
}
