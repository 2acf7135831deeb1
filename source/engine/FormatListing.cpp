#include "FormatListing.h"

#include <system_error>

FormatListing::FormatListing (ListFunction listFunction, ScanEnvironment::ThreadStarter threadStarter)
    : list (listFunction), startThread (threadStarter)
{
}

FormatListing::~FormatListing()
{
    cancel();
}

void FormatListing::start (std::shared_ptr<juce::AudioPluginFormatManager> formats, juce::AudioPluginFormat& format,
                           const juce::FileSearchPath& searchPath)
{
    cancel();
    auto newJob = std::make_shared<Job>();
    job = newJob;

    auto work = [newJob, listFunction = list, formats = std::move (formats), &format, searchPath,
                 owner = juce::WeakReference<FormatListing> (this)]
    {
        newJob->candidates = listFunction (format, searchPath, newJob->cancelled);

        juce::MessageManager::callAsync ([newJob, owner]
        {
            if (auto* listing = owner.get())
                listing->finished (newJob);
        });
    };

    try
    {
        startThread (std::move (work));
    }
    catch (const std::system_error&)
    {
        // No thread: listed here, which holds up the window meanwhile.
        newJob->candidates = list (format, searchPath, newJob->cancelled);
        finished (newJob);
    }
}

void FormatListing::finished (const std::shared_ptr<Job>& finishedJob)
{
    // A cancelled listing's result is dropped.
    if (finishedJob != job)
        return;

    job.reset();

    if (onFinished)
        onFinished (finishedJob->candidates);
}

void FormatListing::cancel()
{
    if (job != nullptr)
        job->cancelled.store (true);

    job.reset();
}
