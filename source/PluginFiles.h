#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/stat.h>

/**
    What tells whether a plugin's files changed since a moment: their times.

    A plugin is updated in ways that a single modification time misses. A package manager renames
    a new file over the old one and gives it the packaged file's time, which may be older than the
    last scan; an installer overwrites the binary inside a VST3 bundle, which leaves the bundle
    folder's own time alone. Every such write, rename or copy sets the status-change time (ctime)
    of the file it touches to the moment it happened, and nothing can set it back. So a plugin has
    changed since a moment when its modification time differs from the one recorded then, or when
    any of its files changed status after it.

    A plugin's files: a plugin file itself; for a bundle, the bundle folder, its binary for this
    system, and the moduleinfo.json that describes a VST3 plugin without loading it.

    Threads: any; these only read the file system.
*/
struct PluginFileTimes
{
    /** Whether the file or bundle exists. */
    bool exists = false;
    /** The file's or bundle folder's modification time in milliseconds, as
        juce::File::getLastModificationTime gives it (whole seconds on Linux), which is how the
        plugin formats record it in a description's lastFileModTime.
    */
    juce::int64 modified = 0;
    /** The latest status-change time of the plugin's files, in milliseconds. */
    juce::int64 statusChanged = 0;

    /** True when the plugin changed since `since` (milliseconds), given the modification time
        recorded then. A plugin that is not there has not changed.
    */
    bool changedSince (juce::int64 recordedModified, juce::int64 since) const
    {
        return exists && (modified != recordedModified || statusChanged > since);
    }
};

/** The times of the plugin at this path. */
PluginFileTimes readPluginFileTimes (const juce::String& path);

/** The times of the plugin at this path, whose own status (links followed) was just read. */
PluginFileTimes pluginFileTimesOf (const std::string& path, const struct stat& info);
