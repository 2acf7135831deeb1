#pragma once

#include "CandidateListing.h"
#include "ScanEnvironment.h"

#include <atomic>
#include <functional>
#include <memory>

/**
    Lists one format's candidates under the search paths on a thread of its own: a large tree must
    not hold up the window, and a stop must be able to end the listing. When no thread can be
    started, the listing runs on the calling thread instead.

    Threads: message thread; onFinished is called there.
*/
class FormatListing final
{
public:
    using ListFunction = PluginCandidates (*) (juce::AudioPluginFormat&, const juce::FileSearchPath&, const std::atomic<bool>&);

    FormatListing (ListFunction list, ScanEnvironment::ThreadStarter startThread);
    ~FormatListing();

    /** The listing that was started last has finished; never called for a cancelled one. */
    std::function<void (const PluginCandidates&)> onFinished;

    /** Starts listing `format`, which `formats` owns and the listing keeps alive, should this
        object go first. A listing still running is cancelled.
    */
    void start (std::shared_ptr<juce::AudioPluginFormatManager> formats, juce::AudioPluginFormat& format,
                const juce::FileSearchPath& searchPath);

    /** Ends the listing in progress; its result is never taken. */
    void cancel();

    bool isRunning() const { return job != nullptr; }

private:
    struct Job
    {
        /** Set by a cancel; the listing then returns early. */
        std::atomic<bool> cancelled { false };
        /** Written by the listing thread before it posts its end. */
        PluginCandidates candidates;
    };

    void finished (const std::shared_ptr<Job>& finishedJob);

    const ListFunction list;
    const ScanEnvironment::ThreadStarter startThread;
    std::shared_ptr<Job> job;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FormatListing)
    JUCE_DECLARE_NON_COPYABLE (FormatListing)
};
