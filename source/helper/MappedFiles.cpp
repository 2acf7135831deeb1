#include "MappedFiles.h"

#include "HelperProtocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
bool copyText (const char* text, size_t length, char* what, size_t capacity)
{
    if (length + 1 > capacity)
    {
        if (capacity > 0)
            what[0] = 0;

        return false;
    }

    std::memcpy (what, text, length);
    what[length] = 0;
    return true;
}

// Reads a hexadecimal number at `text`, moving it past the digits.
std::uintptr_t readHex (const char*& text, const char* end)
{
    std::uintptr_t value = 0;

    for (; text < end; ++text)
    {
        const char c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;

        if (digit < 0)
            break;

        value = (value << 4) | (std::uintptr_t) digit;
    }

    return value;
}

const char* skipField (const char* text, const char* end)
{
    while (text < end && *text == ' ')
        ++text;

    while (text < end && *text != ' ')
        ++text;

    return text;
}

// One line of the list: "start-end perms offset dev inode   path". True when it holds `address`.
bool describeIfHeld (const char* line, const char* end, std::uintptr_t address, char* what, size_t capacity, bool& fits)
{
    const auto start = readHex (line, end);

    if (line >= end || *line != '-')
        return false;

    ++line;
    const auto stop = readHex (line, end);

    if (address < start || address >= stop)
        return false;

    for (int field = 0; field < 4; ++field) // perms, offset, dev, inode
        line = skipField (line, end);

    while (line < end && *line == ' ')
        ++line;

    // A file's path, or a pseudo-name in brackets ("[stack]", "[heap]"), or nothing.
    fits = line < end && *line == '/' ? copyText (line, (size_t) (end - line), what, capacity)
                                      : copyText (HelperProtocol::codeInNoFile, std::strlen (HelperProtocol::codeInNoFile), what, capacity);
    return true;
}
} // namespace

bool MappedFiles::describeAddress ([[maybe_unused]] std::uintptr_t address, char* what, size_t capacity)
{
    if (capacity > 0)
        what[0] = 0;

   #if defined (__linux__)
    const int list = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);

    if (list < 0)
        return false;

    // Lines longer than this (paths of thousands of bytes) are cut, and do not fit.
    char line[4608];
    size_t used = 0;
    bool cut = false;
    char block[2048];

    for (;;)
    {
        const auto got = ::read (list, block, sizeof (block));

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            ::close (list);
            return false;
        }

        if (got == 0)
            break;

        for (ssize_t i = 0; i < got; ++i)
        {
            if (block[i] != '\n')
            {
                if (used < sizeof (line))
                    line[used++] = block[i];
                else
                    cut = true;

                continue;
            }

            bool fits = true;

            if (describeIfHeld (line, line + used, address, what, capacity, fits))
            {
                ::close (list);

                if (fits && ! cut)
                    return true;

                if (capacity > 0)
                    what[0] = 0;

                return false;
            }

            used = 0;
            cut = false;
        }
    }

    ::close (list);
    return copyText (HelperProtocol::codeUnloaded, std::strlen (HelperProtocol::codeUnloaded), what, capacity);
   #else
    return false;
   #endif
}
