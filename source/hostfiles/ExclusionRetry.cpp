#include "ExclusionRetry.h"

#include "HostDataFolder.h"
#include "HostFolderLock.h"

#include <algorithm>

ExclusionRetry ExclusionRetry::takeBack (const juce::File& hostFolder, const std::function<bool (const juce::String&)>& isAsked)
{
    ExclusionRetry result;

    if (! hostFolder.isDirectory())
        return result;

    const HostFolderLock lock (hostFolder);

    if (lock.isHeldElsewhere())
    {
        result.status = Status::scanRunning;
        return result;
    }

    const auto file = hostFolder.getChildFile (HostDataFolder::excludeListFileName);
    auto list = ExcludeList::read (file);
    const auto forgiven = list.removeIf ([&] (const ExcludeList::Entry& entry) { return isAsked (entry.path); });

    if (! forgiven.empty() && ! list.write (file))
    {
        result.status = Status::writeFailed;
        return result;
    }

    for (const auto& entry : forgiven)
        if (std::none_of (result.taken.begin(), result.taken.end(), [&] (const juce::String& taken) { return ExcludeList::same (taken, entry.path); }))
            result.taken.add (entry.path);

    return result;
}
