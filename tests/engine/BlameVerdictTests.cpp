// Whom a helper's crash is held against, from what the helper could tell.

#include "Blame.h"

#include <gtest/gtest.h>

namespace
{
using Kind = Blame::Verdict::Kind;

struct VerdictCase
{
    const char* name;
    const char* loading;
    const char* culprit;
    bool crashedBefore;
    Blame::Verdict verdict;
};

void PrintTo (const VerdictCase& c, std::ostream* os) { *os << c.name; }

class BlameVerdict : public ::testing::TestWithParam<VerdictCase> {};
} // namespace

TEST_P (BlameVerdict, HoldsTheCrashAgainstThePluginWhoseCodeCrashed)
{
    const auto& c = GetParam();
    EXPECT_TRUE (Blame::ofCrash (c.loading, c.culprit, c.crashedBefore) == c.verdict);
}

INSTANTIATE_TEST_SUITE_P (Crashes, BlameVerdict, ::testing::Values (
    VerdictCase { "ItsOwnCode", "/b.so", "/b.so", false, { Kind::pluginThatLoaded, "/b.so", {} } },
    VerdictCase { "AThreadAnEarlierPluginLeft", "/b.so", "/a.so", false, { Kind::earlierPlugin, "/a.so", "/b.so" } },
    VerdictCase { "AThreadLeftWhileNothingLoads", "", "/a.so", false, { Kind::earlierPlugin, "/a.so", {} } },
    VerdictCase { "NotKnownWhoseTheFirstTime", "/b.so", "", false, { Kind::notKnownWhose, {}, "/b.so" } },
    VerdictCase { "NotKnownWhoseTheSecondTime", "/b.so", "", true, { Kind::pluginThatLoaded, "/b.so", {} } },
    VerdictCase { "ItsOwnCodeAfterAnUnknownCrash", "/b.so", "/b.so", true, { Kind::pluginThatLoaded, "/b.so", {} } },
    VerdictCase { "NothingLoadingAndNotKnownWhose", "", "", false, { Kind::pluginThatLoaded, {}, {} } }),
    [] (const auto& info) { return std::string (info.param.name); });
