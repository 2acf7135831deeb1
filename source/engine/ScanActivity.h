#pragma once

#include "ParallelLoader.h"

#include <limits>

/** What a scan is doing now: the folders of a format being listed, or its plugins loading.

    Threads: a plain value; the scanner makes it on the message thread.
*/
struct ScanActivity
{
    juce::String formatName;
    /** Its folders are being listed; no plugin of it loads yet. */
    bool listing = false;
    /** The plugin loading longest, and how many load beside it; none between two loads. */
    ParallelLoader::InProgress loading;

    /** "Scanning: " and the plugin loading longest, with how many more load beside it;
        "Looking for VST3 plugins..." while a listing runs; "Scanning VST3 plugins..." when none
        loads. A path that would make the text longer than maxLength characters keeps its end,
        which names the plugin.
    */
    juce::String describe (int maxLength = std::numeric_limits<int>::max()) const;

    bool operator== (const ScanActivity& other) const
    {
        return formatName == other.formatName && listing == other.listing && loading == other.loading;
    }
};
