#pragma once

#include <juce_core/juce_core.h>

/** A scan's log line as the window and the command-line scanner show it: the time it was shown
    (no date, seconds, 24-hour clock), then the line: "[9:05:07] Scanning for VST3 plugins...".
*/
inline juce::String timeStampedLogLine (juce::Time shownAt, const juce::String& line)
{
    return "[" + shownAt.toString (false, true, true, true) + "] " + line;
}
