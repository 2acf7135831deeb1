#include "HelperProtocol.h"
#include "TransferAll.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The first byte of every frame says what it holds.
constexpr char readyKind = 'H';
constexpr char requestKind = 'L';
constexpr char descriptionsKind = 'D';
constexpr char crashKind = 'C';

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL; // a gone reader must not raise SIGPIPE
#else
constexpr int sendFlags = 0; // macOS: the socket is set to SO_NOSIGPIPE when it is made
#endif

bool sendAll (int socket, const void* data, size_t size)
{
    return transferAll (static_cast<char*> (const_cast<void*> (data)), size,
                        [socket] (const char* bytes, size_t count) { return ::send (socket, bytes, count, sendFlags); });
}

// Waits until the socket has something to read (data, its end or its shutdown); false when the
// watched process ended first and nothing is waiting.
bool awaitReadable (int socket, int endWatch)
{
    if (endWatch < 0)
        return true;

    for (;;)
    {
        pollfd watched[] = { { socket, POLLIN, 0 }, { endWatch, POLLIN, 0 } };

        if (::poll (watched, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return true;
        }

        if (watched[0].revents != 0)
            return true;

        if (watched[1].revents != 0)
        {
            // Ended: what it sent before its end is still to be read, and then nothing more comes.
            pollfd left { socket, POLLIN, 0 };
            return ::poll (&left, 1, 0) == 1;
        }
    }
}

bool receiveAll (int socket, void* data, size_t size, int endWatch)
{
    return transferAll (static_cast<char*> (data), size, [socket, endWatch] (char* bytes, size_t count) -> ssize_t
    {
        if (! awaitReadable (socket, endWatch))
            return 0;

        return ::recv (socket, bytes, count, 0);
    });
}

// Reads the fields of one frame, refusing anything cut short.
class FrameReader
{
public:
    explicit FrameReader (const juce::MemoryBlock& frame)
        : bytes (static_cast<const unsigned char*> (frame.getData())), size (frame.getSize())
    {
    }

    bool expectKind (char kind) { return size > 0 && bytes[position++] == (unsigned char) kind; }

    bool readString (juce::String& text)
    {
        const auto* start = bytes + position;
        const auto* end = static_cast<const unsigned char*> (std::memchr (start, 0, size - position));

        if (end == nullptr)
            return false;

        // The bytes as they are: this copies them, where String (CharPointer_UTF8) would size its
        // copy by the characters it decodes, which bytes that are not UTF-8 can make too small.
        const auto* chars = reinterpret_cast<const char*> (start);
        text = juce::String (juce::CharPointer_UTF8 (chars), juce::CharPointer_UTF8 (chars + (end - start)));
        position += (size_t) (end - start) + 1;
        return true;
    }

    bool readInt (int& value)
    {
        juce::int64 wide = 0;

        if (! readLittleEndian (wide, 4))
            return false;

        value = (int) (juce::uint32) wide;
        return true;
    }

    bool readInt64 (juce::int64& value) { return readLittleEndian (value, 8); }

    bool readBool (bool& value)
    {
        if (position >= size || bytes[position] > 1)
            return false;

        value = bytes[position++] == 1;
        return true;
    }

    bool isAtEnd() const { return position == size; }

    size_t remaining() const { return size - position; }

private:
    bool readLittleEndian (juce::int64& value, size_t width)
    {
        if (size - position < width)
            return false;

        juce::uint64 result = 0;

        for (size_t i = width; i-- > 0;)
            result = (result << 8) | bytes[position + i];

        value = (juce::int64) result;
        position += width;
        return true;
    }

    const unsigned char* bytes;
    size_t size;
    size_t position = 0;
};

// The string's own bytes and a zero: OutputStream::writeString counts the bytes by the characters
// it decodes, which for bytes that are not UTF-8 is not how many there are.
void writeRawString (juce::MemoryOutputStream& out, const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    out.write (bytes, std::strlen (bytes) + 1);
}

void writeDescription (juce::MemoryOutputStream& out, const juce::PluginDescription& d)
{
    for (const auto* text : { &d.name, &d.descriptiveName, &d.pluginFormatName, &d.category, &d.manufacturerName,
                              &d.version, &d.fileOrIdentifier })
        writeRawString (out, *text);

    out.writeInt64 (d.lastFileModTime.toMilliseconds());
    out.writeInt64 (d.lastInfoUpdateTime.toMilliseconds());
    out.writeInt (d.deprecatedUid);
    out.writeInt (d.uniqueId);
    out.writeInt (d.numInputChannels);
    out.writeInt (d.numOutputChannels);

    for (const auto flag : { d.isInstrument, d.hasSharedContainer, d.hasARAExtension })
        out.writeBool (flag);
}

bool readDescription (FrameReader& in, juce::PluginDescription& d)
{
    for (auto* text : { &d.name, &d.descriptiveName, &d.pluginFormatName, &d.category, &d.manufacturerName,
                        &d.version, &d.fileOrIdentifier })
        if (! in.readString (*text))
            return false;

    juce::int64 fileTime = 0, infoTime = 0;

    if (! (in.readInt64 (fileTime) && in.readInt64 (infoTime) && in.readInt (d.deprecatedUid) && in.readInt (d.uniqueId)
           && in.readInt (d.numInputChannels) && in.readInt (d.numOutputChannels)))
        return false;

    d.lastFileModTime = juce::Time (fileTime);
    d.lastInfoUpdateTime = juce::Time (infoTime);

    return in.readBool (d.isInstrument) && in.readBool (d.hasSharedContainer) && in.readBool (d.hasARAExtension);
}
} // namespace

namespace HelperProtocol
{
bool writeFrame (int socket, const juce::MemoryBlock& frame)
{
    if (frame.getSize() > maxFrameSize)
        return false;

    const auto size = (juce::uint32) frame.getSize();
    const unsigned char header[] = { (unsigned char) size, (unsigned char) (size >> 8), (unsigned char) (size >> 16),
                                     (unsigned char) (size >> 24) };

    return sendAll (socket, header, sizeof (header)) && sendAll (socket, frame.getData(), frame.getSize());
}

juce::String programVersion()
{
    return juce::String (ZQ_VERSION) + " (helper frames " + juce::String (revision) + ")";
}

bool readFrame (int socket, juce::MemoryBlock& frame, int endWatch)
{
    unsigned char header[4];

    if (! receiveAll (socket, header, sizeof (header), endWatch))
        return false;

    const auto size = (juce::uint32) header[0] | ((juce::uint32) header[1] << 8) | ((juce::uint32) header[2] << 16)
                    | ((juce::uint32) header[3] << 24);

    if (size > maxFrameSize)
        return false;

    frame.setSize (size);
    return size == 0 || receiveAll (socket, frame.getData(), size, endWatch);
}

juce::MemoryBlock encodeReady()
{
    juce::MemoryOutputStream out;
    out.writeByte (readyKind);
    writeRawString (out, programVersion());
    return out.getMemoryBlock();
}

bool decodeReady (const juce::MemoryBlock& frame, juce::String& version)
{
    FrameReader in (frame);

    // The first ready frame named no version: its helper belongs to an earlier one.
    if (frame.getSize() == 1 && in.expectKind (readyKind))
    {
        version = {};
        return true;
    }

    FrameReader named (frame);
    return named.expectKind (readyKind) && named.readString (version) && named.isAtEnd();
}

juce::MemoryBlock encodeRequest (const juce::String& formatName, const juce::String& identifier)
{
    juce::MemoryOutputStream out;
    out.writeByte (requestKind);
    writeRawString (out, formatName);
    writeRawString (out, identifier);
    return out.getMemoryBlock();
}

bool decodeRequest (const juce::MemoryBlock& frame, juce::String& formatName, juce::String& identifier)
{
    FrameReader in (frame);
    return in.expectKind (requestKind) && in.readString (formatName) && in.readString (identifier) && in.isAtEnd();
}

juce::MemoryBlock encodeDescriptions (const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    juce::MemoryOutputStream out;
    out.writeByte (descriptionsKind);
    out.writeInt (descriptions.size());

    for (const auto* description : descriptions)
        writeDescription (out, *description);

    return out.getMemoryBlock();
}

bool decodeDescriptions (const juce::MemoryBlock& frame, juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    FrameReader in (frame);
    int count = 0;

    // Every description takes more than one byte, which bounds a count from a broken frame.
    if (! in.expectKind (descriptionsKind) || ! in.readInt (count) || count < 0 || (size_t) count > in.remaining())
        return false;

    juce::OwnedArray<juce::PluginDescription> decoded;

    for (int i = 0; i < count; ++i)
        if (! readDescription (in, *decoded.add (std::make_unique<juce::PluginDescription>())))
            return false;

    if (! in.isAtEnd())
        return false;

    descriptions.addCopiesOf (decoded);
    return true;
}

size_t writeCrashFrame (char* buffer, size_t capacity, int signalNumber, const char* culprit)
{
    const auto culpritSize = std::strlen (culprit) + 1;
    const auto frameSize = 1 + 4 + culpritSize;

    if (capacity < 4 + frameSize || frameSize > maxFrameSize)
        return 0;

    auto* out = reinterpret_cast<unsigned char*> (buffer);

    for (size_t i = 0; i < 4; ++i)
        out[i] = (unsigned char) (frameSize >> (8 * i));

    out[4] = (unsigned char) crashKind;

    for (size_t i = 0; i < 4; ++i)
        out[5 + i] = (unsigned char) ((juce::uint32) signalNumber >> (8 * i));

    std::memcpy (out + 9, culprit, culpritSize);
    return 4 + frameSize;
}

bool decodeCrash (const juce::MemoryBlock& frame, int& signalNumber, juce::String& culprit)
{
    FrameReader in (frame);
    return in.expectKind (crashKind) && in.readInt (signalNumber) && in.readString (culprit) && in.isAtEnd();
}
} // namespace HelperProtocol
