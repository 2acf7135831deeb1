#pragma once

#include <cstddef>
#include <cstdint>

/**
    What is mapped at an address of this process, from the system's own list of its mappings
    (/proc/self/maps on Linux), for the crash guard to say which file a crashing instruction lies
    in. It reads the list with plain system calls into buffers on the stack, and allocates nothing
    and takes no lock, so that a signal handler may call it.

    Threads: any, and in a signal handler.
*/
namespace MappedFiles
{
/** Writes what is mapped at `address` into `what`, ended by a zero, and returns true: a file's
    path, or as a crash frame names what is no file, HelperProtocol::codeInNoFile or codeUnloaded.
    False, with `what` empty, when the system does not say (no such list, as on macOS) or the text
    does not fit in `capacity` bytes.
*/
bool describeAddress (std::uintptr_t address, char* what, size_t capacity);
} // namespace MappedFiles
