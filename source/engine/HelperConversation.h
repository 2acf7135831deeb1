#pragma once

#include "HelperProtocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    What the scanner and a helper say to each other over the helper's socket (HelperProtocol
    frames), and what the helper's end says when it ends without a word: the ready frame and
    whether its version is this program's, a load request and its answer, and the crash frame a
    dying helper sends, during a load or between two.

    It holds only the two descriptors, and closes neither: they are HelperProcess's.

    Threads: awaitReady(), load() and readWaitingCrash() block until a frame has arrived, the
    helper has gone or its socket was shut down; one thread at a time calls them (the one that
    loads). hasFrameWaiting() and wasEndedFromOutside() return at once, on any thread, also while a
    read blocks.
*/
class HelperConversation final
{
public:
    /** Over this program's end of a helper's socket; `endWatch` is readable once the helper has
        ended (-1 for none), as HelperProtocol::readFrame takes it.
    */
    HelperConversation (int socket, int endWatch);

    enum class Greeting
    {
        ready,        // it said it is ready, naming this program's version
        otherVersion, // it belongs to another version of the program
        none          // it ended, its connection broke, or it sent something else
    };

    /** Waits for the ready frame a helper sends once it has started. For `otherVersion`, sets
        `version` to the version it named (empty for one that named none).
    */
    Greeting awaitReady (juce::String& version) const;

    enum class Answer
    {
        described, // its descriptions, perhaps none, were added to the results
        crashed,   // it said it crashed, and is ending
        none       // its connection broke, or it sent something else
    };

    /** Asks the helper to load a plugin and waits for the answer. For `described` with no
        descriptions, sets `failure` to why, as the helper told it. For `crashed`, sets `crash` to
        what the helper said: the signal, the plugin whose code crashed (empty when it could not
        tell), and the file its code lay in.
    */
    Answer load (const juce::String& formatName, const juce::String& identifier,
                 juce::OwnedArray<juce::PluginDescription>& results, LoadFailure& failure,
                 HelperProtocol::Crash& crash) const;

    /** Reads the frame an ended helper left waiting, if any (a crash frame of a plugin's leftover
        thread, say): true when it is a crash frame, with `crash` as in load().
    */
    bool readWaitingCrash (HelperProtocol::Crash& crash) const;

    /** True while a frame waits to be read. */
    bool hasFrameWaiting() const;

    /** Whether a helper that ended by itself of `signalNumber` (0: it exited), without saying it
        crashed, was ended from outside (see ScanHelper for which signals mean what).
    */
    static bool wasEndedFromOutside (int signalNumber);

private:
    const int socket;
    const int endWatch;
};
