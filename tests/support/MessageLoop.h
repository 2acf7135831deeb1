#pragma once

#include <juce_events/juce_events.h>

// Runs the message loop until done() holds or the time is up; returns whether it held. Plugin
// loads on a worker thread call back into the message thread, as they do in the running program.
template <typename Condition>
bool runMessageLoopUntil (Condition&& done, int timeoutMilliseconds = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    // The condition is asked once per round: one that held for a moment (a loading marker that
    // named a plugin before the next load began) counts as met.
    for (;;)
    {
        if (done())
            return true;

        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}
