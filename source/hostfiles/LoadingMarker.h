#pragma once

#include <juce_core/juce_core.h>

/**
    The loading marker, "PluginScanner-Loading.txt": the plugins being loaded at this moment, one
    per line, in the order their loads began. A scan that ends while the marker names a plugin
    has left it half loaded, and the next scan learns of it here.

    The file is UTF-16, little-endian, with its byte-order mark and CR LF between lines, as JUCE's
    directory scanner writes its dead man's pedal; any text JUCE reads is accepted back. Call on
    any thread, but write from one only.
*/
namespace LoadingMarker
{
/** The marker's entries, trimmed, without blank lines: none for a missing or unreadable file. */
juce::StringArray read (const juce::File& marker);

/** Replaces the marker with these entries through FileReplacer, so that a reader sees the old
    list or the new one; false when that failed. An empty list is the byte-order mark alone.
*/
bool write (const juce::File& marker, const juce::StringArray& entries);
} // namespace LoadingMarker
