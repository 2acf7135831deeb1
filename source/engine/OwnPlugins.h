#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The host maker's own plugins, which the scanner never loads: the host hosts them by itself,
    and some of them only work inside it. They are told apart by name alone, and nothing of them
    is written to the exclude list.

    - bundles (".vst3", ".component") named as one of the maker's products, in any case;
    - Audio Unit bundles whose name begins "Z-";
    - Audio Units whose manufacturer code (after the identifier's last ",") is one of the maker's;
    - Audio Units whose name, as their format gives it, begins "Z-".

    Threads: any.
*/
namespace OwnPlugins
{
/** What the identifier alone tells: every rule but the last. */
bool isOwnPlugin (const juce::String& identifier);

/** The last rule, which asks the format for an Audio Unit's name: only a listed entry needs it. */
bool hasOwnAudioUnitName (juce::AudioPluginFormat& format, const juce::String& identifier);
} // namespace OwnPlugins
