#include "StandInAudioUnits.h"

#include <algorithm>

juce::File StandInAudioUnits::folderFromEnvironment()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("ZQ_TEST_AUDIO_UNITS", {});
    return juce::File::isAbsolutePath (path) && juce::File (path).isDirectory() ? juce::File (path) : juce::File();
}

std::vector<StandInAudioUnits::Installed> StandInAudioUnits::list (const juce::File& folder)
{
    std::vector<Installed> units;

    if (! folder.isDirectory())
        return units;

    auto bundles = folder.findChildFiles (juce::File::findDirectories, false, "*.component", juce::File::FollowSymlinks::no);
    std::sort (bundles.begin(), bundles.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compare (b.getFileName()) < 0; });

    for (const auto& bundle : bundles)
    {
        const auto contents = ComponentBundle::read (bundle);

        if (! contents)
            continue;

        for (const auto& unit : contents->units)
            if (std::none_of (units.begin(), units.end(), [&] (const Installed& other) { return other.unit.codes == unit.codes; }))
                units.push_back ({ bundle, unit });
    }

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
