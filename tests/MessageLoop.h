#pragma once

#include <juce_events/juce_events.h>

// Runs the message loop until done() holds or the time is up; returns done(). Plugin loads on a
// worker thread call back into the message thread, as they do in the running program.
template <typename Condition>
bool runMessageLoopUntil (Condition&& done, int timeoutMilliseconds = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return done();
}
