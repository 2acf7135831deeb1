#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

/**
    What the disk says of a plugin's files: whether they changed since a moment, and whether a
    plugin that was not listed is gone or only out of reach.

    A change is a change of the plugin, not of its metadata. A plugin is updated in ways that a
    single modification time misses: a package manager renames a new file over the old one and
    gives it the packaged file's time, which may be older than the last scan; an installer writes
    a new binary into a VST3 bundle, which leaves the bundle folder's own time alone. So a plugin
    has changed since a moment when its modification time differs from the one recorded then, or
    when one of its files was modified or born (made as a new inode, as a rename-over makes it)
    after that moment. The status-change time is not read: a hard-link backup, chmod, chown or an
    extended attribute sets it on every file without changing the plugin.

    A plugin's files: a plugin file itself; for a bundle, the bundle folder, its binary for this
    system, the folder holding the binary, and the moduleinfo.json that describes a VST3 plugin
    without loading it, in Contents/Resources/ or in Contents/, both of which JUCE reads.

    Threads: any; these only read the file system.
*/

/** A path's status, links followed, with its birth time where the file system keeps one. */
struct FileStatus
{
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    struct timespec modified {};
    /** When the inode was made, in milliseconds; 0 where the file system keeps no birth time
        (ext3, some network and FUSE file systems).
    */
    juce::int64 born = 0;
};

/** Reads the status of the path, links followed; false, with errno set, when that failed. */
bool readFileStatus (const std::string& path, FileStatus& status);

struct PluginFileTimes
{
    /** Whether the file or bundle exists. */
    bool exists = false;
    /** The file's or bundle folder's modification time in milliseconds, as
        juce::File::getLastModificationTime gives it (whole seconds on Linux), which is how the
        plugin formats record it in a description's lastFileModTime.
    */
    juce::int64 modified = 0;
    /** The latest modification or birth time of the plugin's files, in milliseconds. A time
        later than the moment it was read is left out: it tells nothing of when a change was
        made, and would count as one at every scan until the clock passed it.
    */
    juce::int64 lastWritten = 0;

    /** True when the plugin changed since `since` (milliseconds), given the modification time
        recorded then. A plugin that is not there has not changed.
    */
    bool changedSince (juce::int64 recordedModified, juce::int64 since) const
    {
        return exists && (modified != recordedModified || lastWritten > since);
    }
};

/** The times of the plugin at this path. */
PluginFileTimes readPluginFileTimes (const juce::String& path);

/** The times of the plugin at this path, whose own status was just read. */
PluginFileTimes pluginFileTimesOf (const std::string& path, const FileStatus& status);

/** Whether a plugin's file or bundle is there. */
enum class PluginPresence
{
    present,
    /** Its own entry is missing from a folder that is there: the plugin was removed. */
    missing,
    /** It cannot be told: a folder on its path may not be searched, a link on it leads nowhere
        (to a drive that is not mounted, say) or round in a loop, or the disk failed to answer.
    */
    unreachable
};

/** Whether the plugin at this absolute path is there, gone, or out of reach. */
PluginPresence findPluginPresence (const juce::String& path);
