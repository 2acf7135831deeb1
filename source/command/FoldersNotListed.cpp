#include "FoldersNotListed.h"

#include "CommandOutput.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
/** Why the folder's plugins cannot be looked for, in the system's words, or empty when they can.
    A folder that cannot be listed is scanned as an empty one; one that can be listed but not
    searched (read permission without execute) gives names that lead nowhere, which comes to the same.
*/
juce::String whyNotListed (const juce::File& folder)
{
    const auto& path = folder.getFullPathName();

    if (auto* listing = ::opendir (path.toRawUTF8()))
    {
        ::closedir (listing);

        if (::faccessat (AT_FDCWD, path.toRawUTF8(), X_OK, AT_EACCESS) == 0)
            return {};
    }

    return juce::String::fromUTF8 (std::strerror (errno));
}
} // namespace

bool warnOfFoldersNotListed (const juce::StringArray& folders)
{
    bool allListed = true;

    for (const auto& path : folders)
    {
        const juce::File folder (path);

        if (! folder.isDirectory())
            continue;

        if (const auto reason = whyNotListed (folder); reason.isNotEmpty())
        {
            CommandOutput::writeError ("warning: cannot list the folder '" + path + "' (" + reason + "): none of its plugins are scanned");
            allListed = false;
        }
    }

    return allListed;
}
