// Whom a scan blames: a crash is held against the plugin whose code crashed, a helper ended from
// outside against nobody, and a plugin never fails for how it spells its names. Each case is the
// command-line scanner run over a small set of fixtures, its whole log, exclude list and status.

#include "CommandRun.h"

#include <csignal>
#include <map>

namespace
{
enum class Action
{
    none,
    terminateHelper // SIGTERM to the helper alone, while it loads the first plugin
};

struct BlameCase
{
    const char* name;
    /** Fixture and the name it is installed under ("" keeps its own); loaded in the reverse order
        of these names.
    */
    std::vector<std::pair<const char*, const char*>> fixtures;
    Action action;
    /** The log between the scan's header and its summary; "~/" stands for the plugins' folder. */
    std::vector<const char*> lines;
    int newPlugins, cached, failed;
    /** "~/name (reason)" */
    std::vector<const char*> excluded;
    /** Copies of ZQTestResident.so, which stay loaded, named to load first in the same helper;
        their "Scanned: " lines follow the first line.
    */
    int residents = 0;
};

// The name of resident copy `index`, which sorts after every other fixture's.
juce::String residentName (int index)
{
    return "ZQTestResident" + juce::String (index).paddedLeft ('0', 3) + ".so";
}

juce::String inFolder (const juce::String& text, const juce::File& plugins)
{
    return text.replace ("~/", plugins.getFullPathName() + "/");
}

class BlameTest : public HostFolderTest, public ::testing::WithParamInterface<BlameCase>
{
};

// The guilty plugin's thread crashes 500 ms after its load began, which is after that load
// returned, even in a sanitizer build, and while the victim loads for 1.5 s.
const std::vector<std::pair<const char*, const char*>> lateCrashAndVictim { { "vst2/ZQTestLateCrash.so", "" },
                                                                            { "vst2/ZQTestSlow.so", "ZQTestAVictim.so" } };
const std::vector<const char*> lateCrashLines { "Scanning for VST plugins...",
                                                "FAILED: ~/ZQTestLateCrash.so",
                                                noPluginCause,
                                                "Added to exclude list: ~/ZQTestLateCrash.so",
                                                "CRASHED after its load returned: ~/ZQTestLateCrash.so - excluding",
                                                lateCrashCause,
                                                "Was loading when another plugin crashed, scanning it again: ~/ZQTestAVictim.so",
                                                "Restarted scanner after crash, continuing...",
                                                "Scanned: ~/ZQTestAVictim.so",
                                                "Scanning for VST3 plugins..." };

const BlameCase blameCases[] = {
    { "ThreadLeftByAPluginThatWasUnloaded", lateCrashAndVictim, Action::none, lateCrashLines, 1, 1, 1,
      { "~/ZQTestLateCrash.so (crashed after its load returned)" } },

    // The same after 200 plugins that stay loaded in that helper: the guard's record is long, and
    // holds libraries loaded at addresses close to the guilty one's.
    { "ThreadLeftByAPluginThatWasUnloadedAfterManyThatStayLoaded", lateCrashAndVictim, Action::none, lateCrashLines,
      201, 201, 1, { "~/ZQTestLateCrash.so (crashed after its load returned)" }, 200 },

    { "ThreadThatAbortsFromAPluginStillLoaded",
      { { "vst2/ZQTestLateAbort.so", "" }, { "vst2/ZQTestSlow.so", "ZQTestAVictim.so" } },
      Action::none,
      { "Scanning for VST plugins...",
        "Scanned: ~/ZQTestLateAbort.so",
        "CRASHED after its load returned: ~/ZQTestLateAbort.so - excluding",
        lateAbortCause,
        "Added to exclude list: ~/ZQTestLateAbort.so",
        "Removed 1 excluded plugins from cache",
        "Was loading when another plugin crashed, scanning it again: ~/ZQTestAVictim.so",
        "Restarted scanner after crash, continuing...",
        "Scanned: ~/ZQTestAVictim.so",
        "Scanning for VST3 plugins..." },
      1, 1, 1,
      { "~/ZQTestLateAbort.so (crashed after its load returned)" } },

    { "HelperTerminatedFromOutside",
      { { "vst2/ZQTestSlow.so", "" }, { "vst2/ZQTestDescribe.so", "" } },
      Action::terminateHelper,
      { "Scanning for VST plugins...",
        "Plugin helper ended from outside (Terminated) while loading: ~/ZQTestSlow.so",
        "Scanned: ~/ZQTestSlow.so",
        "Scanned: ~/ZQTestDescribe.so",
        "Scanning for VST3 plugins..." },
      2, 2, 0,
      {} },

    { "NamesThatAreNotUtf8",
      { { "vst3/ZQTestLatin1Vendor3.vst3", "" }, { "vst3/ZQTestCutName3.vst3", "" } },
      Action::none,
      { "Scanning for VST plugins...",
        "Scanning for VST3 plugins...",
        "Scanned: ~/ZQTestLatin1Vendor3.vst3",
        "Scanned: ~/ZQTestCutName3.vst3" },
      2, 2, 0,
      {} },

    // A plugin that crashes its own load is still excluded at once.
    { "CrashWhileLoading",
      { { "vst2/ZQTestCrash.so", "" }, { "vst2/ZQTestDescribe.so", "" } },
      Action::none,
      { "Scanning for VST plugins...",
        "Scanned: ~/ZQTestDescribe.so",
        "CRASHED: ~/ZQTestCrash.so - excluding",
        "  Cause: crashed (SIGSEGV, Segmentation fault) in its own code (ZQTestCrash.so)",
        "Added to exclude list: ~/ZQTestCrash.so",
        "Restarted scanner after crash, continuing...",
        "Scanning for VST3 plugins..." },
      1, 1, 1,
      { "~/ZQTestCrash.so (crashed while loading)" } },
};
} // namespace

TEST_P (BlameTest, OnlyTheGuiltyPluginIsExcluded)
{
    const auto& test = GetParam();
    const auto plugins = folder ("plugins");

    const auto install = [&plugins] (const char* source, const juce::String& name)
    {
        const auto installed = installFixture (source, plugins);
        return name.isEmpty() || installed.moveFileTo (plugins.getChildFile (name));
    };

    for (const auto& [source, name] : test.fixtures)
        ASSERT_TRUE (install (source, name)) << name;

    for (int i = 0; i < test.residents; ++i)
        ASSERT_TRUE (install ("vst2/ZQTestResident.so", residentName (i)));

    // One load at a time: the victim loads in the helper that the guilty plugin left its thread
    // in, and the one helper is the one signalled.
    CommandRun run ({ "--jobs", "1", plugins.getFullPathName() });

    if (test.action == Action::terminateHelper)
    {
        // Well into the load of the first plugin, which takes 1.5 s.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! lastLoadingMarkerEntry().isEmpty()
                                                       && ! runningHelpers (run.getPid()).empty(); }));
        juce::Thread::sleep (500);

        for (const auto helper : runningHelpers (run.getPid()))
            ::kill (helper, SIGTERM);
    }

    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();

    juce::StringArray middle;

    for (const auto* line : test.lines)
        middle.add (inFolder (line, plugins));

    // After the first line, in the reverse order of their names, as they load.
    for (int i = 0; i < test.residents; ++i)
        middle.insert (1, "Scanned: " + plugins.getChildFile (residentName (i)).getFullPathName());

    EXPECT_EQ (run.logLines(), joined ({ scanHeader (juce::StringArray (plugins.getFullPathName()), 0), middle,
                                        scanSummary (test.newPlugins, test.cached, test.failed) }));

    juce::StringArray excluded;

    for (const auto* entry : test.excluded)
        excluded.add (inFolder (entry, plugins));

    EXPECT_EQ (exclusions(), excluded);
    EXPECT_EQ (cachedIdentifiers().size(), test.cached);
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

INSTANTIATE_TEST_SUITE_P (Cases, BlameTest, ::testing::ValuesIn (blameCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// `pkill -f zq-host-plugin-scan` signals the program and its helper together: the program stops
// as at Ctrl-C, and the helper's end is nobody's fault.
TEST_F (HostFolderTest, TerminatingTheProgramAndItsHelperTogetherExcludesNothing)
{
    const auto plugins = folder ("plugins");
    const auto hang = installFixture ("vst2/ZQTestHang.so", plugins);
    installFixture ("vst2/ZQTestDescribe.so", plugins);

    CommandRun run ({ plugins.getFullPathName() });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == hang.getFullPathName()
                                                   && ! runningHelpers (run.getPid()).empty(); }));

    for (const auto helper : runningHelpers (run.getPid()))
        ::kill (helper, SIGTERM);

    ::kill (run.getPid(), SIGTERM);

    EXPECT_EQ (run.waitForExit (10000), 128 + SIGTERM);
    const auto log = run.logLines().joinIntoString ("\n");
    // The plugin that loads beside the hang may have been found before the stop, and is kept.
    EXPECT_TRUE (log.endsWith ("Scan stopped by user. Found " + juce::String (cachedIdentifiers().size()) + " new plugins.")) << log;
    EXPECT_FALSE (log.contains ("CRASHED")) << log;
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return runningHelpers (run.getPid()).empty(); }, 2000));
}

// The cache a scan through the helper writes of plugins whose names are not UTF-8 is the one a
// scan in this process writes: the helper carries the names as the bytes JUCE holds.
TEST_F (HostFolderTest, NamesThatAreNotUtf8AreCachedAsAScanInThisProcessCachesThem)
{
    const auto plugins = folder ("plugins");
    installFixture ("vst3/ZQTestLatin1Vendor3.vst3", plugins);
    installFixture ("vst3/ZQTestCutName3.vst3", plugins);

    const auto cacheWithoutScanTimes = []
    {
        auto xml = juce::XmlDocument::parse (HostDataFolder::getZQHostDirectory().getChildFile (HostDataFolder::pluginCacheFileName));
        EXPECT_NE (xml, nullptr);

        if (xml == nullptr)
            return juce::String();

        for (auto* plugin : xml->getChildIterator())
            plugin->removeAttribute ("infoUpdateTime");

        return xml->toString();
    };

    {
        ScanRecorder throughHelper;
        throughHelper.run (juce::StringArray (plugins.getFullPathName()));
    }

    const auto helperCache = cacheWithoutScanTimes();
    ASSERT_TRUE (HostDataFolder::getZQHostDirectory().deleteRecursively());

    ScanRecorder inProcess (withHelper (folder ("no-helper-here")));
    inProcess.run (juce::StringArray (plugins.getFullPathName()));
    ASSERT_TRUE (inProcess.lines.joinIntoString ("\n").contains ("loading plugins in this process"));

    EXPECT_EQ (helperCache, cacheWithoutScanTimes());
    EXPECT_EQ (cachedIdentifiers().size(), 2);
}

//==============================================================================
// A plugin's leftover thread crashes its helper after its load returned: it is excluded and out
// of the cache whatever the timing, with any number of loads at once, also when its helper sits
// idle by then or its result still waits for an earlier one's.
namespace
{
struct CrashTimingCase
{
    const char* name;
    /** Fixture and the name it is installed under; loaded in the reverse order of these names. */
    std::vector<std::pair<const char*, const char*>> fixtures;
    /** The log between the scan's header and its summary, for 1, 2 and 4 loads at once. */
    std::map<int, std::vector<const char*>> lines;
    /** What the cache holds at the end, and the exclude list, whatever the loads at once. */
    std::vector<const char*> cached, excluded;
};

class CrashTimingTest : public HostFolderTest, public ::testing::WithParamInterface<CrashTimingCase>
{
};

// The leftover thread aborts 500 ms after its load began; the other plugins load for 1.5 s each.
const CrashTimingCase crashTimingCases[] = {
    // Its result waits behind the first slow plugin's when its thread crashes its helper: busy with
    // the second slow plugin at two loads at once, idle at four.
    { "ItsResultStillWaits",
      { { "vst2/ZQTestSlow.so", "ZQTestA.so" }, { "vst2/ZQTestLateAbort.so", "ZQTestB.so" }, { "vst2/ZQTestSlow.so", "ZQTestC.so" } },
      { { 1, { "Scanning for VST plugins...",
               "Scanned: ~/ZQTestC.so",
               "Scanned: ~/ZQTestB.so",
               "CRASHED after its load returned: ~/ZQTestB.so - excluding",
               lateAbortCause,
               "Added to exclude list: ~/ZQTestB.so",
               "Removed 1 excluded plugins from cache",
               "Was loading when another plugin crashed, scanning it again: ~/ZQTestA.so",
               "Restarted scanner after crash, continuing...",
               "Scanned: ~/ZQTestA.so",
               "Scanning for VST3 plugins..." } },
        { 2, { "Scanning for VST plugins...",
               "CRASHED after its load returned: ~/ZQTestB.so - excluding",
               lateAbortCause,
               "Added to exclude list: ~/ZQTestB.so",
               "Scanned: ~/ZQTestC.so",
               "Was loading when another plugin crashed, scanning it again: ~/ZQTestA.so",
               "Restarted scanner after crash, continuing...",
               "Scanned: ~/ZQTestA.so",
               "Scanning for VST3 plugins..." } },
        { 4, { "Scanning for VST plugins...",
               "CRASHED after its load returned: ~/ZQTestB.so - excluding",
               lateAbortCause,
               "Added to exclude list: ~/ZQTestB.so",
               "Scanned: ~/ZQTestC.so",
               "Scanned: ~/ZQTestA.so",
               "Scanning for VST3 plugins..." } } },
      { "~/ZQTestC.so", "~/ZQTestA.so" },
      { "~/ZQTestB.so (crashed after its load returned)" } },

    // Reported first; its helper gets no further load when several load at once.
    { "ItsHelperSitsIdle",
      { { "vst2/ZQTestLateAbort.so", "ZQTestB.so" }, { "vst2/ZQTestSlow.so", "ZQTestA.so" } },
      { { 1, { "Scanning for VST plugins...",
               "Scanned: ~/ZQTestB.so",
               "CRASHED after its load returned: ~/ZQTestB.so - excluding",
               lateAbortCause,
               "Added to exclude list: ~/ZQTestB.so",
               "Removed 1 excluded plugins from cache",
               "Was loading when another plugin crashed, scanning it again: ~/ZQTestA.so",
               "Restarted scanner after crash, continuing...",
               "Scanned: ~/ZQTestA.so",
               "Scanning for VST3 plugins..." } },
        { 2, { "Scanning for VST plugins...",
               "Scanned: ~/ZQTestB.so",
               "CRASHED after its load returned: ~/ZQTestB.so - excluding",
               lateAbortCause,
               "Added to exclude list: ~/ZQTestB.so",
               "Removed 1 excluded plugins from cache",
               "Scanned: ~/ZQTestA.so",
               "Scanning for VST3 plugins..." } },
        { 4, { "Scanning for VST plugins...",
               "Scanned: ~/ZQTestB.so",
               "CRASHED after its load returned: ~/ZQTestB.so - excluding",
               lateAbortCause,
               "Added to exclude list: ~/ZQTestB.so",
               "Removed 1 excluded plugins from cache",
               "Scanned: ~/ZQTestA.so",
               "Scanning for VST3 plugins..." } } },
      { "~/ZQTestA.so" },
      { "~/ZQTestB.so (crashed after its load returned)" } },
};
} // namespace

TEST_P (CrashTimingTest, TheGuiltyPluginIsExcludedAndNeverCached)
{
    const auto& test = GetParam();
    const auto plugins = folder ("plugins");
    const auto inPlugins = [&] (const std::vector<const char*>& texts)
    {
        juce::StringArray result;

        for (const auto* text : texts)
            result.add (inFolder (text, plugins));

        return result;
    };

    for (const auto& [jobs, lines] : test.lines)
    {
        SCOPED_TRACE ("--jobs " + std::to_string (jobs));
        SetUp();

        for (const auto& [source, name] : test.fixtures)
        {
            ASSERT_TRUE (installFixture (source, plugins).moveFileTo (plugins.getChildFile (name)));
        }

        CommandRun run ({ "--jobs", juce::String (jobs), plugins.getFullPathName() });
        ASSERT_EQ (run.waitForExit(), 0) << run.errorText();

        const auto cached = inPlugins (test.cached);
        EXPECT_EQ (run.logLines(), joined ({ scanHeader (juce::StringArray (plugins.getFullPathName()), 0), inPlugins (lines),
                                            scanSummary (cached.size(), cached.size(), 1) }));
        EXPECT_EQ (cachedIdentifiers(), cached);
        EXPECT_EQ (exclusions(), inPlugins (test.excluded));
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, CrashTimingTest, ::testing::ValuesIn (crashTimingCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// With core dumps on, a helper that said it crashed may take seconds to end: it is waited for,
// whom the crash is held against is still the one to blame, and its core file lands in the
// helper's own folder, never in a plugin's.
TEST_F (HostFolderTest, WithCoreDumpsOnACrashIsStillBlamedOnItsPlugin)
{
   #if defined (__SANITIZE_THREAD__)
    GTEST_SKIP() << "a ThreadSanitizer process's core file holds its whole shadow memory";
   #endif

    const auto plugins = folder ("plugins");
    const auto large = installFixture ("vst2/ZQTestCrashLarge.so", plugins).getFullPathName();
    const auto late = installFixture ("vst2/ZQTestLateAbort.so", plugins).getFullPathName();
    const auto victim = installFixture ("vst2/ZQTestSlow.so", plugins).moveFileTo (plugins.getChildFile ("ZQTestAVictim.so"));
    ASSERT_TRUE (victim);
    const auto victimPath = plugins.getChildFile ("ZQTestAVictim.so").getFullPathName();

    // AddressSanitizer turns core files off unless told not to.
    CommandRun run ({ "--jobs", "1", plugins.getFullPathName() }, CommandRun::ErrorTo::file, CommandRun::OutputTo::file,
                    { "/bin/sh", "-c", "ulimit -c unlimited && ASAN_OPTIONS=\"$ASAN_OPTIONS:disable_coredump=0\" exec \"$0\" \"$@\"" });
    ASSERT_EQ (run.waitForExit (300000), 0) << run.errorText();

    EXPECT_EQ (run.logLines(), joined ({ scanHeader (juce::StringArray (plugins.getFullPathName()), 0),
                                        { "Scanning for VST plugins...",
                                          "Scanned: " + late,
                                          "CRASHED after its load returned: " + late + " - excluding",
                                          lateAbortCause,
                                          "Added to exclude list: " + late,
                                          "Removed 1 excluded plugins from cache",
                                          "Was loading when another plugin crashed, scanning it again: " + large,
                                          "Restarted scanner after crash, continuing...",
                                          "CRASHED: " + large + " - excluding",
                                          ownCrashCause (juce::File (large)),
                                          "Added to exclude list: " + large,
                                          "Restarted scanner after crash, continuing...",
                                          "Scanned: " + victimPath,
                                          "Scanning for VST3 plugins..." },
                                        scanSummary (1, 1, 2) }));
    EXPECT_EQ (exclusions(), juce::StringArray (late + " (crashed after its load returned)", large + " (crashed while loading)"));
    EXPECT_TRUE (plugins.findChildFiles (juce::File::findFiles, true, "core*").isEmpty());

    // Where the system names core files after the process's working folder, that is the helper's.
    if (juce::File ("/proc/sys/kernel/core_pattern").loadFileAsString().startsWith ("core"))
    {
        EXPECT_FALSE (folder (".cache/zq-host-plugin-scanner").findChildFiles (juce::File::findFiles, false, "core*").isEmpty());
    }
}

//==============================================================================
// A child a plugin forked without exec crashes, at once or later: the child's crash is its own,
// not its helper's, which goes on loading; nothing is excluded and the scan ends.
TEST_F (HostFolderTest, AForkedChildsCrashIsNotItsHelpers)
{
    const auto plugins = folder ("plugins");
    juce::StringArray scanned;

    for (const auto* fixturePath : { "vst2/ZQTestForkCrash.so", "vst2/ZQTestForkLateCrash.so", "vst2/ZQTestSlow.so" })
        scanned.add (installFixture (fixturePath, plugins).getFullPathName());

    CommandRun run ({ "--jobs", "1", plugins.getFullPathName() });
    ASSERT_EQ (run.waitForExit (60000), 0) << run.errorText();

    const auto log = run.logLines();
    EXPECT_FALSE (log.joinIntoString ("\n").contains ("CRASHED")) << log.joinIntoString ("\n");

    for (const auto& plugin : scanned)
        EXPECT_TRUE (log.contains ("Scanned: " + plugin)) << plugin;

    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
}

//==============================================================================
// A plugin that forks a child holding the helper's socket: the helper's end is still seen, whether
// a signal from outside ends it or the next plugin calls exit(), and the child does not outlive it.
TEST_F (HostFolderTest, AChildAPluginForkedHidesNoEndOfItsHelper)
{
    for (const bool endedFromOutside : { true, false })
    {
        SCOPED_TRACE (endedFromOutside ? "ended from outside" : "the next plugin exits");
        SetUp();

        // The forking plugin loads first, then the next one, in the same helper.
        const auto plugins = folder ("plugins");
        const auto forkPath = plugins.getChildFile ("ZQTestZFork.so");
        ASSERT_TRUE (installFixture ("vst2/ZQTestForkChild.so", plugins).moveFileTo (forkPath));
        const auto next = installFixture (endedFromOutside ? "vst2/ZQTestSlow.so" : "vst2/ZQTestExit.so", plugins).getFullPathName();

        CommandRun run ({ "--jobs", "1", plugins.getFullPathName() });

        if (endedFromOutside)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == next; }));
            juce::Thread::sleep (500);

            for (const auto helper : runningHelpers (run.getPid()))
                ::kill (helper, SIGTERM);
        }

        ASSERT_EQ (run.waitForExit(), 0) << run.errorText();

        const auto lines = endedFromOutside
            ? juce::StringArray ("Plugin helper ended from outside (Terminated) while loading: " + next, "Scanned: " + next)
            : juce::StringArray ("CRASHED: " + next + " - not known whose code crashed, scanning it again alone",
                                 "Restarted scanner after crash, continuing...",
                                 "CRASHED: " + next + " - excluding",
                                 exitCause,
                                 "Added to exclude list: " + next,
                                 "Restarted scanner after crash, continuing...");
        const int found = endedFromOutside ? 2 : 1;

        EXPECT_EQ (run.logLines(), joined ({ scanHeader (juce::StringArray (plugins.getFullPathName()), 0),
                                            { "Scanning for VST plugins...", "Scanned: " + forkPath.getFullPathName() },
                                            lines,
                                            { "Scanning for VST3 plugins..." },
                                            scanSummary (found, found, endedFromOutside ? 0 : 1) }));

        // Ended with the helper it was forked in.
        const auto child = forkPath.getSiblingFile (forkPath.getFileName() + ".child").loadFileAsString().getIntValue();
        ASSERT_GT (child, 0);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ::kill (child, 0) != 0; }, 10000));
    }
}

// A stop keeps the plugins that finished loading, but never one that a crash report has blamed
// while its result waited for its turn.
TEST_F (HostFolderTest, AStopKeepsNoPluginBlamedWhileItsResultWaited)
{
    const auto plugins = folder ("plugins");
    const auto late = plugins.getChildFile ("ZQTestA.so");
    ASSERT_TRUE (installFixture ("vst2/ZQTestLateAbort.so", plugins).moveFileTo (late));
    const auto hang = installFixture ("vst2/ZQTestHang.so", plugins);

    // The hang is listed last, so loads first, and holds back the late crasher's result.
    ScanRecorder scan;
    scan.scanner->setJobs (2);
    scan.start (juce::StringArray (plugins.getFullPathName()));
    ASSERT_TRUE (scan.waitForLine ("CRASHED after its load returned: " + late.getFullPathName() + " - excluding"));

    scan.scanner->stopScan();
    ASSERT_TRUE (scan.waitUntilFinished());

    EXPECT_EQ (scan.lines.strings.getLast(), "Scan stopped by user. Found 0 new plugins.");
    EXPECT_TRUE (cachedIdentifiers().isEmpty());
    EXPECT_EQ (exclusions(), juce::StringArray (late.getFullPathName() + " (crashed after its load returned)"));
    releaseHang (hang);
}
