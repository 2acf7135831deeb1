// What the command line's arguments ask for, read without running the command: the folders and
// plugins made absolute against the working folder, the options' values, and where reading stops.

#include "CommandLine.h"
#include "TestHelpers.h"

namespace
{
struct ParseCase
{
    const char* name;
    std::vector<const char*> arguments;
    const char* error;                   // empty: the command line can be used
    std::vector<const char*> folders;    // relative to the working folder
    std::vector<const char*> retry;      // relative to the working folder
    int jobs = 0;
    bool help = false;
    bool version = false;
};

void PrintTo (const ParseCase& c, std::ostream* os) { *os << c.name; }

class CommandLineParseTest : public HostFolderTest, public ::testing::WithParamInterface<ParseCase>
{
protected:
    void SetUp() override
    {
        HostFolderTest::SetUp();
        previousDirectory = juce::File::getCurrentWorkingDirectory();

        for (const auto* name : { "plugins", "-x", "-" })
            ASSERT_TRUE (folder (name).createDirectory());

        ASSERT_TRUE (folder ("").setAsCurrentWorkingDirectory());
    }

    void TearDown() override { previousDirectory.setAsCurrentWorkingDirectory(); }

    static juce::StringArray absolute (const std::vector<const char*>& paths)
    {
        juce::StringArray result;

        for (const auto* path : paths)
            result.add (folder (path).getFullPathName());

        return result;
    }

private:
    juce::File previousDirectory;
};

TEST_P (CommandLineParseTest, ReadsWhatTheArgumentsAsk)
{
    const auto& c = GetParam();
    std::vector<const char*> argv { "zq-host-plugin-scan" };
    argv.insert (argv.end(), c.arguments.begin(), c.arguments.end());

    const auto commandLine = CommandLine::parse ((int) argv.size(), argv.data());

    EXPECT_EQ (commandLine.error, c.error);

    if (commandLine.error.isNotEmpty())
        return;

    EXPECT_EQ (commandLine.folders, absolute (c.folders));
    EXPECT_EQ (commandLine.retry, absolute (c.retry));
    EXPECT_EQ (commandLine.jobs, c.jobs);
    EXPECT_EQ (commandLine.help, c.help);
    EXPECT_EQ (commandLine.version, c.version);
}

INSTANTIATE_TEST_SUITE_P (Arguments, CommandLineParseTest, ::testing::Values (
    ParseCase { "Nothing", {}, "", {}, {} },
    ParseCase { "RelativeFolders", { "plugins", "./plugins/../-x" }, "", { "plugins", "-x" }, {} },
    ParseCase { "FoldersNamedLikeOptions", { "-", "--", "-x" }, "", { "-", "-x" }, {} },
    ParseCase { "DoubleDashEndsTheOptions", { "--", "--help" }, "no such folder: '--help'", {}, {} },
    ParseCase { "OptionsAfterFolders", { "plugins", "--jobs=8" }, "", { "plugins" }, {}, 8 },
    ParseCase { "JobsAsTheNextArgument", { "--jobs", "64", "plugins" }, "", { "plugins" }, {}, 64 },
    ParseCase { "JobsOfThreeDigits", { "--jobs=008" }, "option '--jobs' needs a number from 1 to 64", {}, {} },
    ParseCase { "JobsGivenTwice", { "--jobs", "2", "--jobs", "1" }, "", {}, {}, 1 },
    ParseCase { "HelpAndVersion", { "-h", "--version" }, "", {}, {}, 0, true, true },
    ParseCase { "RetryPaths", { "--retry", "plugins/A.so", "--retry=/gone/B.vst3", "--retry", "-x" }, "", {}, { "plugins/A.so", "/gone/B.vst3", "-x" } },
    ParseCase { "RetryOfAnEmptyPath", { "--retry=" }, "argument 1 is not a plugin path", {}, {} },
    ParseCase { "RetryOfAnEmptyNextArgument", { "--retry-all", "--retry", "" }, "argument 3 is not a plugin path", {}, {} },
    ParseCase { "RetryOfAPathNotUtf8", { "--retry", "A\xc0\x80.so" }, "argument 2 is not a plugin path", {}, {} },
    ParseCase { "ArgumentNotUtf8", { "plugins", "\xff" }, "argument 2 is not valid UTF-8", {}, {} },
    ParseCase { "ListingWithJobs", { "--list-excluded", "--jobs", "2" }, "--jobs is for a scan: --list-excluded, --retry and --retry-all load nothing", {}, {} },
    ParseCase { "RetryAndListingTogether", { "--retry", "A.so", "--list-excluded" }, "--list-excluded, --retry and --retry-all go one at a time", {}, {} }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
