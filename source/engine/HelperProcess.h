#pragma once

#include "HelperOutput.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>
#include <sys/types.h>

/**
    A run of the helper program as a process: started with one end of a socket pair of its own,
    watched until it ends, and ended and reaped with everything it started. What travels over the
    socket is HelperConversation's.

    It gets its socket and nothing else of this program's; its standard output and error go to a
    pipe this program reads (HelperOutput). It runs in a process group of its own,
    so that the terminal's keys reach only this program, and whatever the helper started in that
    group is killed with it, so that nothing a plugin forked outlives the helper. Its end is
    watched on the process itself (a pidfd on Linux), not only on the socket, which a process a
    plugin started may hold open.

    Threads: its owner calls it under a lock of its own. Only start() and endAndReap() change what
    getProcessId(), getSocket(), getEndWatch() and awaitEnd() read, so while no other thread can
    start or end the process (while its owner loads) those, startLoadOutput() and takeLoadOutput()
    may be called without the lock. kill() and endAndReap() return at once: a process this program
    killed is reaped by a thread of its own, since it may be stuck in the kernel for as long as a
    frozen file system stays frozen. awaitEnd() waits for the process, as long as it is told.
*/
class HelperProcess final
{
public:
    /** How it ended: by itself, or of our SIGKILL. */
    struct Ending
    {
        bool byItself = false;
        /** The signal that ended it, or 0 when it exited. */
        int signal = 0;
        /** Its exit status, when it exited. */
        int exitStatus = 0;
    };

    /** Starts nothing yet. */
    HelperProcess() = default;

    /** Takes the process over, leaving `other` with none. */
    HelperProcess (HelperProcess&& other) noexcept;

    /** Ends and reaps a process still started. */
    ~HelperProcess();

    /** Starts `executable`, when no process is started; false, with `error` set, when it cannot. */
    bool start (const juce::File& executable, juce::String& error);

    /** True from a start() that succeeded until endAndReap(). */
    bool isStarted() const;

    /** The process id while started, else 0. */
    pid_t getProcessId() const;

    /** This program's end of the socket. */
    int getSocket() const;

    /** Readable once the process has ended; -1 where the system has no such descriptor. */
    int getEndWatch() const;

    /** Whether it has ended; it stays to be reaped. */
    bool hasEnded() const;

    /** Waits for its end, at most `limit` (forever when negative), leaving it to be reaped, so
        that its process id stays its own. True once it has ended.
    */
    bool awaitEnd (std::chrono::milliseconds limit) const;

    /** Kills it and every process below it, and shuts its socket down, which wakes whoever reads
        it. It stays to be reaped.
    */
    void kill();

    /** Tells it that no more loads come, by shutting down the writing half of the socket: it ends
        itself, perhaps after lingering (HelperProtocol::lingerAfterLastLoadMs), and what it sends
        meanwhile can still be read. It stays to be reaped.
    */
    void retire();

    /** Whether kill() was called on it. */
    bool wasKilled() const;

    /** Reaps it and what it started, killing them first unless it has ended by itself; one that
        is killed here is reaped later, by a thread of its own. What it started is ended whatever
        group or session it moved to, while the helper lives (DescendantProcesses); a helper that
        ended by itself ended that itself.
    */
    Ending endAndReap();

    /** A load begins: what the helper wrote before belongs to none. */
    void startLoadOutput();

    /** What the helper wrote on its standard output and error since startLoadOutput(). */
    juce::String takeLoadOutput();

private:
    pid_t pid = 0;
    std::unique_ptr<HelperOutput> output;
    int socket = -1;
    int endWatch = -1;
    bool killed = false;

    /** Stops it, so that it starts nothing more, and kills what is below it. */
    void killDescendants() const;

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};
