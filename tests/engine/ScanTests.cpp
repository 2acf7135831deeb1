// Whole scans, from startScan to onFinished, over real plugin binaries: the log, the progress
// reports and the three files on disk.

#include "ScanTestHelpers.h"

#include <dlfcn.h>
#include <set>
#include <tuple>

using Access = PluginScannerTestAccess;

class ScanTest : public HostFolderTest
{
protected:
    static juce::File pluginFolder() { return folder ("plugins"); }

    // A table case: an emptied HOME with one fixture in the plugin folder, scanned to the end.
    std::unique_ptr<ScanRecorder> scanAlone (const char* fixturePath, juce::String& plugin, juce::StringArray& paths)
    {
        SetUp();
        plugin = installFixture (fixturePath, pluginFolder()).getFullPathName();
        paths = juce::StringArray (pluginFolder().getFullPathName());

        auto scan = std::make_unique<ScanRecorder>();
        scan->run (paths);
        return scan;
    }
};

TEST_F (ScanTest, EmptySearchPathListScansEveryFormatOverNothing)
{
    ScanRecorder scan;
    scan.run ({});

    EXPECT_EQ (scan.lines, joined ({ scanHeader ({}, 0),
                                     { "Scanning for VST plugins...", "Scanning for VST3 plugins..." },
                                     scanSummary (0, 0, 0) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
    EXPECT_TRUE (scan.progressReports.empty());

    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS/>\r\n");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

// A "Scanned: " line follows the save that keeps its plugin, so a process that dies right after
// the line has not lost the plugin.
TEST_F (ScanTest, AScannedLineComesAfterTheSaveThatKeepsItsPlugin)
{
    const auto vst2 = installFixture ("vst2/ZQTestDescribe.so", pluginFolder()).getFullPathName();
    const auto vst3 = installFixture ("vst3/ZQTestDescribe3.vst3", pluginFolder()).getFullPathName();

    ScanRecorder scan;
    juce::StringArray alreadyCached;
    auto record = scan.scanner->onLog;
    scan.scanner->onLog = [&] (const juce::String& line)
    {
        const auto plugin = line.fromFirstOccurrenceOf ("Scanned: ", false, false);

        if (plugin.isNotEmpty() && cachedIdentifiers().contains (plugin))
            alreadyCached.add (plugin);

        record (line);
    };
    scan.run ({ pluginFolder().getFullPathName() });

    EXPECT_EQ (alreadyCached, juce::StringArray (vst2, vst3));
}

namespace
{
// Copies of one VST2 fixture under names of their own: as many plugins as the test needs.
juce::StringArray installCopies (const juce::File& folder, int count)
{
    juce::StringArray plugins;

    for (int i = 0; i < count; ++i)
    {
        const auto copy = folder.getChildFile ("Copy " + juce::String (i) + ".so");
        EXPECT_TRUE (folder.createDirectory() && fixture ("vst2/ZQTestDescribe.so").copyFileTo (copy));
        plugins.add (copy.getFullPathName());
    }

    return plugins;
}

// Whether each "Scanned: " line's plugin was in the cache on disk when the line came.
void checkTheCacheAtEachScannedLine (ScanRecorder& scan, juce::StringArray& notOnDisk)
{
    auto record = scan.scanner->onLog;
    scan.scanner->onLog = [record, &notOnDisk] (const juce::String& line)
    {
        const auto plugin = line.fromFirstOccurrenceOf ("Scanned: ", false, false);

        if (plugin.isNotEmpty() && ! cachedIdentifiers().contains (plugin))
            notOnDisk.add (plugin);

        record (line);
    };
}
} // namespace

// Saves come after every plugin found or far apart, as their cost grows: the log and the cache
// are the same either way, and a plugin's line never comes before its save. The first plugin is
// saved at once, since no save has been timed yet.
TEST_F (ScanTest, HoweverFarApartTheSavesTheLogAndTheCacheAreTheSame)
{
    const juce::StringArray paths (pluginFolder().getFullPathName());

    struct Spacing
    {
        const char* name;
        double pauseInSaves;
        int saves;
    };

    std::vector<juce::StringArray> logs;

    for (const auto& spacing : { Spacing { "a save per plugin", 0.0, 7 }, Spacing { "the first and the last", 1.0e9, 2 } })
    {
        SCOPED_TRACE (spacing.name);
        SetUp();
        const auto plugins = installCopies (pluginFolder(), 6);

        PluginScanner::Setup setup;
        setup.savePauseInSaves = spacing.pauseInSaves;
        ScanRecorder scan (setup);
        juce::StringArray notOnDisk;
        checkTheCacheAtEachScannedLine (scan, notOnDisk);
        scan.run (paths);

        EXPECT_TRUE (notOnDisk.isEmpty()) << notOnDisk.joinIntoString ("\n");
        EXPECT_EQ (scan.scanner->getCacheSaveTotals().saves, spacing.saves) << "with the save at the end of the scan";
        EXPECT_EQ (scan.progressReports.size(), 6u);

        auto cached = cachedIdentifiers();
        cached.sort (false);
        EXPECT_EQ (cached, plugins);
        logs.push_back (scan.lines);
    }

    ASSERT_EQ (logs.size(), 2u);
    EXPECT_EQ (logs[0], logs[1]);
    EXPECT_EQ (logs[0].size(), scanHeader (paths, 0).size() + 8 + scanSummary (0, 0, 0).size());
    EXPECT_EQ (logs[0].strings.getLast(), scanSummary (6, 6, 0).strings.getLast());
}

// What waits for a save is saved when the scan is stopped, with its lines before the stop's, and
// when the scanner is destroyed mid-scan, as when the window closes.
TEST_F (ScanTest, PluginsWaitingForASaveAreSavedAtAStopAndWhenTheScannerGoes)
{
    const juce::StringArray paths (pluginFolder().getFullPathName());

    for (const bool stop : { true, false })
    {
        SCOPED_TRACE (stop ? "stop" : "destroyed");
        SetUp();
        installCopies (pluginFolder(), 8);

        PluginScanner::Setup setup;
        setup.savePauseInSaves = 1.0e9;
        ScanRecorder scan (setup);
        scan.start (paths);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return scan.progressReports.size() >= 3; }));

        if (! stop)
        {
            // The cache held nothing before: all it holds now was found.
            const auto found = scan.scanner->getNewPluginCount();
            scan.scanner.reset();
            EXPECT_EQ (cachedIdentifiers().size(), found);
            EXPECT_GE (found, 3);
            continue;
        }

        scan.scanner->stopScan();
        ASSERT_TRUE (scan.waitUntilFinished());

        juce::StringArray scanned;
        for (const auto& line : scan.lines)
            if (line.startsWith ("Scanned: "))
                scanned.add (line.fromFirstOccurrenceOf ("Scanned: ", false, false));

        // Loads that had returned when the stop came, but waited for their turn to be reported,
        // keep their plugins unreported, after the reported ones.
        const auto cached = cachedIdentifiers();
        const auto found = scan.finished[0].first;
        EXPECT_EQ (scan.lines.strings.getLast(), "Scan stopped by user. Found " + juce::String (found) + " new plugins.");
        EXPECT_EQ (scan.lines[scan.lines.size() - 2], "Stop requested...");
        EXPECT_GE (scanned.size(), 3);
        EXPECT_EQ (found, cached.size());
        EXPECT_LE (cached.size() - scanned.size(), ParallelLoader::maxLoadsAhead);
        EXPECT_EQ (juce::StringArray (cached.begin(), scanned.size()), scanned) << "kept in the order found";
    }
}

// A folder holding both formats: the VST3 bundle's binary is the VST3 format's alone.
TEST_F (ScanTest, NewPluginsAreLoggedSavedAndReportedOnce)
{
    const auto vst2 = installFixture ("vst2/ZQTestDescribe.so", pluginFolder()).getFullPathName();
    const auto vst3 = installFixture ("vst3/ZQTestMulti3.vst3", pluginFolder()).getFullPathName();

    ScanRecorder scan;
    std::vector<juce::StringArray> cacheAtEachLine;
    auto record = scan.scanner->onLog;
    scan.scanner->onLog = [&] (const juce::String& line)
    {
        if (line.startsWith ("Scanned: "))
            cacheAtEachLine.push_back (cachedIdentifiers());

        record (line);
    };

    const juce::StringArray paths (pluginFolder().getFullPathName());
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins...", "Scanned: " + vst2,
                                       "Scanning for VST3 plugins...", "Scanned: " + vst3 },
                                     scanSummary (3, 3, 0) }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 3, 0 } }));

    EXPECT_EQ (scan.progressReports, (std::vector<std::pair<float, juce::String>> { { 1.0f, vst2 }, { 1.0f, vst3 } }));
    EXPECT_EQ (cacheAtEachLine, (std::vector<juce::StringArray> { { vst2 }, { vst2, vst3, vst3 } }))
        << "a plugin's line comes once it is in the cache, after those found before it";

    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (vst2, vst3, vst3));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

// What the scan is doing is reported as it changes: the folders being listed, then the plugin
// that has loaded longest, with how many load beside it; a result taken moves only the bar.
TEST_F (ScanTest, TheActivityNamesThePluginLoadingLongest)
{
    const auto hang = installFixture ("vst2/ZQTestHang.so", pluginFolder(), "A-Hang.so");
    const auto loads = installFixture ("vst2/ZQTestDescribe.so", pluginFolder(), "B-Loads.so").getFullPathName();
    const juce::StringArray paths (pluginFolder().getFullPathName());

    ScanRecorder scan;
    scan.scanner->setJobs (2);
    scan.start (paths);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return scan.activities.contains ("Scanning: " + hang.getFullPathName()); }))
        << scan.activities.joinIntoString ("\n");
    EXPECT_EQ (scan.progressReports, (std::vector<std::pair<float, juce::String>> { { 0.5f, loads } }));

    releaseHang (hang);
    ASSERT_TRUE (scan.waitUntilFinished());

    EXPECT_EQ (scan.activities, juce::StringArray ("Looking for VST plugins...",
                                                   "Scanning: " + loads + " (and 1 more loading)",
                                                   "Scanning: " + hang.getFullPathName(), "Scanning VST plugins...",
                                                   "Looking for VST3 plugins...", "Scanning VST3 plugins..."));

    // A long path keeps its end, which names the plugin.
    PluginScanner::Activity activity;
    activity.loading = { "/a/long/folder/Plugin.so", 2 };
    EXPECT_EQ (activity.describe (44), "Scanning: .../Plugin.so (and 2 more loading)");
    EXPECT_EQ (activity.describe(), "Scanning: /a/long/folder/Plugin.so (and 2 more loading)");
}

TEST_F (ScanTest, ASecondScanSkipsWhatTheCacheKnows)
{
    const auto vst2 = installFixture ("vst2/ZQTestDescribe.so", pluginFolder()).getFullPathName();
    const auto vst3 = installFixture ("vst3/ZQTestDescribe3.vst3", pluginFolder()).getFullPathName();
    const juce::StringArray paths (pluginFolder().getFullPathName());

    ScanRecorder().run (paths);
    const auto before = cachedIdentifiers();

    ScanRecorder scan;
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ { "Loaded plugin cache: 2 plugins" },
                                     scanHeader (paths, 2),
                                     { "Scanning for VST plugins...", "Skipped 1 already-known VST plugins",
                                       "Scanning for VST3 plugins...", "Skipped 1 already-known VST3 plugins" },
                                     scanSummary (0, 2, 0) }));
    EXPECT_TRUE (scan.progressReports.empty());

    EXPECT_EQ (cachedIdentifiers(), before);
    EXPECT_EQ (before.size(), 2);
}

// A host's BLACKLISTED entries and what other versions wrote stay in the cache through a scan
// that adds a plugin, each in its place: the new plugin's element is all that changes.
TEST_F (ScanTest, AScanAddsToTheCacheAndKeepsWhatItDoesNotRead)
{
    installFixture ("vst2/ZQTestDescribe.so", pluginFolder());
    const juce::StringArray paths (pluginFolder().getFullPathName());
    ScanRecorder().run (paths);

    auto xml = juce::XmlDocument::parse (hostFile (HostDataFolder::pluginCacheFileName));
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumChildElements(), 1);
    xml->setAttribute ("version", "9");
    xml->getChildElement (0)->setAttribute ("addedLater", "kept");
    xml->createNewChildElement ("FOLDER")->createNewChildElement ("ITEM")->setAttribute ("path", "/x");
    xml->createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/bad.so");
    const auto before = xml->toString().toStdString();
    writeBytes (HostDataFolder::pluginCacheFileName, before);

    const auto vst3 = installFixture ("vst3/ZQTestDescribe3.vst3", pluginFolder()).getFullPathName();
    ScanRecorder scan;
    scan.run (paths);
    EXPECT_TRUE (scan.lines.contains ("Scanned: " + vst3));

    xml = juce::XmlDocument::parse (hostFile (HostDataFolder::pluginCacheFileName));
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumChildElements(), 4);
    const auto* added = xml->getChildElement (3);
    EXPECT_TRUE (added->hasTagName ("PLUGIN"));
    EXPECT_EQ (added->getStringAttribute ("file"), vst3);
    xml->removeChildElement (xml->getChildElement (3), true);
    EXPECT_EQ (xml->toString().toStdString(), before);
}

// Known.so is cached, Excluded.so is listed, Both.so is both; Dup.so is listed twice through
// overlapping search paths, and examined once.
TEST_F (ScanTest, ExcludedAndKnownEntriesAreCountedOnceAndNeverExamined)
{
    const auto folder = pluginFolder();
    const auto sub = folder.getChildFile ("sub");
    const auto binary = fixture ("vst2/ZQTestDescribe.so");
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& name : { "Known.so", "Excluded.so", "Both.so", "New.so" })
        ASSERT_TRUE (binary.copyFileTo (folder.getChildFile (name)));

    ASSERT_TRUE (sub.createDirectory());
    ASSERT_TRUE (binary.copyFileTo (sub.getChildFile ("Dup.so")));

    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

    {
        PluginCache known;
        known.add (describedNow (makeDescription ("Known", path ("Known.so"), 1)));
        known.add (describedNow (makeDescription ("Both", path ("Both.so"), 2)));
        CacheWriter (known).save();
    }

    writeBytes (HostDataFolder::excludeListFileName, (path ("Excluded.so") + "\n" + path ("Both.so") + "\n").toStdString());

    const juce::StringArray paths (folder.getFullPathName(), sub.getFullPathName());
    const auto dup = sub.getChildFile ("Dup.so").getFullPathName();

    ScanRecorder scan;
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ { "Loaded plugin cache: 2 plugins", "Loaded 2 excluded plugins",
                                       "Removed 1 excluded plugins from cache" },
                                     scanHeader (paths, 1),
                                     { "Scanning for VST plugins...", "Excluded 2 plugins from VST scan",
                                       "Skipped 1 already-known VST plugins", "Scanned: " + dup, "Scanned: " + path ("New.so"),
                                       "Scanning for VST3 plugins..." },
                                     scanSummary (2, 3, 0) }));
    EXPECT_EQ (scan.progressReports.size(), 2u);

    const auto cached = cachedIdentifiers();
    EXPECT_EQ (std::set<juce::String> (cached.begin(), cached.end()),
               (std::set<juce::String> { path ("Known.so"), dup, path ("New.so") }));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName),
               (path ("Excluded.so") + "\n" + path ("Both.so") + "\n").toStdString());
}

// Each well-behaved fixture alone: one "Scanned" line and its descriptions in the cache.
TEST_F (ScanTest, WellBehavedPluginsOfBothFormatsAreDescribed)
{
    const std::tuple<const char*, const char*, int> cases[] = {
        { "vst2/ZQTestDescribe.so", "VST", 1 },
        { "vst2/ZQTestSlow.so", "VST", 1 },
        { "vst3/ZQTestDescribe3.vst3", "VST3", 1 },
        { "vst3/ZQTestMulti3.vst3", "VST3", 2 },
        { "vst3/ZQTestFast3.vst3", "VST3", 1 },
        { "vst3/ZQTestSlow3.vst3", "VST3", 1 },
    };

    for (const auto& [fixturePath, formatName, descriptions] : cases)
    {
        SCOPED_TRACE (fixturePath);
        juce::String plugin;
        juce::StringArray paths;
        const auto scanned = scanAlone (fixturePath, plugin, paths);
        const auto& scan = *scanned;

        juce::StringArray formats { "Scanning for VST plugins...", "Scanning for VST3 plugins..." };
        formats.insert (juce::String (formatName) == "VST" ? 1 : 2, "Scanned: " + plugin);

        EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0), formats, scanSummary (descriptions, descriptions, 0) }));

        const auto types = cacheOnDisk().getDescriptions();
        ASSERT_EQ ((int) types.size(), descriptions);

        for (const auto& type : types)
        {
            EXPECT_EQ (type.pluginFormatName, formatName);
            EXPECT_EQ (type.fileOrIdentifier, plugin);
            EXPECT_TRUE (type.name.isNotEmpty());
        }
    }
}

// A plugin that yields no description fails and is excluded when its result is taken, with what
// the helper saw of why. A C++ exception out of the plugin's entry point is no worse than that
// (JUCE's VST2 hosting catches it, and sees no plugin).
TEST_F (ScanTest, PluginsThatYieldNoDescriptionFailAndAreExcluded)
{
    const struct
    {
        const char* fixture;
        const char* cause;
    } cases[] = {
        { "vst2/ZQTestNoEntry.so", "not a plugin: it has no VST entry point (VSTPluginMain or main)" },
        { "vst2/ZQTestGarbage.so", "is a text file, not a plugin library" },
        { "vst2/ZQTestThrow.so", "loads, but its entry point VSTPluginMain gave no plugin that could be described" },
        { "vst3/ZQTestNoEntry3.vst3", "not a plugin: it has no VST3 entry point (GetPluginFactory)" },
        { "vst3/ZQTestGarbage3.vst3", "is a text file, not a plugin library" },
        { "vst3/ZQTestThrow3.vst3", "threw an exception out of its entry point: ZQTestThrow3 throws from its entry point" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        juce::String plugin;
        juce::StringArray paths;
        const auto scanned = scanAlone (c.fixture, plugin, paths);
        const auto& scan = *scanned;

        const juce::StringArray failure ("FAILED: " + plugin, causeLine (c.cause), "Added to exclude list: " + plugin);
        const auto formats = plugin.endsWith (".so")
                                 ? joined ({ { "Scanning for VST plugins..." }, failure, { "Scanning for VST3 plugins..." } })
                                 : joined ({ { "Scanning for VST plugins...", "Scanning for VST3 plugins..." }, failure });

        EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0), formats, scanSummary (0, 0, 1) }));
        EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 1 } }));
        EXPECT_EQ (scan.progressReports, (std::vector<std::pair<float, juce::String>> { { 1.0f, plugin } }));

        EXPECT_EQ (exclusions(), juce::StringArray (plugin + " (failed to load)"));
        EXPECT_TRUE (cachedIdentifiers().isEmpty());
        EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");

        // Never loaded again: the next scan leaves it out.
        ScanRecorder again;
        again.run (paths);
        EXPECT_TRUE (again.lines.contains (plugin.endsWith (".so") ? "Excluded 1 plugins from VST scan"
                                                                   : "Excluded 1 plugins from VST3 scan"));
        EXPECT_EQ (again.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
    }
}

// Without its helper program the scan still runs, loading in this process, and says so once.
TEST_F (ScanTest, WithoutItsHelperTheScanLoadsInThisProcessAndSaysSo)
{
    const auto vst2 = installFixture ("vst2/ZQTestDescribe.so", pluginFolder()).getFullPathName();
    const auto vst3 = installFixture ("vst3/ZQTestDescribe3.vst3", pluginFolder()).getFullPathName();
    const auto missing = folder ("nowhere").getChildFile ("ZQHostPluginScannerHelper");
    const juce::StringArray paths (pluginFolder().getFullPathName());

    ScanRecorder scan (withHelper (missing));
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Plugin helper not available (" + missing.getFullPathName()
                                           + " is missing): loading plugins in this process",
                                       "Scanning for VST plugins...", "Scanned: " + vst2,
                                       "Scanning for VST3 plugins...", "Scanned: " + vst3 },
                                     scanSummary (2, 2, 0) }));
    EXPECT_TRUE (runningHelpers().empty());
}

//==============================================================================
namespace
{
// The library stays loaded: LSP's shared core allocates in its static initialisers for good, and
// only a loaded library's leaks keep the name that the leak suppressions know.
bool exportsVstEntryPoint (const juce::String& path)
{
    auto* handle = dlopen (path.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);

    if (handle == nullptr)
        return false;

    const bool found = dlsym (handle, "VSTPluginMain") != nullptr || dlsym (handle, "main") != nullptr;
    dlclose (handle);
    return found;
}

template <typename Descriptions>
std::set<std::tuple<std::string, std::string, int>> summarise (const Descriptions& types)
{
    std::set<std::tuple<std::string, std::string, int>> result;

    for (const auto& type : types)
        result.insert ({ type.fileOrIdentifier.toStdString(), type.name.toStdString(), type.uniqueId });

    return result;
}
} // namespace

// Plugins that nobody here wrote: Debian's DPF and LSP VST2 collections. The scan must find what a
// plain directory-scanner loop finds, and fail only files that are not plugins at all.
TEST_F (ScanTest, DebianPluginsGiveWhatAPlainDirectoryScannerLoopGives)
{
    const juce::StringArray paths (linkDebianPlugins (folder ("debian")).getFullPathName());

    // Each LSP plugin loads LSP's shared core, whose static initialisers allocate what they never
    // free, and unloads it again. Kept loaded, the core's leaks keep its name, which the leak
    // suppressions of the test runner know.
    for (const auto& core : juce::File ("/usr/lib/vst/lsp-plugins").findChildFiles (juce::File::findFiles, false, "lsp-plugins-vst2-*.so"))
        dlopen (core.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NODELETE);

    juce::AudioPluginFormatManager formats;
    addDefaultFormatsToManager (formats);
    juce::KnownPluginList referenceList;
    juce::VSTPluginFormat* vst = nullptr;

    for (auto* format : formats.getFormats())
        if (auto* vstFormat = dynamic_cast<juce::VSTPluginFormat*> (format))
            vst = vstFormat;

    ASSERT_NE (vst, nullptr);

    juce::StringArray referenceFailures;
    {
        juce::PluginDirectoryScanner plain (referenceList, *vst, juce::FileSearchPath (paths[0]), true, {});
        std::atomic<bool> done { false };

        std::thread worker ([&]
        {
            juce::String name;
            while (plain.scanNextFile (true, name)) {}
            done = true;
        });

        const auto finished = runMessageLoopUntil ([&] { return done.load(); }, 600000);
        worker.join();
        ASSERT_TRUE (finished);
        referenceFailures = plain.getFailedFiles();
    }

    ASSERT_GE (referenceList.getNumTypes(), 100) << "Debian's dpf-plugins-vst and lsp-plugins-vst must be installed";

    ScanRecorder scan;
    scan.run (paths, 600000);

    const auto found = cacheOnDisk().getDescriptions();
    EXPECT_EQ (summarise (found), summarise (referenceList.getTypes()));

    juce::StringArray failures;
    for (const auto& line : scan.lines)
        if (line.startsWith ("FAILED: "))
            failures.add (line.fromFirstOccurrenceOf ("FAILED: ", false, false));

    failures.sort (false);
    referenceFailures.sort (false);
    EXPECT_EQ (failures, referenceFailures);

    for (const auto& failure : failures)
        EXPECT_FALSE (exportsVstEntryPoint (failure)) << "a real plugin failed: " << failure;

    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { (int) found.size(), failures.size() } }));
}

// Ten scans of Debian's plugins in a row, each from an empty host folder: ten caches that describe
// the same plugins, and no failure but the files that are not plugins at all. A helper that now
// and then lost a plugin to its connection would show here.
TEST_F (ScanTest, TenScansOfDebiansPluginsGiveTheSameCache)
{
    std::multiset<juce::String> firstCache;
    juce::StringArray firstFailures;

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        SetUp();

        ScanRecorder scan;
        scan.run ({ linkDebianPlugins (folder ("debian")).getFullPathName() }, 600000);

        // Every attribute but the time the description was made.
        std::multiset<juce::String> cache;
        const auto xml = juce::XmlDocument::parse (hostFile (HostDataFolder::pluginCacheFileName));
        ASSERT_NE (xml, nullptr);

        for (auto* plugin : xml->getChildWithTagNameIterator ("PLUGIN"))
        {
            plugin->removeAttribute ("infoUpdateTime");
            cache.insert (plugin->toString());
        }

        juce::StringArray failures;
        for (const auto& line : scan.lines)
            if (line.startsWith ("FAILED: "))
                failures.add (line.fromFirstOccurrenceOf ("FAILED: ", false, false));

        for (const auto& failure : failures)
            EXPECT_FALSE (exportsVstEntryPoint (failure)) << "a real plugin failed: " << failure;

        EXPECT_FALSE (scan.lines.joinIntoString ("\n").contains ("CRASHED")) << scan.lines.joinIntoString ("\n");
        ASSERT_GE (cache.size(), 100u) << "Debian's dpf-plugins-vst and lsp-plugins-vst must be installed";

        if (round == 0)
        {
            firstCache = cache;
            firstFailures = failures;
        }

        EXPECT_EQ (cache, firstCache);
        EXPECT_EQ (failures, firstFailures);
    }
}
