// libFuzzer target: a frame from the helper process, as the scanner reads it off the socket and
// decodes it. A helper that a plugin has corrupted may send anything; the scanner must refuse it
// cleanly, and what it accepts must survive being encoded again unchanged and being written into
// the cache, whatever bytes its names hold.

#include "HelperProtocol.h"
#include "PluginCacheXml.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The bytes go through a real socket, so that the frame reader meets them as it would.
    int sockets[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
        std::abort();

    // Small inputs fit the socket's buffer: written whole, then the writing end closes.
    if (size > 0 && ::write (sockets[1], data, size) != (ssize_t) size)
        std::abort();

    ::close (sockets[1]);

    juce::MemoryBlock frame;

    if (HelperProtocol::readFrame (sockets[0], frame))
    {
        juce::OwnedArray<juce::PluginDescription> descriptions;
        LoadFailure failure;

        if (HelperProtocol::decodeDescriptions (frame, descriptions, failure))
        {
            juce::OwnedArray<juce::PluginDescription> again;
            LoadFailure failureAgain;

            if (! HelperProtocol::decodeDescriptions (HelperProtocol::encodeDescriptions (descriptions, failure), again, failureAgain)
                || again.size() != descriptions.size() || failureAgain.summary != failure.summary)
                std::abort();

            for (const auto* description : descriptions)
                PluginCacheXml::writeElement (*description);
        }

        HelperProtocol::Crash crash;
        HelperProtocol::decodeCrash (frame, crash);

        juce::String formatName, identifier;
        HelperProtocol::decodeRequest (frame, formatName, identifier);
        juce::String version;
        HelperProtocol::decodeReady (frame, version);
    }

    ::close (sockets[0]);
    return 0;
}
