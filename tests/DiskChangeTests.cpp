// A second scan after the plugin folders changed: updated plugins are loaded again, deleted ones
// leave the cache, changed exclusions are tried once more, and a plugin named in a leftover
// loading marker is tried first. Each case builds its folder, scans, changes it as an installer
// or a user would, and asserts the whole log of the next scan.

#include "ScanTestHelpers.h"

#include <fstream>
#include <functional>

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
void renameOver (const juce::File& target, const juce::File& newBuild)
{
    waitForTheFileClock();
    const auto incoming = target.getSiblingFile (target.getFileName() + ".dpkg-new");
    ASSERT_TRUE (newBuild.copyFileTo (incoming));
    ASSERT_TRUE (incoming.setLastModificationTime (packagedTime));
    ASSERT_TRUE (incoming.moveFileTo (target));
}

// As an installer that opens the old file and writes the new one into it: the same inode, and
// the bundle folder around it untouched.
void overwriteInPlace (const juce::File& target, const juce::File& newBuild)
{
    waitForTheFileClock();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (newBuild.loadFileAsData (bytes));
    std::ofstream out (target.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
    ASSERT_TRUE (out.good());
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

const juce::PluginDescription* cachedDescriptionOf (PluginScanner& scanner, const juce::String& file)
{
    return Access::cache (scanner).findFirst (file);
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
    std::function<void (const Layout&, PluginScanner&)> check;
    /** The folders of the second scan, when not those of the first. */
    std::function<juce::StringArray (const Layout&)> secondPaths = {};
};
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
          [] (const Layout& l, PluginScanner& scanner)
          {
              ASSERT_NE (cachedDescriptionOf (scanner, l.plugins[0]), nullptr);
              EXPECT_EQ (cachedDescriptionOf (scanner, l.plugins[0])->version, "1.3.0.0");
              EXPECT_EQ (cachedDescriptionOf (scanner, l.plugins[0])->lastFileModTime, packagedTime);
          } },

        { "a VST3 bundle whose binary an installer overwrote in place",
          [] (Layout& l) { l.plugins.add (installFixture ("vst3/ZQTestDescribe3.vst3", l.a).getFullPathName()); },
          [] (Layout& l)
          {
              const auto bundleTime = juce::File (l.plugins[0]).getLastModificationTime();
              overwriteInPlace (binaryOf (l.plugins[0]), binaryOf (updatedBuild ("vst3/ZQTestDescribe3.vst3")));
              ASSERT_EQ (juce::File (l.plugins[0]).getLastModificationTime(), bundleTime) << "the format's own rule cannot see this";
          },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 1 plugins" }, scanHeader (l.paths(), 1),
                               vstThenVst3 ({}, { "Changed since its last scan, scanning it again: " + l.plugins[0], "Scanned: " + l.plugins[0] }),
                               summaryWithChanged (0, 1, 1, 0) });
          },
          [] (const Layout& l, PluginScanner& scanner)
          {
              ASSERT_NE (cachedDescriptionOf (scanner, l.plugins[0]), nullptr);
              EXPECT_EQ (cachedDescriptionOf (scanner, l.plugins[0])->version, "1.3.0");
          } },

        { "a shell that gains plugins",
          [] (Layout& l) { l.plugins.add (installFixture ("vst2/ZQTestShell.so", l.a).getFullPathName()); },
          [] (Layout& l) { renameOver (l.plugins[0], updatedBuild ("vst2/ZQTestShell.so")); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 300 plugins" }, scanHeader (l.paths(), 300),
                               vstThenVst3 ({ "Changed since its last scan, scanning it again: " + l.plugins[0], "Scanned: " + l.plugins[0] }, {}),
                               summaryWithChanged (3, 1, 303, 0) });
          },
          [] (const Layout&, PluginScanner&)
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
          [] (const Layout& l, PluginScanner&) { EXPECT_EQ (cachedIdentifiers(), juce::StringArray (l.plugins[1])); } },

        { "a search path that no longer exists",
          installOneOfEachFormat,
          [] (Layout& l) { ASSERT_TRUE (l.a.deleteRecursively()); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader (l.paths(), 2),
                               vstThenVst3 ({}, { "Skipped 1 already-known VST3 plugins" }), scanSummary (0, 2, 0) });
          },
          [] (const Layout& l, PluginScanner&) { EXPECT_EQ (cachedIdentifiers(), l.plugins); } },

        { "a deleted plugin outside this scan's search paths",
          installOneOfEachFormat,
          [] (Layout& l) { ASSERT_TRUE (juce::File (l.plugins[0]).deleteFile()); },
          [] (const Layout& l)
          {
              return joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader ({ l.b.getFullPathName() }, 2),
                               vstThenVst3 ({}, { "Skipped 1 already-known VST3 plugins" }), scanSummary (0, 2, 0) });
          },
          [] (const Layout& l, PluginScanner&) { EXPECT_EQ (cachedIdentifiers(), l.plugins); },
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
          [] (const Layout& l, PluginScanner&)
          {
              EXPECT_EQ (cachedIdentifiers(), juce::StringArray (l.plugins[0]));
              EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), "");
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
        c.check (layout, *second.scanner);
        EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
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
    const auto firstRecord = readBytes (PluginScanner::excludeListFileName);
    renameOver (plugin, fixture ("vst2/ZQTestCrash.so"));

    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 0 plugins", "Loaded 1 excluded plugins" }, scanHeader (paths, 0),
                                       vstThenVst3 ({ "Changed since it was excluded, scanning it again: " + path,
                                                      "CRASHED: " + path + " - excluding", "Added to exclude list: " + path,
                                                      "Restarted scanner after crash, continuing..." }, {}),
                                       scanSummary (0, 0, 1) }));

    const auto secondRecord = readBytes (PluginScanner::excludeListFileName);
    EXPECT_NE (secondRecord, firstRecord);
    EXPECT_TRUE (juce::String (secondRecord).startsWith ("# excluded ")) << secondRecord;
    EXPECT_TRUE (juce::String (secondRecord).endsWith (": crashed while loading (file time " + packagedTime.toISO8601 (true) + ")\n" + path + "\n"))
        << secondRecord;

    ScanRecorder third;
    third.run (paths);

    EXPECT_EQ (third.lines, joined ({ { "Loaded plugin cache: 0 plugins", "Loaded 1 excluded plugins" }, scanHeader (paths, 0),
                                      vstThenVst3 ({ "Excluded 1 plugins from VST scan" }, {}), scanSummary (0, 0, 0) }));
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), secondRecord);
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
                                                      "Skipped (already known): " + path, "FAILED: " + path,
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
    writeBytes (PluginScanner::loadingMarkerFileName, named.getFullPathName().toStdString());

    ScanRecorder scan;
    juce::StringArray trialsDuringTheScan;
    auto record = scan.scanner->onLog;
    scan.scanner->onLog = [&] (const juce::String& line)
    {
        if (line == "=== Starting plugin scan ===")
            trialsDuringTheScan.add (juce::String (readBytes (PluginScanner::excludeListFileName)));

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
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), "") << "the trial is over";
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
}

TEST_F (DiskChangeTest, ALeftoverMarkersPluginThatCrashesIsExcludedAfterOneCrash)
{
    const auto crash = installFixture ("vst2/ZQTestCrash.so", folder ("a")).getFullPathName();
    const juce::StringArray paths (folder ("a").getFullPathName());
    writeBytes (PluginScanner::loadingMarkerFileName, crash.toStdString());

    ScanRecorder scan;
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ { "Was loading when the last scan ended, scanning it first: " + crash },
                                     scanHeader (paths, 0),
                                     vstThenVst3 ({ "CRASHED: " + crash + " - excluding", "Added to exclude list: " + crash,
                                                    "Restarted scanner after crash, continuing..." }, {}),
                                     scanSummary (0, 0, 1) }));

    const auto list = ExcludeList::read (hostFile (PluginScanner::excludeListFileName));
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
    writeBytes (PluginScanner::loadingMarkerFileName, plugin.toStdString());
    const auto missing = folder ("nowhere").getChildFile ("ZQHostPluginScannerHelper");

    ScanRecorder scan;
    Access::useHelper (*scan.scanner, missing);
    scan.run (paths);

    EXPECT_EQ (scan.lines, joined ({ { "Detected crashed plugin from previous session: " + plugin, "Added to exclude list: " + plugin },
                                     scanHeader (paths, 0),
                                     { "Plugin helper not available (" + missing.getFullPathName() + " is missing): loading plugins in this process" },
                                     vstThenVst3 ({ "Excluded 1 plugins from VST scan" }, {}),
                                     scanSummary (0, 0, 0) }));
    EXPECT_EQ (ExcludeList::read (hostFile (PluginScanner::excludeListFileName)).getEntries()[0].reason, ExcludeList::Reason::leftOver);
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
    auto list = ExcludeList::read (hostFile (PluginScanner::excludeListFileName));
    ASSERT_EQ (list.getEntries().size(), 2u);

    // The user forgives the crash, comments and excludes a plugin of their own choosing.
    list.removeIf ([&] (const ExcludeList::Entry& e) { return e.path == crash; });
    const auto edited = "# my own note\n" + list.toText() + "\n" + byHand.getFullPathName() + "\n";
    writeBytes (PluginScanner::excludeListFileName, edited.toStdString());

    // Even changed, a plugin excluded by hand stays excluded.
    renameOver (byHand, fixture ("vst2/ZQTestDescribe.so"));
    ScanRecorder second;
    second.run (paths);

    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 1 plugins", "Loaded 2 excluded plugins", "Removed 1 excluded plugins from cache" },
                                       scanHeader (paths, 0),
                                       vstThenVst3 ({ "Excluded 1 plugins from VST scan", "CRASHED: " + crash + " - excluding",
                                                      "Added to exclude list: " + crash, "Restarted scanner after crash, continuing..." },
                                                    { "Excluded 1 plugins from VST3 scan" }),
                                       scanSummary (0, 0, 1) }));

    const auto after = juce::String (readBytes (PluginScanner::excludeListFileName));
    EXPECT_TRUE (after.startsWith (edited)) << after;
    EXPECT_EQ (ExcludeList::read (hostFile (PluginScanner::excludeListFileName)).getEntries().size(), 3u);
}
