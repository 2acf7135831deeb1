#include "PathCase.h"
#include "SearchPaths.h"
#include "TestHelpers.h"

#include <cstdlib>

class DefaultSearchPaths : public HostFolderTest {};

namespace
{
// Sets HOME for the life of the object.
struct ScopedHome
{
    explicit ScopedHome (const char* home) : previous (getenv ("HOME")) { setenv ("HOME", home, 1); }
    ~ScopedHome() { setenv ("HOME", previous.toRawUTF8(), 1); }

    juce::String previous;
};
} // namespace

TEST_F (DefaultSearchPaths, AreTheFormatsLocationsInOrder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    // On Linux JUCE registers VST then VST3; each lists its per-user folder among its defaults.
    // The lxvst folders, where Debian installs VST2 plugins too, follow JUCE's VST folders.
    const std::initializer_list<juce::String> expected { "/usr/lib/vst", "/usr/local/lib/vst", home + "/.vst",
                                                         home + "/.lxvst", "/usr/local/lib/lxvst", "/usr/lib/lxvst",
                                                         home + "/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3" };
    EXPECT_EQ (PluginScanner::getDefaultSearchPaths(), juce::StringArray (expected));
}

TEST_F (DefaultSearchPaths, DropFoldersBelowUsers)
{
    ScopedHome home ("/Users/alice");

    EXPECT_EQ (PluginScanner::getDefaultSearchPaths(),
               juce::StringArray ("/usr/lib/vst", "/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/lxvst",
                                  "/usr/lib/vst3", "/usr/local/lib/vst3"));
}

TEST_F (DefaultSearchPaths, AreStableAndTouchNothing)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    EXPECT_EQ (PluginScanner::getDefaultSearchPaths(), PluginScanner::getDefaultSearchPaths());
    EXPECT_TRUE (home.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

// A folder given several ways is one folder: the listing would walk it once per mention.
TEST (SearchPaths, EachFolderOnceHoweverItWasWritten)
{
    const std::pair<juce::StringArray, juce::StringArray> cases[] = {
        { { "/a/b", "/a/b/", "/a//b", "/a/./b", "/a/c/../b" }, { "/a/b" } },
        { { "/a/b", "/a/B" }, PathCase::ignoresCase() ? juce::StringArray ("/a/b") : juce::StringArray ("/a/b", "/a/B") },
        { { "/x/..", "/" }, { "/" } },
        { { "/z", "/y", "/z/" }, { "/z", "/y" } },
    };

    for (const auto& [given, expected] : cases)
        EXPECT_EQ (SearchPaths::withoutRepeats (given), expected) << given.joinIntoString (" ");
}
