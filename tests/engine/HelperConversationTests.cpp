// The scanner's side of the talk with a helper, this test playing the helper at the socket's other
// end: its greeting, a load's answers, a crash frame left waiting, and what an end without a word
// means.

#include "HelperConversation.h"
#include "HelperProtocol.h"
#include "TestHelpers.h"

#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace
{
juce::MemoryBlock readyFrameNaming (const juce::String& version)
{
    juce::MemoryOutputStream out;
    out.writeByte ('H');
    out.write (version.toRawUTF8(), version.getNumBytesAsUTF8() + 1);
    return out.getMemoryBlock();
}

juce::MemoryBlock crashFrame (int signalNumber, const char* culprit)
{
    char bytes[512];
    const auto size = HelperProtocol::writeCrashFrame (bytes, sizeof (bytes), signalNumber, culprit, "/plugins/code.so");
    // Without its length, which writeFrame puts first.
    return { bytes + 4, size - 4 };
}

juce::MemoryBlock descriptionsFrame (int count)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;

    for (int i = 0; i < count; ++i)
        descriptions.add (std::make_unique<juce::PluginDescription>())->name = "Plugin " + juce::String (i);

    LoadFailure failure;

    if (count == 0)
    {
        failure.cause = LoadFailure::Cause::notAPlugin;
        failure.summary = "not a plugin: it has no VST3 entry point (GetPluginFactory)";
    }

    return HelperProtocol::encodeDescriptions (descriptions, failure);
}
} // namespace

class HelperConversationTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, sockets), 0); }

    void TearDown() override
    {
        for (const int socket : sockets)
            if (socket >= 0)
                ::close (socket);
    }

    // What the helper says: a frame, or nothing more, leaving.
    void helperSends (const juce::MemoryBlock& frame) { ASSERT_TRUE (HelperProtocol::writeFrame (sockets[1], frame)); }
    void helperLeaves() { ::close (std::exchange (sockets[1], -1)); }

    // A new helper at the other end, which says `frame` or, without one, leaves.
    void newHelperSaying (const std::optional<juce::MemoryBlock>& frame)
    {
        TearDown();
        SetUp();

        if (frame.has_value())
            helperSends (*frame);
        else
            helperLeaves();
    }

    HelperConversation conversation() const { return { sockets[0], -1 }; }

    int sockets[2] { -1, -1 };
};

TEST_F (HelperConversationTest, TheGreetingSaysWhetherTheHelperIsThisVersions)
{
    const char unnamed = 'H';
    const struct
    {
        const char* what;
        std::optional<juce::MemoryBlock> frame; // none: the helper leaves
        HelperConversation::Greeting greeting;
        juce::String version;
    } cases[] = {
        { "this version's", HelperProtocol::encodeReady(), HelperConversation::Greeting::ready, {} },
        { "another's", readyFrameNaming ("0.9.0 (helper frames 1)"), HelperConversation::Greeting::otherVersion, "0.9.0 (helper frames 1)" },
        { "one naming none", juce::MemoryBlock (&unnamed, 1), HelperConversation::Greeting::otherVersion, {} },
        { "no greeting", descriptionsFrame (1), HelperConversation::Greeting::none, {} },
        { "gone", std::nullopt, HelperConversation::Greeting::none, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        newHelperSaying (c.frame);

        juce::String version = "unset";
        EXPECT_EQ (conversation().awaitReady (version), c.greeting);
        EXPECT_EQ (version, c.greeting == HelperConversation::Greeting::otherVersion ? c.version : "unset");
    }
}

TEST_F (HelperConversationTest, ALoadIsAnsweredWithDescriptionsOrACrash)
{
    const struct
    {
        const char* what;
        std::optional<juce::MemoryBlock> frame; // none: the helper leaves
        HelperConversation::Answer answer;
        int described;
        int signal;
        juce::String culprit;
    } cases[] = {
        { "two plugins", descriptionsFrame (2), HelperConversation::Answer::described, 2, 0, {} },
        { "none", descriptionsFrame (0), HelperConversation::Answer::described, 0, 0, {} },
        { "a crash naming whose code", crashFrame (SIGSEGV, "/plugins/Earlier.so"), HelperConversation::Answer::crashed, 0, SIGSEGV, "/plugins/Earlier.so" },
        { "a crash of unknown code", crashFrame (SIGABRT, ""), HelperConversation::Answer::crashed, 0, SIGABRT, {} },
        { "something else", HelperProtocol::encodeReady(), HelperConversation::Answer::none, 0, 0, {} },
        { "gone", std::nullopt, HelperConversation::Answer::none, 0, 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        newHelperSaying (c.frame);

        juce::OwnedArray<juce::PluginDescription> found;
        LoadFailure failure;
        HelperProtocol::Crash crash;
        EXPECT_EQ (conversation().load ("VST3", "/plugins/Loaded.vst3", found, failure, crash), c.answer);
        EXPECT_EQ (found.size(), c.described);
        EXPECT_EQ (crash.signalNumber, c.signal);
        EXPECT_EQ (crash.culprit, c.culprit);
        EXPECT_EQ (crash.codeFile, c.signal != 0 ? "/plugins/code.so" : "");
        EXPECT_EQ (failure.summary, c.answer == HelperConversation::Answer::described && c.described == 0
                                        ? "not a plugin: it has no VST3 entry point (GetPluginFactory)"
                                        : "");

        if (! c.frame.has_value())
            continue;

        // What the helper was asked.
        juce::MemoryBlock request;
        juce::String formatName, identifier;
        ASSERT_TRUE (HelperProtocol::readFrame (sockets[1], request));
        ASSERT_TRUE (HelperProtocol::decodeRequest (request, formatName, identifier));
        EXPECT_EQ (formatName, "VST3");
        EXPECT_EQ (identifier, "/plugins/Loaded.vst3");
    }
}

// A helper that crashed between two loads left a crash frame behind; reading it never waits.
TEST_F (HelperConversationTest, ACrashFrameLeftWaitingIsReadWithoutWaiting)
{
    HelperProtocol::Crash crash;

    EXPECT_FALSE (conversation().hasFrameWaiting());
    EXPECT_FALSE (conversation().readWaitingCrash (crash)) << "nothing waits";

    helperSends (descriptionsFrame (1));
    EXPECT_TRUE (conversation().hasFrameWaiting());
    EXPECT_FALSE (conversation().readWaitingCrash (crash)) << "no crash frame";
    EXPECT_FALSE (conversation().hasFrameWaiting());

    helperSends (crashFrame (SIGBUS, "/plugins/Leftover.so"));
    helperLeaves();
    EXPECT_TRUE (conversation().readWaitingCrash (crash));
    EXPECT_EQ (crash.signalNumber, SIGBUS);
    EXPECT_EQ (crash.culprit, "/plugins/Leftover.so");
}

// A plugin's own code raises only some signals; a helper ended of any other, without a word, was
// ended by another process. One that exited crashed like one that faulted.
TEST_F (HelperConversationTest, AnEndOfASignalNoPluginRaisesWasFromOutside)
{
    for (const int fault : { 0, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP })
        EXPECT_FALSE (HelperConversation::wasEndedFromOutside (fault)) << fault;

    for (const int outside : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL, SIGUSR1 })
        EXPECT_TRUE (HelperConversation::wasEndedFromOutside (outside)) << outside;
}
