#include "HelperOutput.h"

#include "TextFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// Both ends closed when this program starts any other; the reading end never blocks.
bool makePipe (int& readEnd, int& writeEnd)
{
    int ends[2];

    if (::pipe (ends) != 0)
        return false;

    for (const int end : ends)
        ::fcntl (end, F_SETFD, FD_CLOEXEC);

    ::fcntl (ends[0], F_SETFL, ::fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void closeIfOpen (int& descriptor)
{
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
}

bool isContinuation (char byte)
{
    return ((unsigned char) byte & 0xc0) == 0x80;
}

// Bytes cut from a longer output as text: a character the cut split is left out, so that the rest
// stays UTF-8 where it was, and a zero byte, which would end it, is dropped.
juce::String cutText (std::string bytes, bool cutAtStart, bool cutAtEnd)
{
    if (cutAtStart)
    {
        size_t skipped = 0;

        while (skipped < 3 && skipped < bytes.size() && isContinuation (bytes[skipped]))
            ++skipped;

        bytes.erase (0, skipped);
    }

    if (cutAtEnd)
    {
        // The last character's start, and whether all its bytes are there.
        size_t start = bytes.size();

        while (start > 0 && bytes.size() - start < 4 && isContinuation (bytes[start - 1]))
            --start;

        if (start > 0)
        {
            const auto lead = (unsigned char) bytes[start - 1];
            const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;

            if (bytes.size() - (start - 1) < length)
                bytes.erase (start - 1);
        }
    }

    bytes.erase (std::remove (bytes.begin(), bytes.end(), '\0'), bytes.end());
    return textFromBytes (bytes.data(), bytes.size());
}
} // namespace

HelperOutput::HelperOutput()
{
    if (! makePipe (readEnd, writeEnd))
        return;

    if (! makePipe (wakeRead, wakeWrite))
    {
        closeIfOpen (readEnd);
        closeIfOpen (writeEnd);
        return;
    }

    drainThread = std::thread ([this] { drain(); });
}

HelperOutput::~HelperOutput()
{
    if (drainThread.joinable())
    {
        const char wake = 0;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &wake, 1);
        drainThread.join();
    }

    for (auto* descriptor : { &readEnd, &writeEnd, &wakeRead, &wakeWrite })
        closeIfOpen (*descriptor);
}

void HelperOutput::closeWriteEnd()
{
    closeIfOpen (writeEnd);
}

void HelperOutput::drain()
{
    for (;;)
    {
        pollfd watched[] = { { readEnd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };

        if (::poll (watched, 2, -1) < 0 && errno != EINTR)
            return;

        if (watched[1].revents != 0)
            return;

        if (watched[0].revents == 0)
            continue;

        const std::lock_guard<std::mutex> guard (lock);

        // Its end: every writer has gone (a helper and all it started).
        if (! drainWaiting())
            return;
    }
}

bool HelperOutput::drainWaiting()
{
    char bytes[65536];

    // Bounded, for a writer faster than this reader: the rest is read at the next wake.
    for (int reads = 0; reads < 64; ++reads)
    {
        const auto got = ::read (readEnd, bytes, sizeof (bytes));

        if (got > 0)
        {
            append (bytes, (size_t) got);
            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    return true;
}

void HelperOutput::append (const char* bytes, size_t size)
{
    total += size;

    if (head.size() < keptBytes)
    {
        const auto taken = std::min (size, keptBytes - head.size());
        head.append (bytes, taken);
        bytes += taken;
        size -= taken;
    }

    tail.append (bytes, size);

    if (tail.size() > 2 * keptBytes)
        tail.erase (0, tail.size() - keptBytes);
}

void HelperOutput::startLoad()
{
    if (! isOpen())
        return;

    const std::lock_guard<std::mutex> guard (lock);
    drainWaiting();
    head.clear();
    tail.clear();
    total = 0;
}

juce::String HelperOutput::takeLoadOutput()
{
    if (! isOpen())
        return {};

    const std::lock_guard<std::mutex> guard (lock);
    drainWaiting();

    if (tail.size() > keptBytes)
        tail.erase (0, tail.size() - keptBytes);

    const auto between = total - head.size() - tail.size();
    const auto text = between == 0 ? cutText (head + tail, false, false)
                                   : cutText (head, false, true) + "\n[... " + juce::String (between) + " bytes left out ...]\n"
                                         + cutText (tail, true, false);
    head.clear();
    tail.clear();
    total = 0;
    return text;
}
