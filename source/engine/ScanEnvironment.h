#pragma once

#include "LoadTimeLimit.h"

#include <functional>

/**
    What a scan takes from the system: the clock its time limits count on, the time a helper's
    loading thread had, and threads. The program uses the system's own; tests give their own, to
    move the clock or to refuse a thread.

    Threads: the functions are called on the message thread.
*/
struct ScanEnvironment
{
    /** Starts `work` on a thread of its own, never joined; throws std::system_error when no
        thread can be made.
    */
    using ThreadStarter = void (*) (std::function<void()>&& work);

    static void startDetachedThread (std::function<void()>&& work);

    juce::uint32 (*readMillisecondCounter)() = juce::Time::getMillisecondCounter;
    /** Null when a clock of a test's is all there is: then a load's time is the clock's alone. */
    HelperThreadUsage (*readUsage) (pid_t) = readHelperThreadUsage;
    ThreadStarter startThread = startDetachedThread;
};
