#include "ListExclusions.h"

#include "CommandOutput.h"
#include "ExcludeList.h"
#include "ExclusionReasons.h"
#include "ExitStatus.h"
#include "HostDataFolder.h"
#include "HostFolderLock.h"

int listExclusions()
{
    const auto folder = HostDataFolder::getZQHostDirectory();

    // Nothing excluded yet: no folder is made just to say so.
    std::unique_ptr<HostFolderLock> lock;

    if (folder.isDirectory())
    {
        lock = std::make_unique<HostFolderLock> (folder);

        if (lock->isHeldElsewhere())
        {
            CommandOutput::writeAnotherScanRunning();
            return ExitStatus::anotherScanRunning;
        }
    }

    CommandOutput output;

    for (const auto& entry : ExcludeList::read (folder.getChildFile (HostDataFolder::excludeListFileName)).getEntries())
    {
        const auto time = entry.hasRecord ? entry.excludedAt.formatted ("%Y-%m-%d %H:%M:%S") : juce::String ("-");
        output.writeLine (entry.path + "\t" + time + "\t" + ExclusionReasons::describe (entry));
    }

    return output.hasFailed() ? ExitStatus::outputFailed : ExitStatus::success;
}
