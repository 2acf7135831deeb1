#pragma once

#include <juce_core/juce_core.h>

/**
    What the scanner needs to know of an Audio Unit beyond what JUCE's format tells: its version
    without loading it, which says whether an excluded unit was updated since, and the
    ".component" bundle its code lives in, which says whose code crashed and what "Show in Folder"
    shows.

    Audio Units are not files: a unit is named by an identifier that begins "AudioUnit:" and ends
    with its type, subtype and manufacturer codes, e.g. "AudioUnit:Effects/aufx,Dly1,Acme".

    On macOS these are the system's units. Elsewhere there are none, except in the test builds,
    where a stand-in format puts units of its own in their place, behind this same interface.

    Threads: any; these only read.
*/
namespace AudioUnitComponents
{
/** The name JUCE's Audio Unit format goes by (AudioPluginFormat::getName), and the stand-in's. */
inline constexpr const char* formatName = "AudioUnit";

/** Whether the identifier names an Audio Unit rather than a file. */
bool isAudioUnit (const juce::String& identifier);

/** The unit's version as JUCE writes it in a description ("1.2.3"); empty when no such unit is
    installed.
*/
juce::String findVersion (const juce::String& identifier);

/** The bundle that holds the unit's code; a File that does not exist when it cannot be found. */
juce::File findBundle (const juce::String& identifier);
} // namespace AudioUnitComponents
