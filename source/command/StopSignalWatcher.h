#pragma once

#include "CommandOutput.h"
#include "PluginScanner.h"

/**
    Watches for a stop signal (SIGINT, SIGTERM) or a log that can no longer be written, and turns
    either into the scanner's stop, on the message thread.

    Threads: installSignalHandlers on main's thread; the handlers run on whichever thread the
    signal lands on, and only store the signal; the watcher is made, polls and is destroyed on
    the message thread.
*/
class StopSignalWatcher final : private juce::Timer
{
public:
    /** SIGINT and SIGTERM then request the stop, and SIGPIPE is ignored. Call once, before
        the scan starts.
    */
    static void installSignalHandlers();

    StopSignalWatcher (PluginScanner& scannerToStop, const CommandOutput& outputToWatch);
    ~StopSignalWatcher() override;

    /** The signal that stopped the scan, or 0. */
    int getStoppedBy() const { return stoppedBy; }

private:
    void timerCallback() override;

    PluginScanner& scanner;
    const CommandOutput& output;
    int stoppedBy = 0;
};
