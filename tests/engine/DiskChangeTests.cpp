// A second scan after the plugin folders changed: updated plugins are loaded again, deleted ones
// leave the cache, changed exclusions are tried once more, and a plugin named in a leftover
// loading marker is tried first; a backup or a change of permissions loads nothing again, and a
// plugin out of reach stays. Each case builds its folder, scans, changes it as an installer, a
// backup or a user would, and asserts the whole log of the next scan.

#include "ScanTestHelpers.h"

#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using Access = PluginScannerTestAccess;

namespace
{
// A time well before any scan, as a package gives the files it installs.
const juce::Time packagedTime (2021, 0, 1, 12, 0);

// Lets the system's coarse file clock move past the last scan's times: an update is never made in
// the same few milliseconds as the scan before it.
void waitForTheFileClock()
{
    juce::Thread::sleep (20);
}

// As dpkg updates a file: the new build is written beside it, given the packaged file's time and
// renamed over the old one.
void renameOver (const juce::File& target, const juce::File& newBuild, juce::Time time = packagedTime)
{
    waitForTheFileClock();
    const auto incoming = target.getSiblingFile (target.getFileName() + ".dpkg-new");
    ASSERT_TRUE (newBuild.copyFileTo (incoming));
    ASSERT_TRUE (incoming.setLastModificationTime (time));
    ASSERT_TRUE (incoming.moveFileTo (target));
}

// As an installer or an editor that opens the old file and writes the new bytes into it: the same
// inode, and the bundle folder around it untouched.
void writeInPlace (const juce::File& target, const juce::MemoryBlock& bytes)
{
    waitForTheFileClock();
    std::ofstream out (target.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
    ASSERT_TRUE (out.good());
}

void overwriteInPlace (const juce::File& target, const juce::File& newBuild)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (newBuild.loadFileAsData (bytes));
    writeInPlace (target, bytes);
}

// A bundle's moduleinfo.json, where JUCE reads it first or in the older place it also reads.
juce::File moduleInfoOf (const juce::String& bundle, bool inResources = true)
{
    return juce::File (bundle).getChildFile (inResources ? "Contents/Resources/moduleinfo.json" : "Contents/moduleinfo.json");
}

// The plugin's version as its moduleinfo.json gives it, raised as a new release would.
void raiseVersionInPlace (const juce::File& moduleInfo)
{
    const auto text = moduleInfo.loadFileAsString();
    ASSERT_TRUE (text.contains ("1.2.3")) << text;
    const auto edited = text.replace ("1.2.3", "1.3.0").toStdString();
    writeInPlace (moduleInfo, juce::MemoryBlock (edited.data(), edited.size()));
}

juce::File updatedBuild (const juce::String& relativePath)
{
    return fixture ("updated/" + relativePath);
}

// The summary of a scan that loaded changed plugins again.
juce::StringArray summaryWithChanged (int newPlugins, int changed, int total, int failed)
{
    auto lines = scanSummary (newPlugins, total, failed);
    lines.insert (2, "Changed plugins scanned again: " + juce::String (changed));
    return lines;
}

juce::StringArray vstThenVst3 (const juce::StringArray& vstLines, const juce::StringArray& vst3Lines)
{
    return joined ({ { "Scanning for VST plugins..." }, vstLines, { "Scanning for VST3 plugins..." }, vst3Lines });
}

std::optional<juce::PluginDescription> cachedDescriptionOf (const juce::String& file)
{
    const auto cache = cacheOnDisk();

    if (const auto* description = cache.findFirst (file))
        return *description;

    return std::nullopt;
}

// Runs a command as a user would type it; its output is shown when it fails.
void runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (command)) << command.joinIntoString (" ");
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000)) << command.joinIntoString (" ");
    ASSERT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ") << ": " << output;
}

// A folder with every file and folder below it, links not followed.
juce::Array<juce::File> everythingIn (const juce::File& root)
{
    auto all = root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
    all.insert (0, root);
    return all;
}

juce::int64 statusChangeTime (const juce::File& file)
{
    struct stat info {};
    EXPECT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0) << file.getFullPathName();
    return (juce::int64) info.st_ctim.tv_sec * 1000 + info.st_ctim.tv_nsec / 1000000;
}

bool keepsBirthTimes (const juce::File& file)
{
    struct statx info {};
    return statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME) != 0;
}

// What a case works on: two plugin folders and the plugins it put there.
struct Layout
{
    juce::File a, b;
    juce::StringArray plugins;
    juce::StringArray paths() const { return { a.getFullPathName(), b.getFullPathName() }; }
};

// A VST2 plugin in the first folder and a VST3 one in the second.
void installOneOfEachFormat (Layout& l)
{
    l.plugins.add (installFixture ("vst2/ZQTestDescribe.so", l.a).getFullPathName());
    l.plugins.add (installFixture ("vst3/ZQTestDescribe3.vst3", l.b).getFullPathName());
}

struct ChangeCase
{
    const char* name;
    std::function<void (Layout&)> install;
    std::function<void (Layout&)> change;
    std::function<juce::StringArray (const Layout&)> secondScanLog;
    std::function<void (const Layout&)> check;
    /** The folders of the second scan, when not those of the first. */
    std::function<juce::StringArray (const Layout&)> secondPaths = {};
};

// The second scan of a case whose one VST3 plugin changed: it is loaded again.
juce::StringArray oneVst3ChangedLog (const Layout& l)
{
    return joined ({ { "Loaded plugin cache: 1 plugins" }, scanHeader (l.paths(), 1),
                     vstThenVst3 ({}, { "Changed since its last scan, scanning it again: " + l.plugins[0], "Scanned: " + l.plugins[0] }),
                     summaryWithChanged (0, 1, 1, 0) });
}

// The cache describes the VST3 plugin as its new build does.
void newVst3Build (const Layout& l)
{
    ASSERT_TRUE (cachedDescriptionOf (l.plugins[0]).has_value());
    EXPECT_EQ (cachedDescriptionOf (l.plugins[0])->version, "1.3.0");
}
} // namespace

class DiskChangeTest : public HostFolderTest
{
protected:
    Layout makeLayout() { return { folder ("a"), folder ("b"), {} }; }
};

TEST_F (DiskChangeTest, ASecondScanFollowsWhatChangedOnDisk)
{
    const std::vector<ChangeCase> cases = {
        { "a VST2 plugin renamed over by a newer build with an older time",
          [] (Layout& l) { l.plugins.add (installFixture ("vst2/ZQTestDescribe.so", l.a).getFullPathName()); },
          [] (Layout& l) { renameOver (l.plugins[0], updatedBuild ("vst2/ZQTestDescribe.so")); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 1 plugins" }, scanHeader (l.paths(), 1),
                               vstThenVst3 ({ "Changed since its last scan, scanning it again: " + l.plugins[0], "Scanned: " + l.plugins[0] }, {}),
                               summaryWithChanged (0, 1, 1, 0) });
          },
          [] (const Layout& l)
          {
              ASSERT_TRUE (cachedDescriptionOf (l.plugins[0]).has_value());
              EXPECT_EQ (cachedDescriptionOf (l.plugins[0])->version, "1.3.0.0");
              EXPECT_EQ (cachedDescriptionOf (l.plugins[0])->lastFileModTime, packagedTime);
          } },

        { "a VST3 bundle whose binary an installer overwrote in place",
          [] (Layout& l) { l.plugins.add (installFixture ("vst3/ZQTestDescribe3.vst3", l.a).getFullPathName()); },
          [] (Layout& l)
          {
              const auto bundleTime = juce::File (l.plugins[0]).getLastModificationTime();
              overwriteInPlace (binaryOf (l.plugins[0]), binaryOf (updatedBuild ("vst3/ZQTestDescribe3.vst3")));
              ASSERT_EQ (juce::File (l.plugins[0]).getLastModificationTime(), bundleTime) << "the format's own rule cannot see this";
          },
          oneVst3ChangedLog,
          newVst3Build },

        { "a VST3 bundle whose moduleinfo.json in Contents/Resources/ was edited",
          [] (Layout& l) { l.plugins.add (installFixture ("vst3/ZQTestFast3.vst3", l.a).getFullPathName()); },
          [] (Layout& l) { raiseVersionInPlace (moduleInfoOf (l.plugins[0])); },
          oneVst3ChangedLog,
          newVst3Build },

        { "a VST3 bundle whose moduleinfo.json in Contents/, where JUCE also reads it, was edited",
          [] (Layout& l)
          {
              l.plugins.add (installFixture ("vst3/ZQTestFast3.vst3", l.a).getFullPathName());
              ASSERT_TRUE (moduleInfoOf (l.plugins[0]).moveFileTo (moduleInfoOf (l.plugins[0], false)));
          },
          [] (Layout& l) { raiseVersionInPlace (moduleInfoOf (l.plugins[0], false)); },
          oneVst3ChangedLog,
          newVst3Build },

        { "a shell that gains plugins",
          [] (Layout& l) { l.plugins.add (installFixture ("vst2/ZQTestShell.so", l.a).getFullPathName()); },
          [] (Layout& l) { renameOver (l.plugins[0], updatedBuild ("vst2/ZQTestShell.so")); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 300 plugins" }, scanHeader (l.paths(), 300),
                               vstThenVst3 ({ "Changed since its last scan, scanning it again: " + l.plugins[0], "Scanned: " + l.plugins[0] }, {}),
                               summaryWithChanged (3, 1, 303, 0) });
          },
          [] (const Layout&)
          {
              EXPECT_EQ (cachedIdentifiers().size(), 303);
          } },

        { "a plugin deleted",
          installOneOfEachFormat,
          [] (Layout& l) { ASSERT_TRUE (juce::File (l.plugins[0]).deleteFile()); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader (l.paths(), 2),
                               vstThenVst3 ({ "Removed from cache, its file is gone: " + l.plugins[0] }, { "Skipped 1 already-known VST3 plugins" }),
                               scanSummary (0, 1, 0) });
          },
          [] (const Layout& l) { EXPECT_EQ (cachedIdentifiers(), juce::StringArray (l.plugins[1])); } },

        { "a search path that no longer exists",
          installOneOfEachFormat,
          [] (Layout& l) { ASSERT_TRUE (l.a.deleteRecursively()); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader (l.paths(), 2),
                               vstThenVst3 ({}, { "Skipped 1 already-known VST3 plugins" }), scanSummary (0, 2, 0) });
          },
          [] (const Layout& l) { EXPECT_EQ (cachedIdentifiers(), l.plugins); } },

        { "a deleted plugin outside this scan's search paths",
          installOneOfEachFormat,
          [] (Layout& l) { ASSERT_TRUE (juce::File (l.plugins[0]).deleteFile()); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader ({ l.b.getFullPathName() }, 2),
                               vstThenVst3 ({}, { "Skipped 1 already-known VST3 plugins" }), scanSummary (0, 2, 0) });
          },
          [] (const Layout& l) { EXPECT_EQ (cachedIdentifiers(), l.plugins); },
          [] (const Layout& l) { return juce::StringArray (l.b.getFullPathName()); } },

        { "an excluded plugin replaced by a working build",
          [] (Layout& l)
          {
              l.plugins.add (l.a.getChildFile ("Plugin.so").getFullPathName());
              ASSERT_TRUE (l.a.createDirectory() && fixture ("vst2/ZQTestCrash.so").copyFileTo (l.plugins[0]));
          },
          [] (Layout& l) { renameOver (l.plugins[0], fixture ("vst2/ZQTestDescribe.so")); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 0 plugins", "Loaded 1 excluded plugins" }, scanHeader (l.paths(), 0),
                               vstThenVst3 ({ "Changed since it was excluded, scanning it again: " + l.plugins[0], "Scanned: " + l.plugins[0] }, {}),
                               scanSummary (1, 1, 0) });
          },
          [] (const Layout& l)
          {
              EXPECT_EQ (cachedIdentifiers(), juce::StringArray (l.plugins[0]));
              EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        auto layout = makeLayout();
        ASSERT_TRUE (layout.a.createDirectory() && layout.b.createDirectory());
        c.install (layout);

        ScanRecorder first;
        first.run (layout.paths());
        c.change (layout);

        const auto paths = c.secondPaths ? c.secondPaths (layout) : layout.paths();
        ScanRecorder second;
        second.run (paths);

        EXPECT_EQ (second.lines, c.secondScanLog (layout));
        c.check (layout);
        EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    }
}

// A plugin still broken after a change costs one load per change: tried once, excluded again
// with a new record, and left alone by the scan after.
TEST_F (DiskChangeTest, AnExcludedPluginStillBrokenAfterAChangeIsTriedOnce)
{
    const auto plugin = folder ("a").getChildFile ("Plugin.so");
    ASSERT_TRUE (folder ("a").createDirectory() && fixture ("vst2/ZQTestCrash.so").copyFileTo (plugin));
    const juce::StringArray paths (folder ("a").getFullPathName());
    const auto path = plugin.getFullPathName();

    ScanRecorder().run (paths);
    const auto firstRecord = readBytes (HostDataFolder::excludeListFileName);
    renameOver (plugin, fixture ("vst2/ZQTestCrash.so"));

    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 0 plugins", "Loaded 1 excluded plugins" }, scanHeader (paths, 0),
                                       vstThenVst3 ({ "Changed since it was excluded, scanning it again: " + path,
                                                      "CRASHED: " + path + " - excluding", ownCrashCause (plugin),
                                                      "Added to exclude list: " + path,
                                                      "Restarted scanner after crash, continuing..." }, {}),
                                       scanSummary (0, 0, 1) }));

    const auto secondRecord = readBytes (HostDataFolder::excludeListFileName);
    EXPECT_NE (secondRecord, firstRecord);
    EXPECT_TRUE (juce::String (secondRecord).startsWith (ownCrashCause (plugin).replace ("  Cause: ", "# cause [crashed]: ") + "\n# excluded "))
        << secondRecord;
    EXPECT_TRUE (juce::String (secondRecord).endsWith (": crashed while loading (file time " + packagedTime.toISO8601 (true) + ")\n" + path + "\n"))
        << secondRecord;

    ScanRecorder third;
    third.run (paths);

    EXPECT_EQ (third.lines, joined ({ { "Loaded plugin cache: 0 plugins", "Loaded 1 excluded plugins" }, scanHeader (paths, 0),
                                      vstThenVst3 ({ "Excluded 1 plugins from VST scan" }, {}), scanSummary (0, 0, 0) }));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), secondRecord);
}

// A changed plugin that no longer loads loses its old description, and is excluded as a failure.
TEST_F (DiskChangeTest, AChangedPluginThatNoLongerLoadsLeavesTheCache)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder ("a"));
    const auto kept = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a")).getFullPathName();
    const juce::StringArray paths (folder ("a").getFullPathName());
    const auto path = plugin.getFullPathName();

    ScanRecorder().run (paths);
    renameOver (plugin, fixture ("vst2/ZQTestGarbage.so"));

    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader (paths, 2),
                                       vstThenVst3 ({ "Changed since its last scan, scanning it again: " + path,
                                                      "FAILED: " + path, garbageCause,
                                                      "Added to exclude list: " + path },
                                                    { "Skipped 1 already-known VST3 plugins" }),
                                       summaryWithChanged (0, 1, 1, 1) }));
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (kept));
}

// The loading marker of a scan that ended mid-load names a plugin that did not end the program:
// the helper loaded it. It is loaded first in its format, and kept when it loads.
TEST_F (DiskChangeTest, ALeftoverMarkersPluginIsLoadedFirstAndKeptWhenItLoads)
{
    const auto first = installFixture ("vst2/ZQTestDescribe.so", folder ("a"));
    const auto named = first.getSiblingFile ("A.so");
    ASSERT_TRUE (first.moveFileTo (named));
    const auto other = installFixture ("vst2/ZQTestSlow.so", folder ("a")).getFullPathName();
    const juce::StringArray paths (folder ("a").getFullPathName());
    writeBytes (HostDataFolder::loadingMarkerFileName, named.getFullPathName().toStdString());

    ScanRecorder scan;
    juce::StringArray trialsDuringTheScan;
    auto record = scan.scanner->onLog;
    scan.scanner->onLog = [&] (const juce::String& line)
    {
        if (line == "=== Starting plugin scan ===")
            trialsDuringTheScan.add (juce::String (readBytes (HostDataFolder::excludeListFileName)));

        record (line);
    };
    scan.run (paths);

    // Without the marker the last listed, ZQTestSlow.so, would come first.
    EXPECT_EQ (scan.lines, joined ({ { "Was loading when the last scan ended, scanning it first: " + named.getFullPathName() },
                                     scanHeader (paths, 0),
                                     vstThenVst3 ({ "Scanned: " + named.getFullPathName(), "Scanned: " + other }, {}),
                                     scanSummary (2, 2, 0) }));
    EXPECT_EQ (trialsDuringTheScan,
               juce::StringArray ("# trying again first, it was loading when the last scan ended: " + named.getFullPathName() + "\n"));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "") << "the trial is over";
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

TEST_F (DiskChangeTest, ALeftoverMarkersPluginThatCrashesIsExcludedAfterOneCrash)
{
    const auto crash = installFixture ("vst2/ZQTestCrash.so", folder ("a")).getFullPathName();
    const juce::StringArray paths (folder ("a").getFullPathName());
    writeBytes (HostDataFolder::loadingMarkerFileName, crash.toStdString());

    ScanRecorder scan;
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ { "Was loading when the last scan ended, scanning it first: " + crash },
                                     scanHeader (paths, 0),
                                     vstThenVst3 ({ "CRASHED: " + crash + " - excluding", ownCrashCause (juce::File (crash)),
                                                    "Added to exclude list: " + crash,
                                                    "Restarted scanner after crash, continuing..." }, {}),
                                     scanSummary (0, 0, 1) }));

    const auto list = ExcludeList::read (hostFile (HostDataFolder::excludeListFileName));
    ASSERT_EQ (list.getEntries().size(), 1u);
    EXPECT_EQ (list.getEntries()[0].path, crash);
    EXPECT_EQ (list.getEntries()[0].reason, ExcludeList::Reason::crashed);
    EXPECT_TRUE (list.getTrials().isEmpty());
}

// Without a helper a plugin loads in this process and may have ended it: the marker is believed.
TEST_F (DiskChangeTest, WithoutAHelperALeftoverMarkersPluginIsExcludedAsCrashed)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder ("a")).getFullPathName();
    const juce::StringArray paths (folder ("a").getFullPathName());
    writeBytes (HostDataFolder::loadingMarkerFileName, plugin.toStdString());
    const auto missing = folder ("nowhere").getChildFile ("ZQHostPluginScannerHelper");

    ScanRecorder scan (withHelper (missing));
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ { "Detected crashed plugin from previous session: " + plugin, "Added to exclude list: " + plugin },
                                     scanHeader (paths, 0),
                                     { "Plugin helper not available (" + missing.getFullPathName() + " is missing): loading plugins in this process" },
                                     vstThenVst3 ({ "Excluded 1 plugins from VST scan" }, {}),
                                     scanSummary (0, 0, 0) }));
    EXPECT_EQ (ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getEntries()[0].reason, ExcludeList::Reason::leftOver);
}

// What a user wrote into the list by hand stands: a comment, an entry without a record, and the
// removal of an entry the scanner had added.
TEST_F (DiskChangeTest, TheScannerNeverContradictsTheUsersEditsOfTheExcludeList)
{
    const auto byHand = installFixture ("vst2/ZQTestDescribe.so", folder ("a"));
    const auto crash = installFixture ("vst2/ZQTestCrash.so", folder ("a")).getFullPathName();
    installFixture ("vst3/ZQTestThrow3.vst3", folder ("a"));
    const juce::StringArray paths (folder ("a").getFullPathName());

    ScanRecorder().run ({ folder ("a").getFullPathName() });
    auto list = ExcludeList::read (hostFile (HostDataFolder::excludeListFileName));
    ASSERT_EQ (list.getEntries().size(), 2u);

    // The user forgives the crash, comments and excludes a plugin of their own choosing.
    list.removeIf ([&] (const ExcludeList::Entry& e) { return e.path == crash; });
    const auto edited = "# my own note\n" + list.toText() + "\n" + byHand.getFullPathName() + "\n";
    writeBytes (HostDataFolder::excludeListFileName, edited.toStdString());

    // Even changed, a plugin excluded by hand stays excluded.
    renameOver (byHand, fixture ("vst2/ZQTestDescribe.so"));
    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 1 plugins", "Loaded 2 excluded plugins", "Removed 1 excluded plugins from cache" },
                                       scanHeader (paths, 0),
                                       vstThenVst3 ({ "Excluded 1 plugins from VST scan", "CRASHED: " + crash + " - excluding",
                                                      ownCrashCause (juce::File (crash)), "Added to exclude list: " + crash, "Restarted scanner after crash, continuing..." },
                                                    { "Excluded 1 plugins from VST3 scan" }),
                                       scanSummary (0, 0, 1) }));

    const auto after = juce::String (readBytes (HostDataFolder::excludeListFileName));
    EXPECT_TRUE (after.startsWith (edited)) << after;
    EXPECT_EQ (ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getEntries().size(), 3u);
}

//==============================================================================
// What changes a file's metadata and not the plugin: every file's status-change time moves, no
// plugin is loaded again, known or excluded, and the host data folder is left as it was.
namespace
{
struct MetadataChange
{
    const char* name;
    /** Changes the metadata of everything in the folders; returns why it cannot here, or nothing. */
    std::function<juce::String (const juce::File& home, const juce::Array<juce::File>& folders)> apply;
};

void PrintTo (const MetadataChange& c, std::ostream* os) { *os << c.name; }

juce::StringArray pathsOf (const juce::Array<juce::File>& folders)
{
    juce::StringArray paths;

    for (const auto& f : folders)
        paths.add (f.getFullPathName());

    return paths;
}

// The command run over every folder, recursively.
void runOverFolders (juce::StringArray command, const juce::Array<juce::File>& folders)
{
    command.addArray (pathsOf (folders));
    runCommand (command);
}
} // namespace

class MetadataChanges : public DiskChangeTest,
                        public ::testing::WithParamInterface<MetadataChange>
{
};

TEST_P (MetadataChanges, LoadNoPluginAgain)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::Array<juce::File> folders { folder ("a"), folder ("b") };
    const juce::StringArray plugins { installFixture ("vst2/ZQTestDescribe.so", folders[0]).getFullPathName(),
                                      installFixture ("vst2/ZQTestCrash.so", folders[0]).getFullPathName(),
                                      installFixture ("vst3/ZQTestDescribe3.vst3", folders[1]).getFullPathName(),
                                      installFixture ("vst3/ZQTestFast3.vst3", folders[1]).getFullPathName(),
                                      installFixture ("vst3/ZQTestCrash3.vst3", folders[1]).getFullPathName() };
    const auto paths = pathsOf (folders);

    ScanRecorder().run (paths);
    ASSERT_EQ (exclusions(), juce::StringArray (plugins[1] + " (crashed while loading)", plugins[4] + " (crashed while loading)"));
    const auto before = snapshotHostFolder();
    const auto firstScanEnded = juce::Time::currentTimeMillis();

    waitForTheFileClock();
    const auto cannot = GetParam().apply (home, folders);

    if (cannot.isNotEmpty())
        GTEST_SKIP() << cannot;

    for (const auto& file : { binaryOf (plugins[0]), binaryOf (plugins[1]), binaryOf (plugins[2]), binaryOf (plugins[4]), moduleInfoOf (plugins[3]) })
        ASSERT_GT (statusChangeTime (file), firstScanEnded) << file.getFullPathName() << ": the change must reach every plugin";

    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 3 plugins", "Loaded 2 excluded plugins" }, scanHeader (paths, 3),
                                       vstThenVst3 ({ "Excluded 1 plugins from VST scan", "Skipped 1 already-known VST plugins" },
                                                    { "Excluded 1 plugins from VST3 scan", "Skipped 2 already-known VST3 plugins" }),
                                       scanSummary (0, 3, 0) }));
    EXPECT_EQ (snapshotHostFolder(), before);
}

INSTANTIATE_TEST_SUITE_P (Changes, MetadataChanges, ::testing::Values (
    // As rsnapshot and Back In Time back up a home folder: every file gains a link.
    MetadataChange { "HardLinkBackupElsewhere",
                     [] (const juce::File& home, const juce::Array<juce::File>& folders)
                     {
                         const auto backup = home.getChildFile ("backup");
                         EXPECT_TRUE (backup.createDirectory());

                         for (const auto& f : folders)
                             runCommand ({ "cp", "-al", f.getFullPathName(), backup.getChildFile (f.getFileName()).getFullPathName() });

                         return juce::String();
                     } },
    MetadataChange { "ChmodRecursive",
                     [] (const juce::File&, const juce::Array<juce::File>& folders)
                     {
                         runOverFolders ({ "chmod", "-R", "g+w" }, folders);
                         return juce::String();
                     } },
    MetadataChange { "ChownRecursive",
                     [] (const juce::File&, const juce::Array<juce::File>& folders)
                     {
                         if (geteuid() != 0)
                             return juce::String ("only root can give files to another user");

                         runOverFolders ({ "chown", "-R", "65534:65534" }, folders);
                         return juce::String();
                     } },
    MetadataChange { "ExtendedAttribute",
                     [] (const juce::File&, const juce::Array<juce::File>& folders)
                     {
                         for (const auto& f : folders)
                         {
                             for (const auto& file : everythingIn (f))
                             {
                                 if (setxattr (file.getFullPathName().toRawUTF8(), "user.zq.backup", "1", 1, 0) == 0)
                                     continue;

                                 if (errno == ENOTSUP)
                                     return juce::String ("the file system holds no extended attributes");

                                 ADD_FAILURE() << file.getFullPathName() << ": " << strerror (errno);
                             }
                         }

                         return juce::String();
                     } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Only the birth time tells a new build renamed over the old one when it keeps the old one's
// modification time: known or excluded, the plugin is loaded again.
TEST_F (DiskChangeTest, ARenameOverThatKeepsTheOldTimeIsSeenByTheBirthTime)
{
    const auto a = folder ("a");
    ASSERT_TRUE (a.createDirectory());

    if (! keepsBirthTimes (a))
        GTEST_SKIP() << "this file system keeps no birth times: the rule falls back to modification times, which this change keeps";

    const auto known = installFixture ("vst2/ZQTestDescribe.so", a);
    const auto excluded = a.getChildFile ("Plugin.so");
    ASSERT_TRUE (fixture ("vst2/ZQTestCrash.so").copyFileTo (excluded));
    const juce::StringArray paths (a.getFullPathName());

    ScanRecorder().run (paths);
    ASSERT_EQ (exclusions(), juce::StringArray (excluded.getFullPathName() + " (crashed while loading)"));
    const auto knownTime = known.getLastModificationTime();

    renameOver (known, updatedBuild ("vst2/ZQTestDescribe.so"), knownTime);
    renameOver (excluded, fixture ("vst2/ZQTestDescribe.so"), excluded.getLastModificationTime());

    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 1 plugins", "Loaded 1 excluded plugins" }, scanHeader (paths, 1),
                                       vstThenVst3 ({ "Changed since it was excluded, scanning it again: " + excluded.getFullPathName(),
                                                      "Changed since its last scan, scanning it again: " + known.getFullPathName(),
                                                      "Scanned: " + known.getFullPathName(), "Scanned: " + excluded.getFullPathName() },
                                                    {}),
                                       summaryWithChanged (1, 1, 2, 0) }));
    ASSERT_TRUE (cachedDescriptionOf (known.getFullPathName()).has_value());
    EXPECT_EQ (cachedDescriptionOf (known.getFullPathName())->version, "1.3.0.0");
    EXPECT_EQ (cachedDescriptionOf (known.getFullPathName())->lastFileModTime, knownTime);
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "");
}

// A bundle's binary or moduleinfo.json dated ahead of the clock, as a zip made in another time zone
// leaves it, was not changed after the scan, however long the clock takes to pass it.
TEST_F (DiskChangeTest, AFileDatedAheadOfTheClockIsNoChange)
{
    const auto tomorrow = juce::Time::getCurrentTime() + juce::RelativeTime::days (1);
    const auto binaryAhead = installFixture ("vst3/ZQTestDescribe3.vst3", folder ("a"));
    const auto moduleInfoAhead = installFixture ("vst3/ZQTestFast3.vst3", folder ("a"));
    ASSERT_TRUE (binaryOf (binaryAhead).setLastModificationTime (tomorrow));
    ASSERT_TRUE (moduleInfoOf (moduleInfoAhead.getFullPathName()).setLastModificationTime (tomorrow));
    const juce::StringArray paths (folder ("a").getFullPathName());

    ScanRecorder().run (paths);
    ASSERT_EQ (cachedIdentifiers(), juce::StringArray (moduleInfoAhead.getFullPathName(), binaryAhead.getFullPathName()));
    const auto before = snapshotHostFolder();

    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader (paths, 2),
                                       vstThenVst3 ({}, { "Skipped 2 already-known VST3 plugins" }), scanSummary (0, 2, 0) }));
    EXPECT_EQ (snapshotHostFolder(), before);
}

//==============================================================================
// A known plugin the listing could not reach stays in the cache, with a line of its own; only one
// whose own entry is missing from a folder that is there leaves it.
namespace
{
struct UnreachableCase
{
    const char* name;
    /** Puts a shell and a bundle where the case wants them, and returns them as listed. */
    std::function<juce::StringArray (const juce::File& home, const juce::File& a)> install;
    std::function<void (const juce::File& home, const juce::File& a)> change;
    /** Whether the plugins are gone, rather than out of reach. */
    bool gone = false;
    /** Whether the second scan runs as a user other than root, whom no permission stops. */
    bool unprivileged = false;
};

juce::StringArray installShellAndBundle (const juce::File& folder)
{
    return { installFixture ("vst2/ZQTestShell.so", folder).getFullPathName(),
             installFixture ("vst3/ZQTestDescribe3.vst3", folder).getFullPathName() };
}

void makeLink (const juce::File& link, const juce::String& target)
{
    ASSERT_EQ (symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

// As a drive that is unplugged: what lay on it is not there, and nothing else changed.
void unmount (const juce::File& drive)
{
    ASSERT_TRUE (drive.moveFileTo (drive.getSiblingFile ("unmounted")));
}

// The host data folder made the unprivileged user's, so that a scan as that user can write it.
void giveTheHostFolderToNobody()
{
    for (const auto& file : everythingIn (HostDataFolder::getZQHostDirectory()))
        ASSERT_EQ (lchown (file.getFullPathName().toRawUTF8(), 65534, 65534), 0) << file.getFullPathName();
}
} // namespace

TEST_F (DiskChangeTest, APluginOutOfReachIsKeptAndOnlyOneThatIsGoneIsRemoved)
{
    const UnreachableCase cases[] = {
        { "a sub-folder the scanning user cannot read",
          [] (const juce::File&, const juce::File& a) { return installShellAndBundle (a.getChildFile ("sub")); },
          [] (const juce::File&, const juce::File& a) { ASSERT_EQ (chmod (a.getChildFile ("sub").getFullPathName().toRawUTF8(), 0), 0); },
          false, true },

        { "a link to a folder on a drive that is not mounted",
          [] (const juce::File& home, const juce::File& a)
          {
              installShellAndBundle (home.getChildFile ("drive"));
              makeLink (a.getChildFile ("drive"), "../drive");
              return juce::StringArray (a.getFullPathName() + "/drive/ZQTestShell.so", a.getFullPathName() + "/drive/ZQTestDescribe3.vst3");
          },
          [] (const juce::File& home, const juce::File&) { unmount (home.getChildFile ("drive")); } },

        { "plugins that are links to a drive that is not mounted",
          [] (const juce::File& home, const juce::File& a)
          {
              installShellAndBundle (home.getChildFile ("drive"));
              makeLink (a.getChildFile ("ZQTestShell.so"), "../drive/ZQTestShell.so");
              makeLink (a.getChildFile ("ZQTestDescribe3.vst3"), "../drive/ZQTestDescribe3.vst3");
              return juce::StringArray (a.getChildFile ("ZQTestShell.so").getFullPathName(), a.getChildFile ("ZQTestDescribe3.vst3").getFullPathName());
          },
          [] (const juce::File& home, const juce::File&) { unmount (home.getChildFile ("drive")); } },

        { "a link loop where a folder was",
          [] (const juce::File&, const juce::File& a) { return installShellAndBundle (a.getChildFile ("sub")); },
          [] (const juce::File& home, const juce::File& a)
          {
              ASSERT_TRUE (a.getChildFile ("sub").moveFileTo (home.getChildFile ("elsewhere")));
              makeLink (a.getChildFile ("sub"), "loop");
              makeLink (a.getChildFile ("loop"), "sub");
          } },

        { "a sub-folder deleted whole",
          [] (const juce::File&, const juce::File& a) { return installShellAndBundle (a.getChildFile ("sub")); },
          [] (const juce::File&, const juce::File& a) { ASSERT_TRUE (a.getChildFile ("sub").deleteRecursively()); },
          true },
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        const auto a = folder ("a");
        const auto reachable = installFixture ("vst2/ZQTestDescribe.so", a).getFullPathName();
        const auto missing = c.install (home, a);
        const juce::StringArray paths (a.getFullPathName());

        ScanRecorder().run (paths);
        ASSERT_EQ (cachedIdentifiers().size(), 302);
        const auto before = snapshotHostFolder();
        c.change (home, a);

        const auto line = juce::String (c.gone ? "Removed from cache, its file is gone: " : "Kept in cache, its file could not be reached: ");
        ScanRecorder second;
        {
            std::optional<ScopedUnprivilegedUser> nobody;

            if (c.unprivileged && geteuid() == 0)
            {
                giveTheHostFolderToNobody();
                nobody.emplace();
            }

            second.run (paths);
        }

        EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 302 plugins" }, scanHeader (paths, 302),
                                           vstThenVst3 ({ "Skipped 1 already-known VST plugins", line + missing[0] }, { line + missing[1] }),
                                           scanSummary (0, c.gone ? 1 : 302, 0) }));

        if (c.gone)
            EXPECT_EQ (cachedIdentifiers(), juce::StringArray (reachable));
        else
            EXPECT_EQ (snapshotHostFolder(), before);

        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");

        // So that the next case can empty HOME; a case without the folder has nothing to undo.
        chmod (a.getChildFile ("sub").getFullPathName().toRawUTF8(), 0755);
    }
}
