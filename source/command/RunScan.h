#pragma once

#include <juce_core/juce_core.h>

/** Scans the folders as the window's scan does, with up to `jobs` plugins loading at once (0 for
    the scanner's default): the log on standard output, the progress on standard error while it
    is a terminal. A stop signal or a log that cannot be written stops the scan as the window's
    Stop button does. Returns the exit status.

    Threads: JUCE's message thread, whose dispatch loop it runs until the scan ends; the signal
    handlers must be installed first.
*/
int runScan (const juce::StringArray& folders, int jobs);
