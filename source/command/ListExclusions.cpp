#include "ListExclusions.h"

#include "CommandOutput.h"
#include "ExclusionDetails.h"
#include "ExclusionReasons.h"
#include "ExitStatus.h"
#include "HostDataFolder.h"
#include "HostFolderLock.h"

namespace
{
juce::String indented (const juce::String& text, const juce::String& indent)
{
    juce::StringArray lines;
    lines.addLines (text.trimCharactersAtEnd ("\n"));

    for (auto& line : lines)
        line = indent + line;

    return lines.joinIntoString ("\n");
}
} // namespace

int listExclusions (bool details)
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

    for (const auto& [entry, said, printed] : readExcludedPlugins (folder))
    {
        const auto time = entry.hasRecord ? entry.excludedAt.formatted ("%Y-%m-%d %H:%M:%S") : juce::String ("-");
        output.writeLine (entry.path + "\t" + time + "\t" + ExclusionReasons::describeWithCause (entry));

        if (details && said.isNotEmpty())
            output.writeLine (indented (said, "  "));

        if (details && printed.isNotEmpty())
            output.writeLine ("  It printed:\n" + indented (printed, "    "));
    }

    return output.hasFailed() ? ExitStatus::outputFailed : ExitStatus::success;
}
