#pragma once

#include "ComponentBundle.h"

#include <optional>
#include <vector>

/**
    The stand-in's Audio Units: the units the ".component" bundles in one folder declare, in place
    of the units the system registers on macOS. The folder is the one the environment variable
    ZQ_TEST_AUDIO_UNITS names, read afresh on every look, as the system's registry would be asked.

    Threads: any; these only read.
*/
namespace StandInAudioUnits
{
/** The environment variable that names the units' folder. */
inline constexpr const char* folderVariable = "ZQ_TEST_AUDIO_UNITS";

/** The folder ZQ_TEST_AUDIO_UNITS names; a File that does not exist when it names none. */
juce::File folderFromEnvironment();

using Installed = ComponentBundle::Declared;

/** Every unit in the folder's bundles, the bundles in the order of their names; a unit whose
    codes an earlier one took is left out, as the system registers one unit per codes.
*/
std::vector<Installed> list (const juce::File& folder);

/** The unit the identifier names, found by its codes as JUCE's format finds a unit. */
std::optional<Installed> find (const juce::File& folder, const juce::String& identifier);
} // namespace StandInAudioUnits
