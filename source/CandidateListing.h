#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The entries a format would examine under a search path, found as the format's own recursive
    search finds them (searchPathsForPlugins): every entry of every folder, in the order the file
    system gives them, that the format's fileMightContainThisPluginType accepts, and below every
    other entry that is a folder, links followed. A bundle the format accepts is not descended
    into.

    The format's own search asks the file system four times about every entry it meets; this asks
    once, for the format's test, and learns which entries are folders from the folder listing
    itself, so that a tree of 20 000 plugins is listed in a fraction of the time.

    Audio Units are not files: for that format the format's own listing is returned. Call it on
    any thread; it touches nothing but the file system.
*/
juce::StringArray listPluginCandidates (juce::AudioPluginFormat& format, const juce::FileSearchPath& searchPath);
