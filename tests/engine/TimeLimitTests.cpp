// The time limit measures the plugin: what it counts while the helper waits, runs, waits for a
// CPU or is stopped, and whole scans with more loads than cores and with the scan stopped and
// continued, where no healthy plugin may be timed out.

#include "CommandRun.h"
#include "LoadTimeLimit.h"

#include <csignal>

namespace
{
struct Stretch
{
    juce::uint32 elapsedMs;
    char state;                 // 'R' runnable, 'S' waiting, 'T' stopped, '?' not known
    juce::int64 cpuMs;          // CPU time the loading thread got over the stretch
    bool watched = true;        // looked at every 10 ms, as the watchdog does; else once at its end
    juce::int64 processCpuMs = -1; // all the process's threads got; -1: the loading thread's alone
    bool othersRunnable = false;   // another thread of the process waits for a CPU or runs
};

struct CountCase
{
    const char* name;
    std::vector<Stretch> stretches;
    double expectedMs;
};

void PrintTo (const CountCase& c, std::ostream* os) { *os << c.name; }

class LoadTimeLimitCount : public ::testing::TestWithParam<CountCase> {};

// Every watched stretch in 10 ms ticks, as the watchdog's, an unwatched one in one step.
double count (const std::vector<Stretch>& stretches, juce::uint32 startMs)
{
    LoadTimeLimit limit (startMs);
    auto now = startMs;
    HelperThreadUsage usage { true, 4242, false, false, 0, 0, false };
    limit.countUntil (now, usage);

    for (const auto& stretch : stretches)
    {
        const auto step = stretch.watched ? 10u : stretch.elapsedMs;

        for (juce::uint32 done = 0; done < stretch.elapsedMs; done += step)
        {
            now += step;
            usage.known = stretch.state != '?';
            usage.runnable = stretch.state == 'R';
            usage.stopped = stretch.state == 'T';
            usage.othersRunnable = stretch.othersRunnable;
            usage.cpuMs += stretch.cpuMs * step / stretch.elapsedMs;
            usage.processCpuMs += (stretch.processCpuMs < 0 ? stretch.cpuMs : stretch.processCpuMs) * step / stretch.elapsedMs;
            limit.countUntil (now, usage);
        }
    }

    return limit.getUsedMs();
}
} // namespace

TEST_P (LoadTimeLimitCount, CountsThePluginsOwnTime)
{
    const auto& c = GetParam();

    // Also across the 32-bit millisecond counter's wrap.
    for (const juce::uint32 start : { 1000u, 0xffffffffu - 3000u })
        EXPECT_NEAR (count (c.stretches, start), c.expectedMs, 1.0) << start;
}

INSTANTIATE_TEST_SUITE_P (Cases, LoadTimeLimitCount, ::testing::Values (
    CountCase { "WaitingCountsInFull", { { 16000, 'S', 0 } }, 16000 },
    CountCase { "RunningAloneCountsInFull", { { 16000, 'R', 16000 } }, 16000 },
    CountCase { "WaitingForACpuCountsOnlyTheCpuItGot", { { 20000, 'R', 6000 } }, 6000 },
    // Its loading thread waits for a worker of its own that waits for a CPU.
    CountCase { "WaitingForItsOwnWorkerCountsTheCpuTheWorkerGot", { { 20000, 'S', 0, true, 6000, true } }, 6000 },
    // A thread of its own now and then awake changes nothing of a plugin that hangs.
    CountCase { "WaitingBesideAThreadThatSleepsCountsInFull", { { 16000, 'S', 0, true, 100, false } }, 16000 },
    // Sixteen threads of its own spinning beside its loading thread, which gets a sliver.
    CountCase { "ItsOwnThreadsTakingTheCpuCountTheirWork", { { 16000, 'R', 1000, true, 32000 } }, 16000 },
    // It stopped itself: nothing but a plugin stops its helper.
    CountCase { "StoppedCountsInFull", { { 20000, 'T', 0 }, { 1000, 'S', 0 } }, 21000 },
    CountCase { "UnwatchedStretchCountsOnlyTheCpuItGot", { { 17000, 'S', 300, false }, { 500, 'S', 0 } }, 800 },
    CountCase { "NothingKnownIsTheWallClock", { { 16000, '?', 0 } }, 16000 },
    CountCase { "UnwatchedStretchWithNothingKnownCountsNothing", { { 17000, '?', 0, false }, { 500, '?', 0 } }, 500 }),
    [] (const auto& info) { return std::string (info.param.name); });

// A plugin that never gets a CPU uses none of its own time; the clock's bound ends it, but not
// counting what this program did not watch.
TEST (LoadTimeLimit, APluginThatNeverGetsACpuIsEndedByTheClock)
{
    const HelperThreadUsage starved { true, 7, true, false, 0, 0, false };
    LoadTimeLimit limit (0);
    limit.countUntil (0, starved);
    juce::uint32 now = 0;

    // The program stopped for a minute: not watched, not counted.
    EXPECT_FALSE (limit.countUntil (now += 60000, starved));

    while (now < 60000 + LoadTimeLimit::clockLimitMs)
        EXPECT_FALSE (limit.countUntil (now += 10, starved)) << now;

    EXPECT_TRUE (limit.countUntil (now += 10, starved));
    EXPECT_TRUE (limit.wasEndedByTheClock());
    EXPECT_EQ (limit.getUsedMs(), 0.0);
    EXPECT_EQ (limit.describeEnd(), "it was given up after 60 s of the clock, having had only 0.0 s of time of its own");

    // A plugin over its own time says nothing of the clock.
    const HelperThreadUsage waiting { true, 7, false, false, 0, 0, false };
    limit.restart (now);

    while (! limit.countUntil (now += 10, waiting)) {}

    EXPECT_FALSE (limit.wasEndedByTheClock());
    EXPECT_EQ (limit.describeEnd(), "");
}

// A clock a test moves counts as it is moved.
TEST (LoadTimeLimit, WithoutWatchingGapsCountsTheClockAlone)
{
    LoadTimeLimit limit (1000, false);
    EXPECT_TRUE (limit.countUntil (1000 + LoadTimeLimit::limitMs + 1, {}));
}

TEST (LoadTimeLimit, IsOverOnlyPastTheLimitAndStartsAgainFromNothing)
{
    const HelperThreadUsage waiting { true, 1, false, false, 0, 0, false };
    LoadTimeLimit limit (0);
    juce::uint32 now = 0;

    while (now < LoadTimeLimit::limitMs)
        EXPECT_FALSE (limit.countUntil (now += 10, waiting)) << now;

    EXPECT_TRUE (limit.countUntil (now + 1, waiting));

    limit.restart (now);
    EXPECT_FALSE (limit.countUntil (now + 10, waiting));
    EXPECT_EQ (limit.getUsedMs(), 10.0);
}

//==============================================================================
class TimeLimitScanTest : public HostFolderTest
{
protected:
    // Plugin copies under names of their own, in one folder.
    juce::File install (const char* fixtureName, int copies)
    {
        const auto plugins = folder ("plugins");

        for (int i = 0; i < copies; ++i)
        {
            const auto copy = installFixture (fixtureName, plugins);
            EXPECT_TRUE (copy.moveFileTo (plugins.getChildFile ("Copy" + juce::String (i) + ".so")));
        }

        return plugins;
    }

    static void expectAllScanned (CommandRun& run, const juce::File& plugins, int copies)
    {
        ASSERT_EQ (run.waitForExit (300000), 0) << run.errorText();
        const auto log = run.logLines();

        EXPECT_EQ (log[log.size() - 4], "New plugins found: " + juce::String (copies)) << log.joinIntoString ("\n");
        EXPECT_EQ (log[log.size() - 2], "Failed: 0");
        EXPECT_EQ (cachedIdentifiers().size(), copies);
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");

        for (int i = 0; i < copies; ++i)
            EXPECT_TRUE (log.contains ("Scanned: " + plugins.getChildFile ("Copy" + juce::String (i) + ".so").getFullPathName())) << i;
    }
};

// Four plugins that each need 4.5 s of CPU, loading four at once on one core: each takes about
// 18 s of the clock, and none is timed out.
TEST_F (TimeLimitScanTest, MoreLoadsThanCoresTimeNoHealthyPluginOut)
{
    const auto plugins = install ("vst2/ZQTestBurnCpu.so", 4);

    CommandRun run ({ "--jobs", "4", plugins.getFullPathName() }, CommandRun::ErrorTo::file, CommandRun::OutputTo::file,
                    { "/usr/bin/taskset", "--cpu-list", "0" });
    expectAllScanned (run, plugins, 4);
}

// The scan stopped for longer than the limit (Ctrl-Z, SIGSTOP, a debugger) while its helpers load
// on, then continued: the answers that came meanwhile are taken, and nothing is timed out.
TEST_F (TimeLimitScanTest, AScanStoppedAndContinuedTimesNoHealthyPluginOut)
{
    const auto plugins = install ("vst2/ZQTestSlow.so", 6);

    CommandRun run ({ "--jobs", "2", plugins.getFullPathName() });
    ASSERT_TRUE (runMessageLoopUntil ([] { return loadingMarkerEntries().size() == 2; }));

    ASSERT_EQ (::kill (run.getPid(), SIGSTOP), 0);
    juce::Thread::sleep ((int) LoadTimeLimit::limitMs + 2000);
    ASSERT_EQ (::kill (run.getPid(), SIGCONT), 0);

    expectAllScanned (run, plugins, 6);
}

// Eight plugins whose loading threads wait for a worker thread that needs 4.5 s of CPU, loading
// eight at once on two cores: the time the workers wait for a CPU is not charged, and none is
// timed out.
TEST_F (TimeLimitScanTest, ThreadsThatWaitForACpuTimeNoHealthyPluginOut)
{
    const auto plugins = install ("vst2/ZQTestBurnCpuInWorker.so", 8);

    CommandRun run ({ "--jobs", "8", plugins.getFullPathName() }, CommandRun::ErrorTo::file, CommandRun::OutputTo::file,
                    { "/usr/bin/taskset", "--cpu-list", "0,1" });
    expectAllScanned (run, plugins, 8);
}

// A plugin that stops its helper, with SIGSTOP or through a child that traces it, hangs it: it is
// timed out as a hang, and the scan ends.
TEST_F (TimeLimitScanTest, AHelperItsPluginStopsIsTimedOutAsAHang)
{
    const auto plugins = folder ("plugins");
    const auto stops = installFixture ("vst2/ZQTestStopSelf.so", plugins).getFullPathName();
    const auto traces = installFixture ("vst2/ZQTestTraceParent.so", plugins).getFullPathName();
    const auto good = installFixture ("vst2/ZQTestDescribe.so", plugins).getFullPathName();

    CommandRun run ({ "--jobs", "3", plugins.getFullPathName() });
    ASSERT_EQ (run.waitForExit (120000), 0) << run.errorText();
    const auto log = run.logLines();

    for (const auto& stopped : { stops, traces })
    {
        const auto line = log.indexOf ("TIMEOUT (15s): " + stopped + " - skipping");
        ASSERT_GE (line, 0) << log.joinIntoString ("\n");
        EXPECT_EQ (log[line + 1], causeLine ("was stopped (by a signal or a debugger) when its time was up"));
    }

    EXPECT_TRUE (log.contains ("Scanned: " + good)) << log.joinIntoString ("\n");
    EXPECT_TRUE (runningHelpers (run.getPid()).empty());
}
