#pragma once

#include "LoadTimeLimit.h"
#include "ScanEnvironment.h"

class PluginLoad;
class ScanHelper;

/**
    Watches the time limits of ParallelLoader's loads, as its "Time limit" and "Confirmation in a
    fresh helper" say: each load's own LoadTimeLimit, counted on the environment's clock with the
    time its helper's loading thread had.

    Threads: message thread.
*/
class LoadWatchdog final
{
public:
    explicit LoadWatchdog (ScanEnvironment environment);

    /** The clock's time now, for a round of timesOut(). */
    juce::uint32 readClock() const { return environment.readMillisecondCounter(); }

    /** The time limit of a load that starts now. */
    LoadTimeLimit startLimit() const;

    /** Counts the load's time until `nowMs`, from nothing again when it has started afresh, and
        says whether it times out now; then the caller ends it. `helper` is the one it loads in,
        null for a load in this process. A first time-out in a helper others loaded in does not
        count: the helper is killed, and the load starts again in a fresh one.
    */
    bool timesOut (PluginLoad& load, ScanHelper* helper, juce::uint32 nowMs) const;

private:
    const ScanEnvironment environment;
};
