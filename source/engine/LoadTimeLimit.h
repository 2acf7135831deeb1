#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** What a helper process's loading thread is doing, as the system reports it, and what the
    process's other threads are.
*/
struct HelperThreadUsage
{
    /** False where the system does not say (no /proc, no such process). */
    bool known = false;
    pid_t process = 0;
    /** Waiting for a CPU or on one. */
    bool runnable = false;
    /** Stopped by a signal or a debugger. */
    bool stopped = false;
    /** The CPU time it has used, in milliseconds. */
    juce::int64 cpuMs = 0;
    /** The CPU time all the process's threads have used, in milliseconds. */
    juce::int64 processCpuMs = 0;
    /** Another of the process's threads waits for a CPU or runs on one; read only while the
        loading thread waits.
    */
    bool othersRunnable = false;
};

/** The loading thread of this helper: its main thread, on which the helper loads every plugin. */
HelperThreadUsage readHelperThreadUsage (pid_t helper);

/**
    How much of its time limit a load has used. The limit is meant for the plugin, so its clock
    counts the time the plugin would have taken had it loaded alone:

    - while the helper's loading thread waits on something (its disk, a licence server, a lock)
      and none of the process's threads works, the time counts in full, so that a plugin that
      hangs is ended after limitMs;
    - while the loading thread, or a thread it waits for, is runnable, only the CPU time the
      process got counts: with more loads (or other programs) than cores, a plugin whose threads
      wait for a CPU is not charged for its neighbours, and one whose own threads starve its
      loading thread is charged for their work;
    - while the helper is stopped (a signal, a debugger, a plugin that stops itself), the time
      counts in full: nothing but the plugin stops a helper;
    - over a stretch in which this program did not look for longer than longestWatchedGapMs (it
      was stopped itself: Ctrl-Z, SIGSTOP, a debugger), only the CPU time the thread got counts,
      since what it did meanwhile is not known; nothing, when the thread was not known before it.

    A plugin that never gets a CPU (its neighbours take every core, its loading thread runs at
    the idle priority) would never use up that time: it is also ended once clockLimitMs of the
    clock have passed since its load began, not counting the stretches this program did not
    watch. That bound is four times the limit, which a plugin sharing its core with three others
    meets.

    Where the system says nothing of the thread (a load in this process, a system without /proc)
    the clock is the wall clock, but for such stretches. A limit that does not watch gaps counts
    the clock alone, whatever it does: for a clock that a test moves.

    Threads: one object per load, used on the message thread.
*/
class LoadTimeLimit final
{
public:
    static constexpr juce::uint32 limitMs = 15000;
    static constexpr juce::uint32 clockLimitMs = 4 * limitMs;
    static constexpr juce::uint32 longestWatchedGapMs = 1000;

    /** The limit in whole seconds, for the texts that name it. */
    static constexpr int limitSeconds = (int) (limitMs / 1000);
    static_assert (limitMs % 1000 == 0, "texts name the limit in whole seconds");

    /** Whether a load of `identifier` has a limit. One whose path names a WaveShell, in any letter
        case, has none and may take as long as it needs: a WaveShell loads every plugin of its
        maker, where the limit is meant for one plugin. Any thread.
    */
    static bool appliesTo (const juce::String& identifier) { return ! identifier.containsIgnoreCase ("WaveShell"); }

    /** Starts the clock at `nowMs` of a 32-bit millisecond counter. */
    explicit LoadTimeLimit (juce::uint32 nowMs, bool watchGaps = true)
        : watchesGaps (watchGaps)
    {
        restart (nowMs);
    }

    /** Starts the clock again from nothing: the load starts afresh. */
    void restart (juce::uint32 nowMs);

    /** Counts the time since the last call, and says whether the load is now over its limit, or
        over the clock's.
    */
    bool countUntil (juce::uint32 nowMs, const HelperThreadUsage& usage);

    /** The time counted so far, in milliseconds. */
    double getUsedMs() const { return usedMs; }

    /** The clock's bound ended it, before the plugin had used its own time. */
    bool wasEndedByTheClock() const { return usedMs <= limitMs && clockMs > clockLimitMs; }

    /** Which limit ended the load, for a cause that says so: empty for its own time, the
        clock's words for the clock's bound.
    */
    juce::String describeEnd() const;

private:
    bool watchesGaps = true;
    juce::uint32 lastMs = 0;
    HelperThreadUsage lastUsage;
    double usedMs = 0.0;
    /** The clock watched since the load began. */
    double clockMs = 0.0;
};
