#pragma once

#include "LoadTimeLimit.h"
#include "ParallelLoader.h"
#include "ScanEnvironment.h"
#include "ScanHelper.h"

#include <atomic>
#include <functional>
#include <memory>

/**
    One plugin's load for ParallelLoader: its thread, the helper it loads in (or this process),
    and its result. The thread loads the plugin afresh after an end from outside, and once more
    in a fresh helper to confirm a failure or a time-out, as ParallelLoader says; then it sets
    `returned`.

    Threads: start() is called on the message thread, and so is its `onReturned`; run() is the
    load's own thread. The fields say who writes them.
*/
class PluginLoad final
{
public:
    PluginLoad (juce::String identifier, LoadTimeLimit limit);

    /** Runs the load in `helper`, or in this process when it is null, on a thread of its own,
        which keeps the helper and the format manager alive. Once the load has returned,
        `onReturned` is called on the message thread. Without a thread the load returns at once,
        its result notLoaded, and `onReturned` is never called.
    */
    static void start (const std::shared_ptr<PluginLoad>& load, std::shared_ptr<ScanHelper> helper,
                       std::shared_ptr<juce::AudioPluginFormatManager> formats, juce::AudioPluginFormat& format,
                       ScanEnvironment::ThreadStarter startThread, std::function<void()> onReturned);

    const juce::String identifier;

    // Written by the load's thread before it sets `returned`, and read only after that.
    ParallelLoader::Result result;
    bool killed = false;
    bool helperUnavailable = false;
    std::atomic<bool> returned { false };
    /** Counts the fresh starts (after ends from outside, or to confirm a failure in a fresh
        helper), so that the clock starts again too.
    */
    std::atomic<int> loadStarts { 0 };
    /** Set before the load is ended: its thread returns without loading again. */
    std::atomic<bool> cancelled { false };
    /** Set before the helper is killed to try the load again in a fresh helper. */
    std::atomic<bool> retryInFreshHelper { false };

    // ParallelLoader's, on the message thread.
    bool inProcess = false;
    int slot = -1;
    bool collected = false;
    bool timedOut = false;
    bool abandoned = false;

    /** What its loading thread was doing when it timed out (StuckThread); ParallelLoader's, on the
        message thread.
    */
    LoadFailure timeoutFailure;

    // LoadWatchdog's, on the message thread.
    LoadTimeLimit limit;
    int seenStarts = 0;
    /** Its first time-out, in a helper others had loaded in, was not taken as final. */
    bool confirmingTimeout = false;

private:
    void run (ScanHelper* helper, juce::AudioPluginFormat& format);

    /** Posted again until the load has marked itself returned, which follows at once. */
    static void postReturned (std::shared_ptr<PluginLoad> load, std::shared_ptr<juce::AudioPluginFormatManager> formats,
                              std::function<void()> onReturned);

    JUCE_DECLARE_NON_COPYABLE (PluginLoad)
};
