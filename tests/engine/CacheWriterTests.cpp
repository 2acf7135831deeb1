// The cache's saves: written whole to the host data folder, spaced out, with the lines that name
// plugins not yet on disk held back until the save.

#include "CacheWriter.h"
#include "ScanTestHelpers.h"

namespace
{
class CacheWriterTest : public HostFolderTest
{
protected:
    CacheWriterTest()
    {
        writer.onLine = [this] (const juce::String& line) { lines.add (line); };
        writer.onSaveFailed = [this]
        {
            ++failedSaves;
            writer.log ("save failed");
        };
    }

    PluginCache cache;
    CacheWriter writer { cache, 1.0e9 };
    juce::StringArray lines;
    int failedSaves = 0;
};
} // namespace

TEST_F (CacheWriterTest, WriteFailureIsReportedAndKeepsThePreviousFile)
{
    writeBytes (HostDataFolder::pluginCacheFileName, "<KNOWNPLUGINS/>");
    cache.add (makeDescription ("New", "/new.vst3", 7));
    {
        ScopedReadOnlyFolder readOnly (hostDirectory());
        writer.save();
    }

    EXPECT_EQ (failedSaves, 1);
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), "<KNOWNPLUGINS/>");

    writer.save(); // the next save tries again with the complete list
    EXPECT_EQ (failedSaves, 1);
    EXPECT_TRUE (hostFile (HostDataFolder::pluginCacheFileName).loadFileAsString().contains ("/new.vst3"));
}

TEST_F (CacheWriterTest, SaveCreatesTheMissingFolders)
{
    writer.save();

    EXPECT_TRUE (hostFile (HostDataFolder::pluginCacheFileName).existsAsFile());
    EXPECT_EQ (failedSaves, 0);
}

// Every line after a change waits for the save that puts the change on disk, and keeps its order;
// a failed save says so before them, as it happened before any of them was shown, and a line that
// says a plugin is saved is replaced by its other text. The save that works again says so.
TEST_F (CacheWriterTest, LinesAfterAChangeWaitForItsSave)
{
    // The first save is due at once; the pause counts from it.
    writer.save();
    writer.log ("before");
    cache.add (makeDescription ("New", "/new.vst3", 7));
    writer.markChanged();
    writer.logSaved ("Scanned: New", "Scanned, but not saved: New");
    writer.log ("after");

    EXPECT_EQ (lines, juce::StringArray ("before"));
    writer.saveIfDue();
    EXPECT_EQ (lines, juce::StringArray ("before")) << "the pause after the last save is not over";

    ASSERT_TRUE (hostDirectory().createDirectory());
    {
        ScopedReadOnlyFolder readOnly (hostDirectory());
        writer.saveAndRelease();
    }

    EXPECT_EQ (lines, juce::StringArray ("before", "save failed", "Scanned, but not saved: New", "after"));
    EXPECT_FALSE (writer.isSaveWaiting());
    EXPECT_FALSE (writer.isOnDisk());

    writer.log ("later");
    writer.logSaved ("Scanned: Same", "Scanned, but not saved: Same");
    EXPECT_EQ (lines.size(), 6) << "nothing waits once the save is done";
    EXPECT_EQ (lines[5], "Scanned, but not saved: Same") << "no save has worked since";
    EXPECT_EQ (failedSaves, 1);

    cache.add (makeDescription ("Next", "/next.vst3", 8));
    writer.markChanged();
    writer.logSaved ("Scanned: Next", "Scanned, but not saved: Next");
    writer.saveAndRelease();

    EXPECT_EQ (lines.joinIntoString ("\n").fromFirstOccurrenceOf ("Same\n", false, false),
               "Wrote the plugin cache file after all: the plugins not saved before are in it now\nScanned: Next");
    EXPECT_TRUE (writer.isOnDisk());
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray ("/new.vst3", "/next.vst3"));
}

TEST_F (CacheWriterTest, WithoutAPauseAChangeIsSavedAtTheNextChance)
{
    CacheWriter eager (cache, 0.0);
    juce::StringArray shown;
    eager.onLine = [&] (const juce::String& line) { shown.add (line + (cachedIdentifiers().isEmpty() ? " (not on disk)" : "")); };

    cache.add (makeDescription ("New", "/new.vst3", 7));
    eager.markChanged();
    eager.log ("Scanned: New");
    eager.saveIfDue();

    EXPECT_EQ (shown, juce::StringArray ("Scanned: New"));
    EXPECT_EQ (eager.getTotals().saves, 1);
}
