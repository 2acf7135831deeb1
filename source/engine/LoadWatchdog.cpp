#include "LoadWatchdog.h"

#include "PluginLoad.h"

LoadWatchdog::LoadWatchdog (ScanEnvironment environmentToUse)
    : environment (environmentToUse)
{
}

LoadTimeLimit LoadWatchdog::startLimit() const
{
    return LoadTimeLimit (readClock(), environment.readUsage != nullptr);
}

bool LoadWatchdog::timesOut (PluginLoad& load, ScanHelper* helper, juce::uint32 nowMs) const
{
    if (const auto starts = load.loadStarts.load(); starts != load.seenStarts)
    {
        load.seenStarts = starts;
        load.limit.restart (nowMs);
    }

    const auto usage = helper != nullptr && environment.readUsage != nullptr ? environment.readUsage (helper->getProcessId()) : HelperThreadUsage();

    if (! load.limit.countUntil (nowMs, usage))
        return false;

    if (! LoadTimeLimit::appliesTo (load.identifier))
        return false;

    if (helper == nullptr)
        return true;

    // Its thread is about to take the answer: a pause of this program, say, let it wait.
    if (helper->hasAnswered())
        return false;

    // What an earlier plugin left in the helper may be what holds it up: once more, alone.
    if (! load.confirmingTimeout && helper->isLoadingInReusedHelper())
    {
        load.confirmingTimeout = true;
        load.limit.restart (nowMs);
        load.retryInFreshHelper.store (true);
        helper->kill();
        return false;
    }

    return true;
}
