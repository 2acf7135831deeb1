#pragma once

#include <cerrno>
#include <cstddef>

/** Moves all `size` bytes through `transfer` (a call of write, send or recv that returns how many
    bytes it moved, or -1), however many calls that takes, calling again after EINTR; false once a
    call fails or moves nothing (a socket shut, the other side gone). Threads: any.
*/
template <typename Transfer>
bool transferAll (char* bytes, size_t size, Transfer&& transfer)
{
    while (size > 0)
    {
        const auto done = transfer (bytes, size);

        if (done < 0 && errno == EINTR)
            continue;

        if (done <= 0)
            return false;

        bytes += done;
        size -= (size_t) done;
    }

    return true;
}
