#pragma once

#include "LoadFailure.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>

/**
    What the scanner and its helper process say to each other over the socket between them.

    Everything travels in frames: a 32-bit little-endian length, then that many bytes, the first of
    which says what the frame holds. The helper first sends a ready frame once it has started, then
    answers every request with a descriptions frame; a crash frame may come at any time. Each
    frame and its fields are described once, below. Strings travel as the bytes juce::String holds, ended by a zero byte, which no juce::String
    holds: a name a plugin gave in bytes that are not UTF-8 arrives as the same bytes, as a load
    in this process would hold it. Nothing else uses the socket: what a plugin prints goes to the
    helper's standard output and error, which the scanner reads (HelperOutput).

    Reading blocks until a whole frame has arrived, the other side has gone, or the socket has been
    shut down. Call any of these on any thread, one reader and one writer per socket at a time.
*/
namespace HelperProtocol
{
/** Larger frames are refused: a shell plugin's thousand descriptions take well under a megabyte. */
constexpr juce::uint32 maxFrameSize = 64 * 1024 * 1024;

/** How long a helper whose scanner is done with it (it closed its end of the socket, or shut its
    own writing down to retire the helper) lingers after its last load returned, while threads its
    plugins left behind still run: a thread that crashes late is then still reported, by a crash
    frame, as it would be had the helper served on. A helper without such threads ends at once.
*/
constexpr int lingerAfterLastLoadMs = 1000;

/** The signals a plugin's own code raises when it faults. The helper reports a crash on these
    (HelperCrashGuard); the scanner takes a helper's end by one of them for a crash (ScanHelper),
    and by any other for a signal from outside. A plain array, for a signal handler's set-up.
*/
inline constexpr int faultSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP };

//==============================================================================
/*  The frames, each described once: `kind`, the byte that starts it (and no other frame), and
    `forEachField`, its fields in the order they travel, which the encoder and the decoder both go
    through, so that a field is added to both or to neither. forEachField hands `visit` one field
    after the other, and stops at the first for which it returns false. A field travels as:

    - a string: its bytes and a zero (see above);
    - an int: 4 bytes, little-endian;
    - a time: its milliseconds, 8 bytes little-endian;
    - a bool: one byte, 0 or 1;
    - a list of descriptions: their count as an int, then each one's fields.

    Where a frame is a template, its parameter is how a side holds a field: the encoder reads a
    view of it (a signal handler has no juce::String), the decoder fills a value.
*/

/** Counts the changes to the frames: raised with every change to a frame's kind or fields. */
constexpr int revision = 3;

/** The version a ready frame names: this program's, with the frames' revision. */
juce::String programVersion();

/** Sent by the helper once it has started, naming programVersion(). The program serves only a
    helper of its own version, since another's frames may mean something else; so this frame keeps
    its shape whatever the revision. The first helpers sent it without its field.
*/
struct ReadyFrame
{
    static constexpr char kind = 'H';
    juce::String version;

    template <typename Frame, typename Visit>
    static bool forEachField (Frame& frame, Visit&& visit)
    {
        return visit (frame.version);
    }
};

/** Sent by the scanner: load this plugin and describe it. */
struct RequestFrame
{
    static constexpr char kind = 'L';
    juce::String formatName;
    juce::String identifier;

    template <typename Frame, typename Visit>
    static bool forEachField (Frame& frame, Visit&& visit)
    {
        return visit (frame.formatName) && visit (frame.identifier);
    }
};

/** The fields of one description in a descriptions frame, in the order they travel. */
template <typename Description, typename Visit>
bool forEachDescriptionField (Description& d, Visit&& visit)
{
    return visit (d.name) && visit (d.descriptiveName) && visit (d.pluginFormatName) && visit (d.category)
        && visit (d.manufacturerName) && visit (d.version) && visit (d.fileOrIdentifier) && visit (d.lastFileModTime)
        && visit (d.lastInfoUpdateTime) && visit (d.deprecatedUid) && visit (d.uniqueId) && visit (d.numInputChannels)
        && visit (d.numOutputChannels) && visit (d.isInstrument) && visit (d.hasSharedContainer)
        && visit (d.hasARAExtension);
}

/** The helper's answer to a request: what the plugin's load found, none when it yielded none or
    threw; and then why, as far as the helper could tell (LoadFailure, its output aside: the
    scanner reads that itself). A load that found something names no cause.
*/
template <typename List>
struct DescriptionsFrame
{
    static constexpr char kind = 'D';
    List descriptions;
    /** LoadFailure::keyOf the cause; empty for none. */
    juce::String cause;
    juce::String summary;
    juce::String details;

    template <typename Frame, typename Visit>
    static bool forEachField (Frame& frame, Visit&& visit)
    {
        return visit (frame.descriptions) && visit (frame.cause) && visit (frame.summary) && visit (frame.details);
    }
};

/** A crash frame's codeFile for an instruction in memory that holds no file (a stack, the heap,
    code made at run time)...
*/
inline constexpr const char* codeInNoFile = "[anonymous]";
/** ...and for one where no library is mapped any more: nothing at all (a jump to nowhere), or the
    pages the helper keeps from other libraries where a plugin's own library was unloaded.
*/
inline constexpr const char* codeUnloaded = "[unloaded]";

/** Sent by a helper about to die of one of the faultSignals, at any time, also between loads; its
    signal handler writes it (writeCrashFrame).
*/
template <typename Text>
struct CrashFrame
{
    static constexpr char kind = 'C';
    int signalNumber = 0;
    /** The identifier of the plugin whose code crashed; empty when the helper could not tell. */
    Text culprit {};
    /** What is mapped where the crashing instruction lies: a file's path, codeInNoFile or
        codeUnloaded; empty when the helper could not tell.
    */
    Text codeFile {};

    template <typename Frame, typename Visit>
    static bool forEachField (Frame& frame, Visit&& visit)
    {
        return visit (frame.signalNumber) && visit (frame.culprit) && visit (frame.codeFile);
    }
};

//==============================================================================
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

/** The descriptions a load found, and for a load that found none, why (its output is not sent). */
juce::MemoryBlock encodeDescriptions (const juce::OwnedArray<juce::PluginDescription>& descriptions,
                                      const LoadFailure& failure);

/** What a crash frame says. */
struct Crash
{
    int signalNumber = 0;
    /** The identifier of the plugin whose code crashed; empty when the helper could not tell. */
    juce::String culprit;
    /** The file that holds the crashing instruction; empty when none does. */
    juce::String codeFile;
};

/** Writes a whole crash frame, length first, into `buffer` and returns its size, or 0 when it
    does not fit. `culprit` is the identifier of the plugin whose code crashed, or empty when the
    helper could not tell; `codeFile` the file its crashing instruction lies in, or empty.
    Allocates nothing and takes no lock, so a signal handler may call it.
*/
size_t writeCrashFrame (char* buffer, size_t capacity, int signalNumber, const char* culprit, const char* codeFile);

/** False when the frame is not a crash frame. */
bool decodeCrash (const juce::MemoryBlock& frame, Crash& crash);

/** False, with nothing added, when the frame is not a whole and well-formed list. `failure`
    gets the cause, summary and details the helper sent.
*/
bool decodeDescriptions (const juce::MemoryBlock& frame, juce::OwnedArray<juce::PluginDescription>& descriptions,
                         LoadFailure& failure);
} // namespace HelperProtocol
