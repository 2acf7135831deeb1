#include "HostFilesWatcher.h"

#include "PluginCache.h"
#include "HostDataFolder.h"

#include <sys/stat.h>

bool HostFilesWatcher::Stamp::operator== (const Stamp& other) const
{
    return exists == other.exists && inode == other.inode && size == other.size
        && modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
}

HostFilesWatcher::Stamp HostFilesWatcher::Stamp::of (const juce::File& file)
{
    struct stat info;

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

   #if JUCE_MAC
    const auto& modified = info.st_mtimespec;
   #else
    const auto& modified = info.st_mtim;
   #endif

    return { true, (juce::uint64) info.st_ino, (juce::int64) info.st_size, (juce::int64) modified.tv_sec, (juce::int64) modified.tv_nsec };
}

HostFilesWatcher::HostFilesWatcher (const juce::File& folder)
    : juce::Thread ("Host files watcher"),
      hostFolder (folder),
      cacheFile (folder.getChildFile (HostDataFolder::pluginCacheFileName)),
      excludeListFile (folder.getChildFile (HostDataFolder::excludeListFileName)),
      detailsFile (folder.getChildFile (HostDataFolder::exclusionDetailsFileName))
{
    // Not in the initialiser list: the weak-reference master is the last member, made after it.
    weakThis = this;
    startThread();
}

HostFilesWatcher::~HostFilesWatcher()
{
    // A reading of a large cache takes a fraction of a second; it is not cut short, so wait for it.
    stopThread (-1);
}

void HostFilesWatcher::checkNow()
{
    notify();
}

void HostFilesWatcher::run()
{
    while (! threadShouldExit())
    {
        if (const auto stamp = Stamp::of (cacheFile); stamp != cacheStamp)
        {
            cacheStamp = stamp;
            PluginCache cache;
            CacheReading reading;
            reading.problem = cache.loadFromFile (cacheFile).problem;
            reading.plugins = std::make_shared<const Plugins> (cache.getDescriptions());

            juce::MessageManager::callAsync ([weak = weakThis, reading = std::move (reading)]
            {
                if (auto* watcher = weak.get(); watcher != nullptr && watcher->onPluginsChanged != nullptr)
                    watcher->onPluginsChanged (reading);
            });
        }

        const auto listStamp = Stamp::of (excludeListFile);
        const auto newDetailsStamp = Stamp::of (detailsFile);

        if (listStamp != excludeListStamp || newDetailsStamp != detailsStamp)
        {
            excludeListStamp = listStamp;
            detailsStamp = newDetailsStamp;

            juce::MessageManager::callAsync ([weak = weakThis, exclusions = readExcludedPlugins (hostFolder)]
            {
                if (auto* watcher = weak.get(); watcher != nullptr && watcher->onExclusionsChanged != nullptr)
                    watcher->onExclusionsChanged (exclusions);
            });
        }

        wait (pollIntervalMs);
    }
}
