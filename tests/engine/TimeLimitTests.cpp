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
    char state;            // 'R' runnable, 'S' waiting, 'T' stopped, '?' not known
    juce::int64 cpuMs;     // CPU time the thread got over the stretch
    bool watched = true;   // looked at every 10 ms, as the watchdog does; else once at its end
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
    HelperThreadUsage usage { true, 4242, false, false, 0 };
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
            usage.cpuMs += stretch.cpuMs * step / stretch.elapsedMs;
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
    CountCase { "StoppedCountsNothing", { { 20000, 'T', 0 }, { 1000, 'S', 0 } }, 1000 },
    CountCase { "UnwatchedStretchCountsOnlyTheCpuItGot", { { 17000, 'S', 300, false }, { 500, 'S', 0 } }, 800 },
    CountCase { "NothingKnownIsTheWallClock", { { 16000, '?', 0 } }, 16000 },
    CountCase { "UnwatchedStretchWithNothingKnownCountsNothing", { { 17000, '?', 0, false }, { 500, '?', 0 } }, 500 }),
    [] (const auto& info) { return std::string (info.param.name); });

// A clock a test moves counts as it is moved.
TEST (LoadTimeLimit, WithoutWatchingGapsCountsTheClockAlone)
{
    LoadTimeLimit limit (1000, false);
    EXPECT_TRUE (limit.countUntil (1000 + LoadTimeLimit::limitMs + 1, {}));
}

TEST (LoadTimeLimit, IsOverOnlyPastTheLimitAndStartsAgainFromNothing)
{
    const HelperThreadUsage waiting { true, 1, false, false, 0 };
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
