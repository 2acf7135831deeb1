// The watcher that keeps the plugins window true to the host data folder's files.

#include "HostFilesWatcher.h"
#include "TestHelpers.h"

namespace
{
struct Readings
{
    std::vector<std::shared_ptr<const HostFilesWatcher::Plugins>> plugins;
    std::vector<HostFilesWatcher::Exclusions> exclusions;

    void attach (HostFilesWatcher& watcher)
    {
        watcher.onPluginsChanged = [this] (auto reading) { plugins.push_back (std::move (reading.plugins)); };
        watcher.onExclusionsChanged = [this] (auto e) { exclusions.push_back (std::move (e)); };
    }

    juce::StringArray lastExcludedPaths() const
    {
        juce::StringArray paths;

        for (const auto& excluded : exclusions.back())
            paths.add (excluded.entry.path);

        return paths;
    }
};
} // namespace

class HostFilesWatcherTest : public HostFolderTest {};

TEST_F (HostFilesWatcherTest, MissingFilesReadAsEmptyAndEveryLaterChangeIsReadOnce)
{
    HostFilesWatcher watcher (hostDirectory());
    Readings readings;
    readings.attach (watcher);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! readings.plugins.empty() && ! readings.exclusions.empty(); }, 5000));
    EXPECT_TRUE (readings.plugins.back()->empty());
    EXPECT_TRUE (readings.exclusions.back().empty());

    // An edit by hand in place, within the same second and to the same size: only the exclude list
    // is read again.
    ASSERT_TRUE (hostDirectory().createDirectory());
    const auto excludeList = hostFile (HostDataFolder::excludeListFileName);
    ASSERT_TRUE (excludeList.replaceWithText ("/a.so\n"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return readings.exclusions.size() == 2; }, 5000));
    {
        juce::FileOutputStream inPlace (excludeList);
        ASSERT_TRUE (inPlace.openedOk());
        ASSERT_TRUE (inPlace.setPosition (0));
        ASSERT_TRUE (inPlace.writeText ("/b.so\n", false, false, "\n"));
    }
    watcher.checkNow();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return readings.exclusions.size() == 3; }, 5000));
    EXPECT_EQ (readings.lastExcludedPaths(), juce::StringArray ("/b.so"));

    // A cache saved as a scan saves it.
    PluginCache cache;
    cache.add (makeDescription ("One", "/p/One.vst3", 1));
    cache.add (makeDescription ("Two", "/p/Two.vst3", 2));
    const auto xml = cache.toXml();
    ASSERT_TRUE (hostFile (HostDataFolder::pluginCacheFileName).replaceWithData (xml.data(), xml.size()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return readings.plugins.size() == 2; }, 5000));
    ASSERT_EQ (readings.plugins.back()->size(), 2u);
    EXPECT_EQ ((*readings.plugins.back())[1].name, "Two");

    // Nothing changes: nothing is read.
    runMessageLoopUntil ([] { return false; }, 3 * HostFilesWatcher::pollIntervalMs);
    EXPECT_EQ (readings.plugins.size(), 2u);
    EXPECT_EQ (readings.exclusions.size(), 3u);
}

TEST_F (HostFilesWatcherTest, AReadingThatArrivesAfterTheWatcherHasGoneIsDropped)
{
    bool called = false;
    {
        HostFilesWatcher watcher (hostDirectory());
        watcher.onPluginsChanged = [&] (auto) { called = true; };
        watcher.onExclusionsChanged = [&] (auto) { called = true; };

        // Its first readings are posted, not yet delivered.
        juce::Thread::sleep (200);
    }

    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_FALSE (called);
}
