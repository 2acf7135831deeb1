// Whom a scan blames: a crash is held against the plugin whose code crashed, a helper ended from
// outside against nobody, and a plugin never fails for how it spells its names. Each case is the
// command-line scanner run over a small set of fixtures, its whole log, exclude list and status.

#include "CommandRun.h"

#include <csignal>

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
                                                "Skipped (already known): ~/ZQTestLateCrash.so",
                                                "CRASHED after its load returned: ~/ZQTestLateCrash.so - excluding",
                                                "Added to exclude list: ~/ZQTestLateCrash.so",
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
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! PluginScannerTestAccess::readLastDeadMansPedalEntry().isEmpty()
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
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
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
    ASSERT_TRUE (runMessageLoopUntil ([&] { return PluginScannerTestAccess::readLastDeadMansPedalEntry() == hang.getFullPathName()
                                                   && ! runningHelpers (run.getPid()).empty(); }));

    for (const auto helper : runningHelpers (run.getPid()))
        ::kill (helper, SIGTERM);

    ::kill (run.getPid(), SIGTERM);

    EXPECT_EQ (run.waitForExit (10000), 128 + SIGTERM);
    const auto log = run.logLines().joinIntoString ("\n");
    // The plugin that loads beside the hang may have been found before the stop, and is kept.
    EXPECT_TRUE (log.endsWith ("Scan stopped by user. Found " + juce::String (cachedIdentifiers().size()) + " new plugins.")) << log;
    EXPECT_FALSE (log.contains ("CRASHED")) << log;
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), "<missing>");
    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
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
        auto xml = juce::XmlDocument::parse (PluginScannerTestAccess::hostDirectory().getChildFile (PluginScanner::pluginCacheFileName));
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
    ASSERT_TRUE (PluginScannerTestAccess::hostDirectory().deleteRecursively());

    ScanRecorder inProcess;
    PluginScannerTestAccess::useHelper (*inProcess.scanner, folder ("no-helper-here"));
    inProcess.run (juce::StringArray (plugins.getFullPathName()));
    ASSERT_TRUE (inProcess.lines.joinIntoString ("\n").contains ("loading plugins in this process"));

    EXPECT_EQ (helperCache, cacheWithoutScanTimes());
    EXPECT_EQ (cachedIdentifiers().size(), 2);
}
