#include "HelperProtocol.h"
#include "TransferAll.h"

#include <cstring>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Descriptions = juce::OwnedArray<juce::PluginDescription>;

constexpr char frameKinds[] = { HelperProtocol::ReadyFrame::kind, HelperProtocol::RequestFrame::kind,
                                HelperProtocol::DescriptionsFrame<Descriptions>::kind,
                                HelperProtocol::CrashFrame<juce::String>::kind };

constexpr bool eachKindIsAFramesOwn()
{
    for (size_t i = 0; i < std::size (frameKinds); ++i)
        for (size_t j = i + 1; j < std::size (frameKinds); ++j)
            if (frameKinds[i] == frameKinds[j])
                return false;

    return true;
}

static_assert (eachKindIsAFramesOwn(), "a frame's first byte must say which frame it is");

// Every frame starts with its size, as a 32-bit little-endian number.
constexpr size_t lengthSize = 4;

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

juce::uint64 getLittleEndian (const unsigned char* bytes, size_t width)
{
    juce::uint64 value = 0;

    for (size_t i = width; i-- > 0;)
        value = (value << 8) | bytes[i];

    return value;
}

void putLittleEndian (unsigned char* bytes, juce::uint64 value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        bytes[i] = (unsigned char) (value >> (8 * i));
}

// Reads the fields of one frame, as HelperProtocol.h says they travel, refusing anything cut short.
class FrameReader
{
public:
    explicit FrameReader (const juce::MemoryBlock& frame)
        : bytes (static_cast<const unsigned char*> (frame.getData())), size (frame.getSize())
    {
    }

    bool expectKind (char kind) { return size > 0 && bytes[position++] == (unsigned char) kind; }

    bool operator() (juce::String& text)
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

    bool operator() (int& value)
    {
        juce::uint64 wide = 0;

        if (! readLittleEndian (wide, 4))
            return false;

        value = (int) (juce::uint32) wide;
        return true;
    }

    bool operator() (juce::Time& time)
    {
        juce::uint64 milliseconds = 0;

        if (! readLittleEndian (milliseconds, 8))
            return false;

        time = juce::Time ((juce::int64) milliseconds);
        return true;
    }

    bool operator() (bool& value)
    {
        if (position >= size || bytes[position] > 1)
            return false;

        value = bytes[position++] == 1;
        return true;
    }

    bool operator() (Descriptions& descriptions)
    {
        int count = 0;

        // Every description takes more than one byte, which bounds a count from a broken frame.
        if (! (*this) (count) || count < 0 || (size_t) count > size - position)
            return false;

        for (int i = 0; i < count; ++i)
            if (! HelperProtocol::forEachDescriptionField (*descriptions.add (std::make_unique<juce::PluginDescription>()), *this))
                return false;

        return true;
    }

    // A field of another type has no way to travel until HelperProtocol.h gives it one.
    template <typename Other>
    bool operator() (Other&) = delete;

    bool isAtEnd() const { return position == size; }

private:
    bool readLittleEndian (juce::uint64& value, size_t width)
    {
        if (size - position < width)
            return false;

        value = getLittleEndian (bytes + position, width);
        position += width;
        return true;
    }

    const unsigned char* bytes;
    size_t size;
    size_t position = 0;
};

// Writes the fields of one frame into `sink` (anything with write (data, size), e.g. a
// juce::MemoryOutputStream), as HelperProtocol.h says they travel. Allocates nothing itself.
template <typename Sink>
class FieldWriter
{
public:
    explicit FieldWriter (Sink& sinkToWrite) : sink (sinkToWrite) {}

    // The string's own bytes and a zero: OutputStream::writeString counts the bytes by the
    // characters it decodes, which for bytes that are not UTF-8 is not how many there are.
    bool operator() (const char* text) { return sink.write (text, std::strlen (text) + 1); }
    bool operator() (const juce::String& text) { return (*this) (text.toRawUTF8()); }

    bool operator() (int value) { return writeLittleEndian ((juce::uint32) value, 4); }
    bool operator() (const juce::Time& time) { return writeLittleEndian ((juce::uint64) time.toMilliseconds(), 8); }

    bool operator() (bool value)
    {
        const unsigned char byte = value ? 1 : 0;
        return sink.write (&byte, 1);
    }

    bool operator() (const Descriptions& descriptions)
    {
        if (! (*this) (descriptions.size()))
            return false;

        for (const auto* description : descriptions)
            if (! HelperProtocol::forEachDescriptionField (*description, *this))
                return false;

        return true;
    }

    // A field of another type has no way to travel until HelperProtocol.h gives it one.
    template <typename Other>
    bool operator() (const Other&) = delete;

private:
    bool writeLittleEndian (juce::uint64 value, size_t width)
    {
        unsigned char bytes[8];
        putLittleEndian (bytes, value, width);
        return sink.write (bytes, width);
    }

    Sink& sink;
};

// The bytes after a frame's length: its kind, then its fields.
template <typename Frame, typename Sink>
bool writeKindAndFields (Sink& sink, const Frame& frame)
{
    FieldWriter<Sink> writer (sink);
    return sink.write (&Frame::kind, 1) && Frame::forEachField (frame, writer);
}

template <typename Frame>
juce::MemoryBlock encode (const Frame& frame)
{
    juce::MemoryOutputStream out;
    writeKindAndFields (out, frame);
    return out.getMemoryBlock();
}

// False when the bytes are not a whole and well-formed frame of its kind.
template <typename Frame>
bool decode (const juce::MemoryBlock& bytes, Frame& frame)
{
    FrameReader in (bytes);
    return in.expectKind (Frame::kind) && Frame::forEachField (frame, in) && in.isAtEnd();
}

// A buffer of a fixed size to write into, for a signal handler: no allocation, no lock.
struct FixedBuffer
{
    unsigned char* bytes;
    size_t capacity;
    size_t size;

    bool write (const void* data, size_t count)
    {
        if (capacity - size < count)
            return false;

        std::memcpy (bytes + size, data, count);
        size += count;
        return true;
    }
};
} // namespace

namespace HelperProtocol
{
bool writeFrame (int socket, const juce::MemoryBlock& frame)
{
    if (frame.getSize() > maxFrameSize)
        return false;

    unsigned char header[lengthSize];
    putLittleEndian (header, frame.getSize(), lengthSize);

    return sendAll (socket, header, sizeof (header)) && sendAll (socket, frame.getData(), frame.getSize());
}

juce::String programVersion()
{
    return juce::String (ZQ_VERSION) + " (helper frames " + juce::String (revision) + ")";
}

bool readFrame (int socket, juce::MemoryBlock& frame, int endWatch)
{
    unsigned char header[lengthSize];

    if (! receiveAll (socket, header, sizeof (header), endWatch))
        return false;

    const auto size = getLittleEndian (header, lengthSize);

    if (size > maxFrameSize)
        return false;

    frame.setSize ((size_t) size);
    return size == 0 || receiveAll (socket, frame.getData(), (size_t) size, endWatch);
}

juce::MemoryBlock encodeReady()
{
    return encode (ReadyFrame { programVersion() });
}

bool decodeReady (const juce::MemoryBlock& frame, juce::String& version)
{
    // The first ready frame named no version: its helper belongs to an earlier one.
    if (frame.getSize() == 1 && *static_cast<const char*> (frame.getData()) == ReadyFrame::kind)
    {
        version = {};
        return true;
    }

    ReadyFrame ready;

    if (! decode (frame, ready))
        return false;

    version = ready.version;
    return true;
}

juce::MemoryBlock encodeRequest (const juce::String& formatName, const juce::String& identifier)
{
    return encode (RequestFrame { formatName, identifier });
}

bool decodeRequest (const juce::MemoryBlock& frame, juce::String& formatName, juce::String& identifier)
{
    RequestFrame request;

    if (! decode (frame, request))
        return false;

    formatName = request.formatName;
    identifier = request.identifier;
    return true;
}

juce::MemoryBlock encodeDescriptions (const juce::OwnedArray<juce::PluginDescription>& descriptions,
                                      const LoadFailure& failure)
{
    return encode (DescriptionsFrame<const Descriptions&> { descriptions, LoadFailure::keyOf (failure.cause),
                                                            failure.summary, failure.details });
}

bool decodeDescriptions (const juce::MemoryBlock& frame, juce::OwnedArray<juce::PluginDescription>& descriptions,
                         LoadFailure& failure)
{
    DescriptionsFrame<Descriptions> decoded;

    if (! decode (frame, decoded))
        return false;

    descriptions.addCopiesOf (decoded.descriptions);
    failure.cause = LoadFailure::causeOfKey (decoded.cause);
    failure.summary = decoded.summary;
    failure.details = decoded.details;
    return true;
}

size_t writeCrashFrame (char* buffer, size_t capacity, int signalNumber, const char* culprit, const char* codeFile)
{
    // The fields first, after room for the length, which they give.
    FixedBuffer out { reinterpret_cast<unsigned char*> (buffer), capacity, lengthSize };

    if (capacity < lengthSize || ! writeKindAndFields (out, CrashFrame<const char*> { signalNumber, culprit, codeFile }))
        return 0;

    const auto frameSize = out.size - lengthSize;

    if (frameSize > maxFrameSize)
        return 0;

    putLittleEndian (out.bytes, frameSize, lengthSize);
    return out.size;
}

bool decodeCrash (const juce::MemoryBlock& frame, Crash& crash)
{
    CrashFrame<juce::String> decoded;

    if (! decode (frame, decoded))
        return false;

    crash = { decoded.signalNumber, decoded.culprit, decoded.codeFile };
    return true;
}
} // namespace HelperProtocol
