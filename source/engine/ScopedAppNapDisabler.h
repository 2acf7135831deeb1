#pragma once

#include <juce_core/juce_core.h>

/**
    While it lives, macOS's App Nap leaves the program alone: a scan whose window is hidden or
    covered still gets its 10 ms timer on time, rather than coalesced into seconds. It holds a
    user-initiated NSProcessInfo activity, "Scanning plugins", which also keeps an idle Mac awake
    until the scan ends. Elsewhere it does nothing.

    juce::ScopedLowPowerModeDisabler holds such an activity too, but keeps the token it is given
    without retaining it, and this program's Objective-C is not built with ARC: the token would
    then live only as long as the autorelease pool it landed in.

    Threads: any.
*/
class ScopedAppNapDisabler final
{
public:
    ScopedAppNapDisabler();
    ~ScopedAppNapDisabler();

private:
    // The activity's token, retained; null where there is none.
    void* activity = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedAppNapDisabler)
};
