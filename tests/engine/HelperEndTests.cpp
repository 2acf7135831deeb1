// What a helper's end keeps and takes with it. A plugin whose thread crashes after its load
// returned is excluded however its helper ends: replaced after its share of loads, retired so that
// a failure is tried again alone, or at the scan's end, at any number of loads at once. And nothing
// a plugin starts outlives its helper, whatever process group or session it moves to.

#include "ScanTestHelpers.h"

#include <fstream>
#include <tuple>

namespace
{
// Alive, as opposed to gone or a zombie nobody reaped yet. (JUCE reads /proc files as empty.)
bool isRunning (pid_t pid)
{
    std::ifstream statFile ("/proc/" + std::to_string (pid) + "/stat");
    std::string stat;
    std::getline (statFile, stat);
    const auto nameEnd = stat.rfind (')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] != 'Z' && stat[nameEnd + 2] != 'X';
}

// The process a fixture started, as it wrote it beside itself.
pid_t startedBy (const juce::File& plugin)
{
    return (pid_t) juce::File (plugin.getFullPathName() + ".child").loadFileAsString().getIntValue();
}

// Every process the fixtures among `plugins` started has gone, within a generous deadline.
void expectStartedProcessesGone (const std::vector<const char*>& fixtures, const juce::Array<juce::File>& plugins,
                                 const std::function<bool (const char*)>& starts, const juce::StringArray& log)
{
    for (size_t i = 0; i < fixtures.size(); ++i)
    {
        if (! starts (fixtures[i]))
            continue;

        const auto pid = startedBy (plugins[(int) i]);
        ASSERT_GT (pid, 0) << plugins[(int) i].getFullPathName() << "\n" << log.joinIntoString ("\n");
        EXPECT_TRUE (runMessageLoopUntil ([pid] { return ! isRunning (pid); }, 10000))
            << "process " << pid << " started by " << plugins[(int) i].getFullPathName() << " outlived its helper";
    }
}

// Copies of fixtures, loaded in the order given: the list loads from the end of the listing,
// which sorts names, so the names count down.
juce::Array<juce::File> installInLoadOrder (const std::vector<const char*>& fixtures, const juce::File& folder)
{
    juce::Array<juce::File> installed;

    for (size_t i = 0; i < fixtures.size(); ++i)
        installed.add (installFixture (fixtures[i], folder, "P" + juce::String ((int) (fixtures.size() - i)).paddedLeft ('0', 3) + ".so"));

    return installed;
}

std::vector<const char*> repeated (const char* fixture, int count)
{
    return std::vector<const char*> ((size_t) count, fixture);
}

std::vector<const char*> joinedFixtures (std::initializer_list<std::vector<const char*>> parts)
{
    std::vector<const char*> all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

constexpr const char* describe = "vst2/ZQTestDescribe.so";
constexpr const char* lateAbort = "vst2/ZQTestLateAbort.so";
} // namespace

//==============================================================================
namespace
{
struct LateCrashCase
{
    const char* name;
    /** In load order; the one lateAbort is the plugin to blame, a garbage one fails. */
    std::vector<const char*> fixtures;
};

void PrintTo (const LateCrashCase& c, std::ostream* os) { *os << c.name; }

class LateCrashAtHelperEnd : public HostFolderTest, public ::testing::WithParamInterface<std::tuple<LateCrashCase, int>>
{
};
} // namespace

// lateAbort describes itself and aborts on a thread of its own 500 ms after its load began: by
// then the scan has taken its result, and its helper has been told to end.
TEST_P (LateCrashAtHelperEnd, ExcludesThePluginWhateverTheLoadsAtOnce)
{
    const auto& [c, jobs] = GetParam();
    const auto plugins = installInLoadOrder (c.fixtures, folder ("plugins"));

    ScanRecorder scan;
    scan.scanner->setJobs (jobs);
    scan.run (juce::StringArray (folder ("plugins").getFullPathName()));

    juce::StringArray described, excluded;

    for (size_t i = 0; i < c.fixtures.size(); ++i)
    {
        const auto path = plugins[(int) i].getFullPathName();

        if (c.fixtures[i] == describe)
            described.add (path);
        else if (c.fixtures[i] == lateAbort)
            excluded.add (path + " (crashed after its load returned)");
        else
            excluded.add (path + " (failed to load)");
    }

    auto cached = cachedIdentifiers();
    cached.sort (false);
    described.sort (false);
    auto exclusionsNow = exclusions();
    exclusionsNow.sort (false);
    excluded.sort (false);

    EXPECT_EQ (cached, described) << scan.lines.joinIntoString ("\n");
    EXPECT_EQ (exclusionsNow, excluded) << scan.lines.joinIntoString ("\n");
    EXPECT_TRUE (runningHelpers().empty()) << "the scan ends once its helpers have";
}

INSTANTIATE_TEST_SUITE_P (HelperEnds, LateCrashAtHelperEnd, ::testing::Combine (::testing::Values (
    LateCrashCase { "LastOfTheScan", joinedFixtures ({ repeated (describe, 3), { lateAbort } }) },
    LateCrashCase { "LastOfItsHelpersShare", joinedFixtures ({ repeated (describe, ScanHelper::maxLoadsPerHelper - 1), { lateAbort },
                                                                repeated (describe, 6) }) },
    LateCrashCase { "BeforeAFailureTriedAgainAlone", joinedFixtures ({ repeated (describe, 2), { lateAbort, "vst2/ZQTestGarbage.so" },
                                                                        repeated (describe, 2) }) }),
    ::testing::Values (1, 2, 4)),
    [] (const auto& info) { return std::string (std::get<0> (info.param).name) + "_" + std::to_string (std::get<1> (info.param)) + "AtOnce"; });

//==============================================================================
namespace
{
struct StartedProcessCase
{
    const char* name;
    /** In load order; each escaping fixture starts a process. */
    std::vector<const char*> fixtures;
    int jobs;
};

void PrintTo (const StartedProcessCase& c, std::ostream* os) { *os << c.name; }

class StartedProcesses : public HostFolderTest, public ::testing::WithParamInterface<StartedProcessCase>
{
};

constexpr const char* escapeSession = "vst2/ZQTestEscapeSession.so";
constexpr const char* escapeGroup = "vst2/ZQTestEscapeGroup.so";

bool isEscaping (const char* fixture)
{
    return fixture == escapeSession || fixture == escapeGroup;
}
} // namespace

TEST_P (StartedProcesses, EndWithTheirHelper)
{
    const auto& c = GetParam();
    const auto plugins = installInLoadOrder (c.fixtures, folder ("plugins"));

    ScanRecorder scan;
    scan.scanner->setJobs (c.jobs);
    scan.run (juce::StringArray (folder ("plugins").getFullPathName()));

    expectStartedProcessesGone (c.fixtures, plugins, isEscaping, scan.lines);
}

INSTANTIATE_TEST_SUITE_P (Ends, StartedProcesses, ::testing::Values (
    StartedProcessCase { "ANewSessionAtTheScansEnd", { escapeSession, describe }, 1 },
    StartedProcessCase { "AGroupOfItsOwnAtTheScansEnd", { escapeGroup, describe }, 1 },
    StartedProcessCase { "TwentyAtFourLoadsAtOnce", joinedFixtures ({ repeated (escapeSession, 10), repeated (escapeGroup, 10) }), 4 },
    StartedProcessCase { "WhenTheHelperCrashes", { escapeSession, escapeGroup, "vst2/ZQTestCrash.so", describe }, 1 },
    StartedProcessCase { "WhenAPluginCallsExit", { escapeSession, escapeGroup, "vst2/ZQTestExit.so", describe }, 1 },
    StartedProcessCase { "WhenItsHelperIsReplaced", joinedFixtures ({ { escapeSession, escapeGroup },
                                                                       repeated (describe, ScanHelper::maxLoadsPerHelper) }), 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

// A helper killed for a hang: what its plugins started is ended before the helper is. The hang
// loads in the helper the escaping plugins loaded in, which is killed to try it again alone.
TEST_F (StartedProcesses, EndBeforeTheirHelperIsKilledForAHang)
{
    const std::vector<const char*> fixtures { escapeSession, escapeGroup };
    const auto plugins = installInLoadOrder (fixtures, folder ("plugins"));
    const auto hang = installFixture ("vst3/ZQTestHang3.vst3", folder ("plugins"));

    auto scan = std::make_unique<ScanRecorder> (onTestClock());
    scan->scanner->setJobs (1);
    scan->start (juce::StringArray (folder ("plugins").getFullPathName()));
    ASSERT_TRUE (waitUntilHanging (hang.getFullPathName())) << scan->lines.joinIntoString ("\n");
    const auto killedHelper = runningHelpers();

    TestClock::now += 15001;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return runningHelpers() != killedHelper; })) << scan->lines.joinIntoString ("\n");
    expectStartedProcessesGone (fixtures, plugins, isEscaping, scan->lines);

    ASSERT_TRUE (waitUntilHanging (hang.getFullPathName()));
    TestClock::now += 15001;
    ASSERT_TRUE (scan->waitUntilFinished()) << scan->lines.joinIntoString ("\n");
    EXPECT_TRUE (scan->lines.contains ("TIMEOUT (15s): " + hang.getFullPathName() + " - skipping")) << scan->lines.joinIntoString ("\n");
}
