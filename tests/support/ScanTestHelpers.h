#pragma once

// Whole scans driven in-process over real plugin binaries: the project's own fixtures (built in
// tests/plugins, one behaviour each) and Debian's packaged plugins.

#include "PluginBinary.h"
#include "TestHelpers.h"

#include <atomic>
#include <utility>
#include <vector>

// A fixture from the build tree, e.g. "vst2/ZQTestDescribe.so" or "vst3/ZQTestHang3.vst3".
inline juce::File fixture (const juce::String& relativePath)
{
    return juce::File (ZQ_TEST_PLUGINS_DIR).getChildFile (relativePath);
}

// Copies a fixture file or bundle into a folder, under its own name or the one given, and returns
// the copy, which is what gets scanned.
inline juce::File installFixture (const juce::String& relativePath, const juce::File& folder, const juce::String& name = {})
{
    const auto source = fixture (relativePath);
    const auto target = folder.getChildFile (name.isNotEmpty() ? name : source.getFileName());
    EXPECT_TRUE (folder.createDirectory());

    if (source.isDirectory())
        EXPECT_TRUE (source.copyDirectoryTo (target)) << source.getFullPathName();
    else
        EXPECT_TRUE (source.copyFileTo (target)) << source.getFullPathName();

    return target;
}

// The binary inside a VST3 bundle, for this machine, or the file itself for a VST2 plugin.
inline juce::File binaryOf (const juce::File& plugin)
{
    return PluginBinary::ofPlugin (plugin);
}

// A hanging fixture returns from its load once this file exists beside its binary.
inline void releaseHang (const juce::File& plugin)
{
    const auto binary = binaryOf (plugin);
    EXPECT_TRUE (binary.getSiblingFile (binary.getFileName() + ".release").create());
}

// The line a scan logs under a failure to say why.
inline juce::String causeLine (const juce::String& words)
{
    return "  Cause: " + words;
}

// The cause of a hanging fixture's time-out: it sleeps, looking for its release now and then.
inline const juce::String hangCause = causeLine ("was sleeping when its time was up");

// The causes of the fixtures that fail late, or give no plugin: as the log lines' arrays hold them.
constexpr const char* noPluginCause = "  Cause: loads, but its entry point VSTPluginMain gave no plugin that could be described";
constexpr const char* lateCrashCause = "  Cause: crashed (SIGSEGV, Segmentation fault) in code that was no longer loaded (a thread it "
                                       "left running after its library was unloaded?)";
constexpr const char* lateAbortCause = "  Cause: aborted (SIGABRT, Aborted): it called abort(), or a check in its code or in a library's failed";
constexpr const char* exitCause = "  Cause: ended its helper by calling exit() (status 0)";

// The cause of the garbage fixtures' failure: their bytes are letters and digits.
inline const juce::String garbageCause = causeLine ("is a text file, not a plugin library");

// The cause of a crashing fixture's crash, in its own code.
inline juce::String ownCrashCause (const juce::File& plugin)
{
    return causeLine ("crashed (SIGSEGV, Segmentation fault) in its own code (" + binaryOf (plugin).getFileName() + ")");
}

// Until the plugin's load has begun and a helper sleeps in it, as a hanging test plugin does, so
// that a time-out then tells what it was doing.
inline bool waitUntilHanging (const juce::String& plugin, int timeoutMilliseconds = 30000)
{
    return runMessageLoopUntil ([&] { return loadingMarkerEntries().contains (plugin) && sleepingHelpers() > 0; }, timeoutMilliseconds);
}

// A clock the tests set; launches and the watchdog read it instead of the real one.
struct TestClock
{
    static inline std::atomic<juce::uint32> now { 0 };
    static juce::uint32 read() { return now.load(); }
};

// A scanner made as the program makes it, but counting time on the test's clock alone.
inline PluginScanner::Setup onTestClock (PluginScanner::Setup setup = {})
{
    setup.environment.readMillisecondCounter = TestClock::read;
    setup.environment.readUsage = nullptr;
    return setup;
}

// A scanner made as the program makes it, but with this helper program.
inline PluginScanner::Setup withHelper (const juce::File& helperExecutable)
{
    PluginScanner::Setup setup;
    setup.helperExecutable = helperExecutable;
    return setup;
}

// One scanner, with everything it reports recorded.
class ScanRecorder : public CallbackRecorder
{
public:
    explicit ScanRecorder (PluginScanner::Setup setup = {})
        : scanner (std::make_unique<PluginScanner> (std::move (setup)))
    {
        attach (*scanner);
    }

    void start (const juce::StringArray& paths) { scanner->startScan (paths); }

    bool waitUntilFinished (int timeoutMilliseconds = 60000)
    {
        return runMessageLoopUntil ([this] { return ! finished.empty(); }, timeoutMilliseconds);
    }

    bool waitForLine (const juce::String& line, int timeoutMilliseconds = 30000)
    {
        return runMessageLoopUntil ([&] { return lines.contains (line); }, timeoutMilliseconds);
    }

    // Starts a scan and runs the message loop until it has ended.
    void run (const juce::StringArray& paths, int timeoutMilliseconds = 60000)
    {
        start (paths);
        EXPECT_TRUE (waitUntilFinished (timeoutMilliseconds)) << lines.joinIntoString ("\n");
    }

    std::unique_ptr<PluginScanner> scanner;
};

// A description as a scan of its file would have made it just now, so that the next scan takes the
// file for unchanged.
inline juce::PluginDescription describedNow (juce::PluginDescription description)
{
    description.lastFileModTime = juce::File (description.fileOrIdentifier).getLastModificationTime();
    description.lastInfoUpdateTime = juce::Time::getCurrentTime();
    return description;
}

// The lines a scan start logs when the host data folder has nothing to report.
inline juce::StringArray scanHeader (const juce::StringArray& paths, int knownPlugins)
{
    juce::StringArray lines ("=== Starting plugin scan ===", "Search paths:");

    for (const auto& path : paths)
        lines.add ("  " + path);

    lines.add ("Already known plugins: " + juce::String (knownPlugins));
    return lines;
}

inline juce::StringArray scanSummary (int newPlugins, int total, int failed)
{
    return { "=== Scan complete ===",
             "New plugins found: " + juce::String (newPlugins),
             "Total plugins in cache: " + juce::String (total),
             "Failed: " + juce::String (failed),
             "Output: " + HostDataFolder::getZQHostDirectory().getChildFile (HostDataFolder::pluginCacheFileName).getFullPathName() };
}

// The summary of a scan whose last save failed: the file holds `onDisk` plugins, the scan `held`.
inline juce::StringArray unsavedScanSummary (int newPlugins, int onDisk, int held, int failed)
{
    auto lines = scanSummary (newPlugins, onDisk, failed);
    lines.insert (3, "Not saved: the scan's list of " + juce::String (held) + " plugins, as the plugin cache file could not be written");
    return lines;
}

// The first line of a scan whose host data folder takes no new files.
inline juce::String hostFolderNotWritableLine (const juce::String& reason)
{
    return "ERROR: Cannot write in the host data folder (" + reason + "), so nothing this scan finds can be saved: "
         + HostDataFolder::getZQHostDirectory().getFullPathName();
}

// Concatenates line lists, for whole expected logs.
inline juce::StringArray joined (std::initializer_list<juce::StringArray> parts)
{
    juce::StringArray all;

    for (const auto& part : parts)
        all.addArray (part);

    return all;
}

// The cache as the scanner left it on disk.
inline PluginCache cacheOnDisk()
{
    PluginCache cache;
    cache.loadFromFile (HostDataFolder::pluginCacheFile());
    return cache;
}

// The identifiers of the cache file on disk, in file order.
inline juce::StringArray cachedIdentifiers()
{
    juce::StringArray files;

    if (const auto xml = juce::XmlDocument::parse (HostDataFolder::getZQHostDirectory().getChildFile (HostDataFolder::pluginCacheFileName)))
        for (auto* plugin : xml->getChildWithTagNameIterator ("PLUGIN"))
            files.add (plugin->getStringAttribute ("file"));

    return files;
}

// A cache as the scan wrote it, without the times of the scan, which no two scans share; or an
// exclude list, or its details, without the times they give of each exclusion.
inline juce::String withoutScanTimes (const juce::String& cache)
{
    const auto xml = juce::parseXML (cache);

    if (auto details = juce::JSON::parse (cache); details.hasProperty ("plugins"))
    {
        // A hung thread's CPU time differs from run to run too.
        if (auto* plugins = details["plugins"].getArray())
        {
            for (auto& plugin : *plugins)
            {
                if (auto* object = plugin.getDynamicObject())
                {
                    object->setProperty ("excluded", "<time>");
                    juce::StringArray lines;
                    lines.addLines (object->getProperty ("details").toString());

                    for (auto& line : lines)
                        if (line.startsWith ("CPU time it had used: "))
                            line = "CPU time it had used: <time>";

                    object->setProperty ("details", lines.joinIntoString ("\n"));
                }
            }
        }

        return juce::JSON::toString (details);
    }

    if (xml == nullptr)
    {
        auto lines = juce::StringArray::fromLines (cache);

        for (auto& line : lines)
            if (line.startsWith ("# excluded "))
                line = "# excluded <time>: " + line.fromFirstOccurrenceOf (": ", false, false);

        return lines.joinIntoString ("\n");
    }

    for (auto* plugin : xml->getChildIterator())
        plugin->removeAttribute ("infoUpdateTime");

    return xml->toString();
}

// Every file under the host data folder with its bytes, the cache's scan times left out when
// asked: what "the same files" and "nothing changed" compare.
enum class ScanTimes
{
    kept,
    leftOut
};

inline juce::StringArray snapshotHostFolder (ScanTimes scanTimes = ScanTimes::kept)
{
    juce::StringArray files;
    const auto folder = HostDataFolder::getZQHostDirectory();

    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto bytes = file.isDirectory() ? juce::String ("<folder>") : file.loadFileAsString();
        files.add (file.getRelativePathFrom (folder) + ": " + (scanTimes == ScanTimes::leftOut ? withoutScanTimes (bytes) : bytes));
    }

    files.sort (false);
    return files;
}
