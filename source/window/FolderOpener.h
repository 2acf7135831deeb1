#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/**
    "Show in Folder": opens the folder that holds a plugin's file or bundle in the desktop's file
    manager; on macOS, Finder selects the plugin in it.

    On Linux juce::File::revealToUser hands the path to a shell inside double quotes, where a "$(",
    a backquote or a quote in a folder's name would run as a command; plugin folders come from
    downloads and installers, so this starts xdg-open with the path as its one argument instead,
    and no shell sees it. xdg-open gets none of this program's descriptors (a helper's socket, the
    host data folder's lock) and a session of its own, so that a file manager it runs in its place
    neither holds them nor ends with a Ctrl-C meant for this program. A thread of its own waits for
    it, so that it is reaped as it ends, however long that takes and whether or not this object is
    still there. Elsewhere juce::File::revealToUser of the plugin asks the system directly.

    Threads: message thread; onFailure is called there.
*/
class FolderOpener final
{
public:
    /** Says what to tell the user when a folder could not be shown: during show() for a path with
        no folder or an xdg-open that cannot be started (not installed, not executable), later for
        an xdg-open that ended in failure (no file manager it could start, say).
    */
    std::function<void (const juce::String& message)> onFailure;

    void show (const juce::String& pluginPath);

private:
    void fail (const juce::String& message);

    JUCE_DECLARE_WEAK_REFERENCEABLE (FolderOpener)
};
