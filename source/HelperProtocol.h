#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>

/**
    What the scanner and its helper process say to each other over the socket between them.

    Everything travels in frames: a 32-bit little-endian length, then that many bytes, the first of
    which says what the frame holds. The helper first sends a ready frame once it has started,
    naming the version of the program it belongs to: the program serves only a helper of its own
    version, since another's frames may mean something else. Then it answers every load request with one
    frame of descriptions (none when the plugin yielded none or threw). A helper about to die of a
    plugin's crash sends a crash frame first, which may come at any time, also between loads.
    Strings travel as the bytes juce::String holds, ended by a zero byte, which no juce::String
    holds: a name a plugin gave in bytes that are not UTF-8 arrives as the same bytes, as a load
    in this process would hold it. Nothing else uses the socket: what a plugin prints goes to the
    helper's standard output and error.

    Reading blocks until a whole frame has arrived, the other side has gone, or the socket has been
    shut down. Call any of these on any thread, one reader and one writer per socket at a time.
*/
namespace HelperProtocol
{
/** Larger frames are refused: a shell plugin's thousand descriptions take well under a megabyte. */
constexpr juce::uint32 maxFrameSize = 64 * 1024 * 1024;

/** The signals a plugin's own code raises when it faults. The helper reports a crash on these
    (HelperCrashGuard); the scanner takes a helper's end by one of them for a crash (ScanHelper),
    and by any other for a signal from outside. A plain array, for a signal handler's set-up.
*/
inline constexpr int faultSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP };

/** Counts the changes to the frames: raised with every change to what a frame holds. */
constexpr int revision = 2;

/** The version a ready frame names: this program's, with the frames' revision. */
juce::String programVersion();

bool writeFrame (int socket, const juce::MemoryBlock& frame);

/** False when the other side has gone, the socket was shut down, or the frame is too large.
    With `endWatch`, a descriptor that becomes readable when the other side's process has ended
    (a pidfd), also false once that process has ended and nothing more is waiting: a process it
    started may hold the other end open, so that the end of the socket never comes.
*/
bool readFrame (int socket, juce::MemoryBlock& frame, int endWatch = -1);

/** A ready frame naming programVersion(). */
juce::MemoryBlock encodeReady();

/** False when the frame is not a ready frame; `version` is the version it names, empty for a
    helper of the versions whose ready frame named none.
*/
bool decodeReady (const juce::MemoryBlock& frame, juce::String& version);

juce::MemoryBlock encodeRequest (const juce::String& formatName, const juce::String& identifier);
bool decodeRequest (const juce::MemoryBlock& frame, juce::String& formatName, juce::String& identifier);

juce::MemoryBlock encodeDescriptions (const juce::OwnedArray<juce::PluginDescription>& descriptions);

/** Writes a whole crash frame, length first, into `buffer` and returns its size, or 0 when it
    does not fit. `culprit` is the identifier of the plugin whose code crashed, or empty when the
    helper could not tell. Allocates nothing and takes no lock, so a signal handler may call it.
*/
size_t writeCrashFrame (char* buffer, size_t capacity, int signalNumber, const char* culprit);

/** False when the frame is not a crash frame. */
bool decodeCrash (const juce::MemoryBlock& frame, int& signalNumber, juce::String& culprit);

/** False, with nothing added, when the frame is not a whole and well-formed list. */
bool decodeDescriptions (const juce::MemoryBlock& frame, juce::OwnedArray<juce::PluginDescription>& descriptions);
} // namespace HelperProtocol
