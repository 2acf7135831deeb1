/*
 * Turns a plugin's path into the folder that holds it and asks the platform's file manager to open
 * that folder.
 */
#include "FolderOpener.h"

#include <algorithm>

bool FolderOpener::show (const juce::String& pluginPath)
{
    if (! juce::File::isAbsolutePath (pluginPath))
        return false;

    const auto folder = juce::File (pluginPath).getParentDirectory();

    if (! folder.isDirectory())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    // isRunning() collects an ended opener.
    openers.erase (std::remove_if (openers.begin(), openers.end(), [] (const auto& opener) { return ! opener->isRunning(); }),
                   openers.end());

    auto opener = std::make_unique<juce::ChildProcess>();

    // Stream flags of 0 ask for none of the opener's output, so nothing here has to read it.
    if (! opener->start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0))
        return false;

    openers.push_back (std::move (opener));
    return true;
   #else
    folder.revealToUser();
    return true;
   #endif
}
