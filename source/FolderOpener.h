#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/**
    "Show in Folder": opens the folder that holds a plugin's file or bundle in the desktop's file
    manager.

    On Linux juce::File::revealToUser hands the path to a shell inside double quotes, where a "$(",
    a backquote or a quote in a folder's name would run as a command; plugin folders come from
    downloads and installers, so this starts xdg-open with the path as its one argument instead,
    and no shell sees it. Elsewhere juce::File::revealToUser asks the system directly.

    Threads: message thread.
*/
class FolderOpener final
{
public:
    /** False when the path is not absolute (an Audio Unit's identifier), its folder does not
        exist, or no file manager could be started.
    */
    bool show (const juce::String& pluginPath);

private:
    /** Started openers, kept until they have ended so that they are reaped. */
    std::vector<std::unique_ptr<juce::ChildProcess>> openers;
};
