#pragma once

#include <cstddef>
#include <cstdint>

/**
    Tells whether memory may be read without faulting, for code that reads addresses it was not
    given: a library's headers, another thread's stack. It writes the bytes into a pipe, which fails
    where a plain read would fault.

    Threads: open once, on the helper's main thread, before anything reads through it; isOpen and
    isReadable on any thread, and in a signal handler: they neither allocate nor lock.
*/
namespace MemoryProbe
{
/** Opens the pipe; where it cannot, isReadable says no to everything. */
void open();

/** Whether open() made the pipe. */
bool isOpen();

/** Whether `size` bytes, 64 at the most, at `address` may be read. */
bool isReadable (std::uintptr_t address, size_t size);
} // namespace MemoryProbe
