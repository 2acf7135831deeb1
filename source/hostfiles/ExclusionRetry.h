#pragma once

#include "ExcludeList.h"

#include <functional>

/**
    Takes plugins off the exclude list of a host data folder, so that the next scan loads them
    again: the command line's --retry and --retry-all, and the window's "Scan Again". It holds the
    folder's scan lock while it reads and rewrites the list, so it never meets a scan halfway, and
    refuses while a scan (in this process or another) holds the folder.

    Threads: any thread; it only touches the disk.
*/
struct ExclusionRetry final
{
    enum class Status
    {
        done,
        scanRunning, // nothing changed
        writeFailed  // nothing changed
    };

    Status status = Status::done;
    /** The entries taken off, each once (by ExcludeList::same), in the list's order. */
    juce::StringArray taken;

    /** Takes off every entry whose path or Audio Unit identifier `isAsked` names, which compares
        as ExcludeList::same does. A folder that does not exist has nothing excluded, and is not made.
    */
    static ExclusionRetry takeBack (const juce::File& hostFolder, const std::function<bool (const juce::String& path)>& isAsked);
};
