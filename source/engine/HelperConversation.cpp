#include "HelperConversation.h"

#include <algorithm>
#include <iterator>
#include <poll.h>

namespace
{
// A plugin's own fault; any other signal that ends the helper was sent from outside.
bool isFault (int signalNumber)
{
    const auto& faults = HelperProtocol::faultSignals;
    return std::find (std::begin (faults), std::end (faults), signalNumber) != std::end (faults);
}
} // namespace

HelperConversation::HelperConversation (int helperSocket, int helperEndWatch)
    : socket (helperSocket), endWatch (helperEndWatch)
{
}

HelperConversation::Greeting HelperConversation::awaitReady (juce::String& version) const
{
    juce::MemoryBlock frame;
    juce::String named;

    if (! HelperProtocol::readFrame (socket, frame, endWatch) || ! HelperProtocol::decodeReady (frame, named))
        return Greeting::none;

    if (named != HelperProtocol::programVersion())
    {
        version = named;
        return Greeting::otherVersion;
    }

    return Greeting::ready;
}

HelperConversation::Answer HelperConversation::load (const juce::String& formatName, const juce::String& identifier,
                                                     juce::OwnedArray<juce::PluginDescription>& results, LoadFailure& failure,
                                                     HelperProtocol::Crash& crash) const
{
    juce::MemoryBlock frame;

    if (! HelperProtocol::writeFrame (socket, HelperProtocol::encodeRequest (formatName, identifier))
        || ! HelperProtocol::readFrame (socket, frame, endWatch))
        return Answer::none;

    if (HelperProtocol::decodeDescriptions (frame, results, failure))
        return Answer::described;

    // A helper about to die says whose code crashed; its end follows.
    return HelperProtocol::decodeCrash (frame, crash) ? Answer::crashed : Answer::none;
}

bool HelperConversation::readWaitingCrash (HelperProtocol::Crash& crash) const
{
    juce::MemoryBlock frame;
    return hasFrameWaiting() && HelperProtocol::readFrame (socket, frame, endWatch) && HelperProtocol::decodeCrash (frame, crash);
}

bool HelperConversation::hasFrameWaiting() const
{
    pollfd waiting { socket, POLLIN, 0 };
    return ::poll (&waiting, 1, 0) == 1;
}

bool HelperConversation::wasEndedFromOutside (int signalNumber)
{
    return signalNumber != 0 && ! isFault (signalNumber);
}
