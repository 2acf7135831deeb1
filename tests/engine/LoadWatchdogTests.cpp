// The watchdog's word on a load, on a clock the test moves: over its limit from its last fresh
// start, and never for a WaveShell.

#include "LoadWatchdog.h"
#include "PluginLoad.h"
#include "ScanTestHelpers.h"

namespace
{
struct WatchCase
{
    const char* name;
    const char* identifier;
    /** The load starts afresh this long after its start; 0 for never. */
    juce::uint32 freshStartAfterMs;
    /** How long after its start it times out; 0 for never. */
    juce::uint32 timesOutAfterMs;
};

void PrintTo (const WatchCase& c, std::ostream* os) { *os << c.name; }

class LoadWatchdogTimesOut : public ::testing::TestWithParam<WatchCase> {};
} // namespace

// Looked at every millisecond for 40 s of the clock, a load in this process times out at the
// first moment past its limit, and is then ended by the caller; also across the counter's wrap.
TEST_P (LoadWatchdogTimesOut, FirstPastTheLimitOfItsLastStart)
{
    const auto& c = GetParam();
    ScanEnvironment environment;
    environment.readMillisecondCounter = TestClock::read;
    environment.readUsage = nullptr;
    const LoadWatchdog watchdog (environment);

    for (const juce::uint32 start : { 1000u, 0xffffffffu - 3000u })
    {
        TestClock::now = start;
        PluginLoad load (c.identifier, watchdog.startLimit());
        juce::uint32 timedOutAfter = 0;

        for (juce::uint32 elapsed = 1; elapsed <= 40000 && timedOutAfter == 0; ++elapsed)
        {
            TestClock::now = start + elapsed;

            if (elapsed == c.freshStartAfterMs)
                load.loadStarts.fetch_add (1);

            if (watchdog.timesOut (load, nullptr, watchdog.readClock()))
                timedOutAfter = elapsed;
        }

        EXPECT_EQ (timedOutAfter, c.timesOutAfterMs) << start;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, LoadWatchdogTimesOut, ::testing::Values (
    WatchCase { "OverItsLimit", "/p/Hang.so", 0, LoadTimeLimit::limitMs + 1 },
    WatchCase { "CountedFromItsFreshStart", "/p/Hang.so", 10000, 10000 + LoadTimeLimit::limitMs + 1 },
    WatchCase { "AWaveShellNever", "/p/WaveShell1-VST3 14.0.vst3", 0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });
