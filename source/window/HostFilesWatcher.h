#pragma once

#include "ExclusionDetails.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/**
    Follows the plugin cache and the exclude list of a host data folder: whenever either changes
    on disk (a scan in this window or in the command-line scanner, a retry, an edit by hand), it
    reads that file again on a thread of its own and hands the new contents to the message thread.
    A missing file reads as empty, and so does an unreadable one, but for the cache the reading
    says why it could not be read.

    A change is a different inode, size or modification time (to the nanosecond where the system
    keeps it); every writer of these files replaces them through a temporary file, which always
    gives a new inode. The files are looked at every pollIntervalMs, and at once after checkNow().

    Threads: construct, destroy, set the callbacks and call checkNow() on the message thread; the
    callbacks are called there, the first time shortly after construction. Destruction waits for
    a reading in progress.
*/
class HostFilesWatcher final : private juce::Thread
{
public:
    using Plugins = std::vector<juce::PluginDescription>;
    using Exclusions = std::vector<ExcludedPlugin>;

    static constexpr int pollIntervalMs = 250;

    /** A reading of the plugin cache. */
    struct CacheReading
    {
        /** The descriptions in the file's order; none when it is missing or could not be read. */
        std::shared_ptr<const Plugins> plugins;
        /** Why a file that is there could not be read (PluginCache::FileReading's words), or empty. */
        juce::String problem;
    };

    /** Starts watching the folder's files; the callbacks must be set before the message loop runs. */
    explicit HostFilesWatcher (const juce::File& hostFolder);
    ~HostFilesWatcher() override;

    /** The cache's reading, after each change. */
    std::function<void (CacheReading)> onPluginsChanged;
    /** The exclude list's entries in the file's order, each with its details, after each change
        of the list or of the details beside it.
    */
    std::function<void (Exclusions)> onExclusionsChanged;

    /** Looks at the files now rather than at the next poll. */
    void checkNow();

private:
    /** What tells that a file changed. */
    struct Stamp
    {
        bool exists = false;
        juce::uint64 inode = 0;
        juce::int64 size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;

        bool operator== (const Stamp& other) const;
        bool operator!= (const Stamp& other) const { return ! operator== (other); }

        static Stamp of (const juce::File& file);
    };

    void run() override;

    const juce::File hostFolder, cacheFile, excludeListFile, detailsFile;
    // Read and written on the watcher's thread only.
    std::optional<Stamp> cacheStamp, excludeListStamp, detailsStamp;
    /** Made before the thread starts and copied into each posted reading, which is dropped when
        the watcher has gone.
    */
    juce::WeakReference<HostFilesWatcher> weakThis;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HostFilesWatcher)
    JUCE_DECLARE_NON_COPYABLE (HostFilesWatcher)
};
