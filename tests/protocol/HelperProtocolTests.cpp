// What travels between the scanner and its helper: frames over a real socket, and descriptions
// that must arrive exactly as they left, whatever their names hold.

#include "HelperProtocol.h"
#include "TestHelpers.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace
{
// Every field of a description, with its times, as text: equal texts mean equal descriptions.
juce::String everyField (const juce::PluginDescription& d)
{
    return juce::StringArray { d.name, d.descriptiveName, d.pluginFormatName, d.category, d.manufacturerName, d.version,
                               d.fileOrIdentifier, juce::String (d.lastFileModTime.toMilliseconds()),
                               juce::String (d.lastInfoUpdateTime.toMilliseconds()), juce::String (d.deprecatedUid),
                               juce::String (d.uniqueId), juce::String (d.numInputChannels), juce::String (d.numOutputChannels),
                               juce::String ((int) d.isInstrument), juce::String ((int) d.hasSharedContainer),
                               juce::String ((int) d.hasARAExtension) }
        .joinIntoString ("|");
}

juce::OwnedArray<juce::PluginDescription> awkwardDescriptions()
{
    juce::OwnedArray<juce::PluginDescription> list;

    const juce::String names[] = { "", "Plain", juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x84\x96 1 \xf0\x9f\x8e\x9b"),
                                   "tab\tnew\nline\x01\x7f", juce::String::repeatedString ("long ", 5000), "quote\" <&> '" };
    int i = 0;

    for (const auto& name : names)
    {
        auto& d = *list.add (std::make_unique<juce::PluginDescription>());
        d.name = name;
        d.descriptiveName = name + " described";
        d.pluginFormatName = i % 2 == 0 ? "VST" : "VST3";
        d.category = "Fx|Delay";
        d.manufacturerName = juce::CharPointer_UTF8 ("Ma\xc3\xaetre");
        d.version = "1.2.3";
        d.fileOrIdentifier = "/plugins/" + name.substring (0, 40) + ".vst3";
        d.lastFileModTime = juce::Time (i == 0 ? 0 : std::numeric_limits<juce::int64>::max() - i);
        d.lastInfoUpdateTime = juce::Time (-1234567 * (juce::int64) i);
        d.deprecatedUid = i % 2 == 0 ? std::numeric_limits<int>::min() : 7;
        d.uniqueId = -i;
        d.numInputChannels = i;
        d.numOutputChannels = 64 - i;
        d.isInstrument = i % 2 == 0;
        d.hasSharedContainer = i % 3 == 0;
        d.hasARAExtension = i % 2 != 0;
        ++i;
    }

    return list;
}

class SocketPair
{
public:
    SocketPair() { EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() { ::close (ends[0]); ::close (ends[1]); }

    int ends[2] {};
};
} // namespace

TEST (HelperProtocol, DescriptionsArriveWithEveryFieldIntact)
{
    const auto sent = awkwardDescriptions();

    juce::OwnedArray<juce::PluginDescription> received;
    LoadFailure failure;
    ASSERT_TRUE (HelperProtocol::decodeDescriptions (HelperProtocol::encodeDescriptions (sent, {}), received, failure));
    EXPECT_FALSE (failure.isKnown());
    ASSERT_EQ (received.size(), sent.size());

    for (int i = 0; i < sent.size(); ++i)
        EXPECT_EQ (everyField (*received[i]), everyField (*sent[i])) << i;
}

// A plugin's names in bytes that are not UTF-8 (Latin-1, a character cut short, an overlong form)
// arrive as the same bytes, as JUCE holds them when the plugin is loaded in this process.
TEST (HelperProtocol, NamesThatAreNotUtf8ArriveAsTheSameBytes)
{
    const char* const names[] = { "Soci\xe9t\xe9 Sonore", "\xd0\x96\xd0\x96\xd0", "over\xc0\x80long", "\x80\xbf lead-less" };
    juce::OwnedArray<juce::PluginDescription> sent;

    for (const auto* name : names)
    {
        auto& d = *sent.add (std::make_unique<juce::PluginDescription>());
        d.name = d.manufacturerName = juce::String (juce::CharPointer_UTF8 (name), juce::CharPointer_UTF8 (name + std::strlen (name)));
        d.fileOrIdentifier = "/plugins/x.vst3";
    }

    juce::OwnedArray<juce::PluginDescription> received;
    LoadFailure failure;
    ASSERT_TRUE (HelperProtocol::decodeDescriptions (HelperProtocol::encodeDescriptions (sent, {}), received, failure));
    ASSERT_EQ (received.size(), (int) std::size (names));

    for (int i = 0; i < received.size(); ++i)
    {
        EXPECT_EQ (std::string (received[i]->name.toRawUTF8()), names[i]);
        EXPECT_EQ (std::string (received[i]->manufacturerName.toRawUTF8()), names[i]);
    }
}

// A load that found nothing says why, as far as the helper could tell.
TEST (HelperProtocol, ALoadThatFoundNothingSaysWhy)
{
    LoadFailure sent;
    sent.cause = LoadFailure::Cause::missingLibrary;
    sent.summary = juce::CharPointer_UTF8 ("needs libf\xc3\xbc\xc3\xbc.so.1, which is not installed");
    sent.details = "The system's loader said: libf.so.1: cannot open shared object file\nsecond line";
    sent.output = "never travels: the scanner reads the helper's output itself";

    juce::OwnedArray<juce::PluginDescription> received;
    LoadFailure failure;
    ASSERT_TRUE (HelperProtocol::decodeDescriptions (HelperProtocol::encodeDescriptions ({}, sent), received, failure));
    EXPECT_TRUE (received.isEmpty());
    EXPECT_EQ (failure.cause, sent.cause);
    EXPECT_EQ (failure.summary, sent.summary);
    EXPECT_EQ (failure.details, sent.details);
    EXPECT_EQ (failure.output, "");
}

// The crash frame is written by a signal handler into a buffer of its own, and read as any frame.
TEST (HelperProtocol, ACrashFrameNamesTheSignalTheCulpritAndTheCodesFile)
{
    const auto culprit = juce::String (juce::CharPointer_UTF8 ("/home/m\xc3\xbcller/.vst/Late.so"));
    char buffer[256];
    const auto size = HelperProtocol::writeCrashFrame (buffer, sizeof (buffer), SIGSEGV, culprit.toRawUTF8(), "/usr/lib/libfoo.so.1");
    ASSERT_GT (size, 4u);

    SocketPair sockets;
    ASSERT_EQ (::send (sockets.ends[0], buffer, size, 0), (ssize_t) size);

    juce::MemoryBlock frame;
    ASSERT_TRUE (HelperProtocol::readFrame (sockets.ends[1], frame));

    HelperProtocol::Crash crash;
    ASSERT_TRUE (HelperProtocol::decodeCrash (frame, crash));
    EXPECT_EQ (crash.signalNumber, SIGSEGV);
    EXPECT_EQ (crash.culprit, culprit);
    EXPECT_EQ (crash.codeFile, "/usr/lib/libfoo.so.1");

    juce::OwnedArray<juce::PluginDescription> none;
    LoadFailure failure;
    EXPECT_FALSE (HelperProtocol::decodeDescriptions (frame, none, failure));
    EXPECT_EQ (HelperProtocol::writeCrashFrame (buffer, 12, SIGSEGV, culprit.toRawUTF8(), ""), 0u) << "too small a buffer";
    EXPECT_EQ (HelperProtocol::writeCrashFrame (buffer, sizeof (buffer), SIGABRT, "", ""), 11u) << "no culprit, no file";
}

TEST (HelperProtocol, RequestsArriveIntact)
{
    const juce::String identifier = juce::CharPointer_UTF8 ("/home/m\xc3\xbcller/.vst3/\xe2\x9c\x93 \"x\".vst3");
    juce::String format, decoded;

    ASSERT_TRUE (HelperProtocol::decodeRequest (HelperProtocol::encodeRequest ("VST3", identifier), format, decoded));
    EXPECT_EQ (format, "VST3");
    EXPECT_EQ (decoded, identifier);
}

// The ready frame names the program's version, with the frames' revision; the first helpers' named
// none, and belong to another version all the same.
TEST (HelperProtocol, TheReadyFrameNamesTheVersion)
{
    juce::String version;
    ASSERT_TRUE (HelperProtocol::decodeReady (HelperProtocol::encodeReady(), version));
    EXPECT_EQ (version, juce::String (ZQ_VERSION) + " (helper frames " + juce::String (HelperProtocol::revision) + ")");

    const char unnamed = 'H';
    ASSERT_TRUE (HelperProtocol::decodeReady (juce::MemoryBlock (&unnamed, 1), version));
    EXPECT_EQ (version, "");
    EXPECT_NE (version, HelperProtocol::programVersion());

    EXPECT_FALSE (HelperProtocol::decodeReady (HelperProtocol::encodeRequest ("VST3", "/a.vst3"), version));
    auto cut = HelperProtocol::encodeReady();
    cut.setSize (cut.getSize() - 1);
    EXPECT_FALSE (HelperProtocol::decodeReady (cut, version));
}

// A helper that dies mid-write leaves a frame cut short; nothing of it may be taken.
TEST (HelperProtocol, AnythingButAWholeWellFormedListIsRefused)
{
    const auto whole = HelperProtocol::encodeDescriptions (awkwardDescriptions(), {});
    const auto* bytes = static_cast<const char*> (whole.getData());

    for (size_t length = 0; length < whole.getSize(); length += 1 + length / 50)
    {
        juce::OwnedArray<juce::PluginDescription> received;
        LoadFailure failure;
        EXPECT_FALSE (HelperProtocol::decodeDescriptions ({ bytes, length }, received, failure)) << length;
        EXPECT_TRUE (received.isEmpty());
    }

    auto withTail = whole;
    withTail.append ("x", 1);

    const juce::MemoryBlock hugeCount ("D\xff\xff\xff\x7f", 5);

    for (const auto* bad : std::initializer_list<const juce::MemoryBlock*> { &withTail, &hugeCount })
    {
        juce::OwnedArray<juce::PluginDescription> received;
        LoadFailure failure;
        EXPECT_FALSE (HelperProtocol::decodeDescriptions (*bad, received, failure));
        EXPECT_TRUE (received.isEmpty());
    }
}

// A shell file's many descriptions make frames far larger than a socket's buffer.
TEST (HelperProtocol, LargeFramesCrossASocketWhole)
{
    const auto awkward = awkwardDescriptions();
    juce::OwnedArray<juce::PluginDescription> sent;

    for (int i = 0; i < 10000; ++i)
        sent.add (std::make_unique<juce::PluginDescription> (*awkward[2]));

    const auto frame = HelperProtocol::encodeDescriptions (sent, {});
    ASSERT_GT (frame.getSize(), 1000000u);

    SocketPair sockets;
    std::thread writer ([&] { EXPECT_TRUE (HelperProtocol::writeFrame (sockets.ends[0], frame)); });

    juce::MemoryBlock received;
    EXPECT_TRUE (HelperProtocol::readFrame (sockets.ends[1], received));
    writer.join();
    EXPECT_EQ (received, frame);

    // The other side gone: no frame, no block.
    ::shutdown (sockets.ends[0], SHUT_WR);
    EXPECT_FALSE (HelperProtocol::readFrame (sockets.ends[1], received));
}

TEST (HelperProtocol, OversizedFramesAreRefused)
{
    SocketPair sockets;
    const unsigned char header[] = { 0xff, 0xff, 0xff, 0xff };
    ASSERT_EQ (::send (sockets.ends[0], header, sizeof (header), 0), 4);

    juce::MemoryBlock received;
    EXPECT_FALSE (HelperProtocol::readFrame (sockets.ends[1], received));
}

//==============================================================================
namespace
{
// A frame as this program sends it, what it holds as text, and its own decoder, which gives what
// a frame holds, or nothing when it refuses the frame.
struct FrameCase
{
    const char* name;
    juce::MemoryBlock bytes;
    juce::String content;
    std::function<std::optional<juce::String> (const juce::MemoryBlock&)> decode;
};

std::vector<FrameCase> everyFrame()
{
    const juce::String identifier = juce::CharPointer_UTF8 ("/home/m\xc3\xbcller/.vst3/\xe2\x9c\x93.vst3");
    const auto awkward = awkwardDescriptions();
    juce::OwnedArray<juce::PluginDescription> descriptions;
    juce::StringArray described;

    for (const int i : { 1, 2, 5 })
    {
        descriptions.add (std::make_unique<juce::PluginDescription> (*awkward[i]));
        described.add (everyField (*awkward[i]));
    }

    char crash[256];
    const auto crashSize = HelperProtocol::writeCrashFrame (crash, sizeof (crash), SIGBUS, identifier.toRawUTF8(), "/lib/libc.so.6");
    LoadFailure failure;
    failure.cause = LoadFailure::Cause::notAPlugin;
    failure.summary = "not a plugin";
    failure.details = "It looked up: VSTPluginMain";

    return {
        { "ready", HelperProtocol::encodeReady(), HelperProtocol::programVersion(),
          [] (const juce::MemoryBlock& frame) -> std::optional<juce::String>
          {
              juce::String version;
              return HelperProtocol::decodeReady (frame, version) ? std::optional (version) : std::nullopt;
          } },
        { "request", HelperProtocol::encodeRequest ("VST3", identifier), "VST3|" + identifier,
          [] (const juce::MemoryBlock& frame) -> std::optional<juce::String>
          {
              juce::String format, named;
              return HelperProtocol::decodeRequest (frame, format, named) ? std::optional (format + "|" + named) : std::nullopt;
          } },
        { "descriptions", HelperProtocol::encodeDescriptions (descriptions, failure),
          described.joinIntoString ("\n") + "\nnot a plugin|not a plugin|It looked up: VSTPluginMain",
          [] (const juce::MemoryBlock& frame) -> std::optional<juce::String>
          {
              juce::OwnedArray<juce::PluginDescription> decoded;
              LoadFailure told;

              if (! HelperProtocol::decodeDescriptions (frame, decoded, told))
                  return std::nullopt;

              juce::StringArray fields;

              for (const auto* d : decoded)
                  fields.add (everyField (*d));

              fields.add (LoadFailure::keyOf (told.cause) + "|" + told.summary + "|" + told.details);
              return fields.joinIntoString ("\n");
          } },
        { "crash", juce::MemoryBlock (crash + 4, crashSize - 4), juce::String (SIGBUS) + "|" + identifier + "|/lib/libc.so.6",
          [] (const juce::MemoryBlock& frame) -> std::optional<juce::String>
          {
              HelperProtocol::Crash decoded;
              return HelperProtocol::decodeCrash (frame, decoded)
                       ? std::optional (juce::String (decoded.signalNumber) + "|" + decoded.culprit + "|" + decoded.codeFile)
                       : std::nullopt;
          } },
    };
}
} // namespace

// Each frame is described once for both sides: what one side encodes, the other's decoder for that
// frame takes back as it was, and no other decoder takes it; nor anything less or more than it.
TEST (HelperProtocol, EveryFrameDecodesToItselfAndToNoOtherFrame)
{
    const auto frames = everyFrame();

    for (const auto& sent : frames)
    {
        for (const auto& decoder : frames)
        {
            if (&decoder == &sent)
                EXPECT_EQ (decoder.decode (sent.bytes), std::optional (sent.content)) << sent.name;
            else
                EXPECT_EQ (decoder.decode (sent.bytes), std::nullopt) << sent.name << " taken for " << decoder.name;
        }

        for (size_t length = 0; length < sent.bytes.getSize(); length += 1 + length / 50)
        {
            // The kind alone is the ready frame of the first helpers, which named no version.
            const juce::MemoryBlock cut (sent.bytes.getData(), length);
            const bool versionless = length == 1 && sent.bytes[0] == HelperProtocol::ReadyFrame::kind;
            EXPECT_EQ (sent.decode (cut), versionless ? std::optional (juce::String()) : std::nullopt) << sent.name << " cut to " << length;
        }

        auto withTail = sent.bytes;
        withTail.append ("\0", 1);
        EXPECT_EQ (sent.decode (withTail), std::nullopt) << sent.name << " with a byte more";
    }
}
