#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    What the scanner and its helper process say to each other over the socket between them.

    Everything travels in frames: a 32-bit little-endian length, then that many bytes. The helper
    first sends a ready frame once it has started; then it answers every load request with one
    frame of descriptions (none when the plugin yielded none or threw). Strings travel as UTF-8
    ended by a zero byte, which no juce::String holds, so any name or path passes intact. Nothing
    else uses the socket: what a plugin prints goes to the helper's standard output and error.

    Reading blocks until a whole frame has arrived, the other side has gone, or the socket has been
    shut down. Call any of these on any thread, one reader and one writer per socket at a time.
*/
namespace HelperProtocol
{
/** Larger frames are refused: a shell plugin's thousand descriptions take well under a megabyte. */
constexpr juce::uint32 maxFrameSize = 64 * 1024 * 1024;

bool writeFrame (int socket, const juce::MemoryBlock& frame);

/** False when the other side has gone, the socket was shut down, or the frame is too large. */
bool readFrame (int socket, juce::MemoryBlock& frame);

juce::MemoryBlock encodeReady();
bool isReady (const juce::MemoryBlock& frame);

juce::MemoryBlock encodeRequest (const juce::String& formatName, const juce::String& identifier);
bool decodeRequest (const juce::MemoryBlock& frame, juce::String& formatName, juce::String& identifier);

juce::MemoryBlock encodeDescriptions (const juce::OwnedArray<juce::PluginDescription>& descriptions);

/** False, with nothing added, when the frame is not a whole and well-formed list. */
bool decodeDescriptions (const juce::MemoryBlock& frame, juce::OwnedArray<juce::PluginDescription>& descriptions);
} // namespace HelperProtocol
