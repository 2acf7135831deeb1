#pragma once

#include <juce_core/juce_core.h>

/**
    The folders a scan looks in.

    Threads: the message thread for getDefaults, which makes the formats; any for the others.
*/
namespace SearchPaths
{
/** The formats' default plugin folders, in the formats' scan order, each once: JUCE's defaults
    (on Linux the per-user folders among them, such as ~/.vst3), with Linux's lxvst folders beside
    the vst ones. Folders of one vendor, or of one user on macOS (/Users/...) and Windows, are left
    to the user to add.
*/
juce::StringArray getDefaults();

/** Each folder once, however it was written: without "." and ".." segments and repeated or
    trailing slashes, and one of two that differ only in case where the file system ignores case.
    The listing would otherwise walk a folder once per mention.
*/
juce::StringArray withoutRepeats (const juce::StringArray& paths);

/** The path without "." and ".." segments and repeated or trailing slashes; ".." goes up by name,
    as juce::File does, and links stay as the user wrote them.
*/
juce::String withoutDotSegments (const juce::String& absolutePath);
} // namespace SearchPaths
