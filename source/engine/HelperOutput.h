#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <thread>

/**
    A helper's standard output and error: a pipe that this program reads, so that what a plugin
    prints never lands in this program's own output, and is kept with a load that failed, crashed
    or hung. It is read here rather than in the helper so that it outlives a helper that crashed or
    was killed at its time limit: what the plugin wrote before is in the pipe all the same.

    A thread of its own always drains the pipe, so a plugin that writes megabytes neither blocks
    nor slows its load. Of each load it keeps a head and a tail of keptBytes each; what lies
    between is told as a count.

    Threads: the constructor makes the pipe and starts the drain; getWriteEnd() and
    closeWriteEnd() belong to whoever starts the helper; startLoad() and takeLoadOutput() to the
    thread that loads. The destructor stops the drain, waiting for its thread.
*/
class HelperOutput final
{
public:
    /** The most kept of the start of a load's output, and as much of its end. */
    static constexpr size_t keptBytes = 4096;

    HelperOutput();
    ~HelperOutput();

    /** False when no pipe could be made: the helper's output then goes nowhere. */
    bool isOpen() const { return readEnd >= 0; }

    /** The end a helper writes to, as its standard output and error. */
    int getWriteEnd() const { return writeEnd; }

    /** Closes this program's copy of the write end, once the helper has its own. */
    void closeWriteEnd();

    /** A load begins: what was written before belongs to none. */
    void startLoad();

    /** What was written since startLoad(), as text (see textFromBytes), and starts afresh: all
        that a helper wrote before it answered, crashed or was killed is in the pipe by then.
    */
    juce::String takeLoadOutput();

private:
    /** Reads what waits in the pipe into the load's output; false at its end. Under `lock`. */
    bool drainWaiting();
    void append (const char* bytes, size_t size);
    void drain();

    int readEnd = -1;
    int writeEnd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;

    std::mutex lock; // the pipe's reads, and what is kept
    std::string head;
    std::string tail;
    juce::uint64 total = 0;

    std::thread drainThread;

    JUCE_DECLARE_NON_COPYABLE (HelperOutput)
};
