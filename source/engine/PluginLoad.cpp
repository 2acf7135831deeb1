#include "PluginLoad.h"

#include "CrashCause.h"

#include <system_error>

PluginLoad::PluginLoad (juce::String id, LoadTimeLimit startedLimit)
    : identifier (std::move (id)),
      limit (startedLimit)
{
}

void PluginLoad::start (const std::shared_ptr<PluginLoad>& load, std::shared_ptr<ScanHelper> helper,
                        std::shared_ptr<juce::AudioPluginFormatManager> formats, juce::AudioPluginFormat& format,
                        ScanEnvironment::ThreadStarter startThread, std::function<void()> onReturned)
{
    auto work = [load, helper = std::move (helper), formatsKept = std::move (formats), &format,
                 notify = std::move (onReturned)]() mutable
    {
        load->run (helper.get(), format);

        // Posted before the flag, so that a load seen returned makes no further JUCE call; the
        // format manager's last owner may be this thread, and its formats go on the message thread.
        postReturned (load, std::move (formatsKept), std::move (notify));
        load->returned.store (true);
    };

    try
    {
        startThread (std::move (work));
    }
    catch (const std::system_error&)
    {
        // No thread, so no load: the plugin is not to blame.
        load->result.identifier = load->identifier;
        load->result.kind = ParallelLoader::Result::Kind::notLoaded;
        load->returned.store (true);
    }
}

void PluginLoad::postReturned (std::shared_ptr<PluginLoad> load, std::shared_ptr<juce::AudioPluginFormatManager> formats,
                               std::function<void()> onReturned)
{
    juce::MessageManager::callAsync ([load, formats, onReturned]() mutable
    {
        if (! load->returned.load())
            postReturned (std::move (load), std::move (formats), std::move (onReturned));
        else
            onReturned();
    });
}

void PluginLoad::run (ScanHelper* helper, juce::AudioPluginFormat& format)
{
    using Kind = ParallelLoader::Result::Kind;

    result.identifier = identifier;
    result.name = format.getNameOfPluginFromIdentifier (identifier);
    juce::OwnedArray<juce::PluginDescription> found;

    if (helper != nullptr)
    {
        int outsideEnds = 0;
        bool failureConfirmed = false;

        for (;;)
        {
            const auto outcome = helper->load (format.getName(), identifier, found, &cancelled);

            if (outcome == ScanHelper::Outcome::endedFromOutside)
            {
                // Not the plugin's doing: loaded again in a fresh helper, a few times at most,
                // each time with the whole time limit.
                found.clear();
                result.outsideEnds.push_back (helper->getLastCrash().signal);

                if (++outsideEnds < ParallelLoader::maxLoadsEndedFromOutside)
                {
                    loadStarts.fetch_add (1);
                    continue;
                }

                result.kind = Kind::endedFromOutside;
            }
            else if (outcome == ScanHelper::Outcome::described && found.isEmpty() && ! failureConfirmed
                     && ! helper->wasLastLoadInFreshHelper() && ! cancelled.load())
            {
                // Perhaps failed for what an earlier plugin left in the helper: once more, alone.
                failureConfirmed = true;
                helper->retire();
                loadStarts.fetch_add (1);
                continue;
            }
            else if (outcome == ScanHelper::Outcome::crashed)
            {
                found.clear();
                result.kind = Kind::crashed;
                result.crash = helper->getLastCrash();
                result.failure = CrashCause::describe (result.crash, CrashCause::ownPathOf (identifier));
            }
            else if (outcome == ScanHelper::Outcome::killed)
            {
                // The watchdog ended a first time-out to try again in a fresh helper.
                if (retryInFreshHelper.exchange (false) && ! cancelled.load())
                    continue;

                killed = true;
            }
            else if (outcome == ScanHelper::Outcome::unavailable)
            {
                helperUnavailable = true;
            }
            else if (outcome == ScanHelper::Outcome::notStarted)
            {
                result.kind = Kind::helperNotStarted;
                result.helperError = helper->getStartError();
            }
            else if (outcome == ScanHelper::Outcome::otherVersion)
            {
                result.kind = Kind::otherVersion;
                result.otherVersion = helper->getOtherVersion();
            }

            retryInFreshHelper.store (false);
            break;
        }

        // What it printed goes with any outcome; why it found nothing, as the helper told it.
        const auto told = helper->getLastFailure();

        if (found.isEmpty() && result.kind == Kind::loaded)
            result.failure = told;

        result.failure.output = told.output;
    }
    else
    {
        try
        {
            format.findAllTypesForFile (found, identifier);
        }
        catch (...)
        {
            // A plugin that throws out of its entry point yields nothing, like one that fails.
            found.clear();
        }
    }

    for (const auto* description : found)
        if (description != nullptr)
            result.descriptions.push_back (*description);
}
