#include "TestHelpers.h"

class HostFolder : public HostFolderTest {};

// Relies on a home that has no .config folder yet, or the last check could not tell whether asking
// for the path had created one.
TEST_F (HostFolder, IsBelowTheUserApplicationDataFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    EXPECT_EQ (PluginScannerTestAccess::hostDirectory(), home.getChildFile (".config/Application Support/ZQ/Host"));
    EXPECT_EQ (PluginScannerTestAccess::hostDirectory(), PluginScannerTestAccess::hostDirectory());
    EXPECT_FALSE (home.getChildFile (".config").exists()) << "asking for the folder creates nothing";
}

TEST_F (HostFolder, FollowsTheUsersConfigFolderSetting)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto config = home.getChildFile ("elsewhere/config");
    ASSERT_TRUE (config.createDirectory());
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    // The setting is read from .config even though it names another config folder, so both folders
    // have to exist here.
    ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_CONFIG_HOME=\"$HOME/elsewhere/config\"\n"));

    EXPECT_EQ (PluginScannerTestAccess::hostDirectory(), config.getChildFile ("Application Support/ZQ/Host"));
}

TEST_F (HostFolder, ClearPluginLoadingDeletesOnlyTheMarker)
{
    writeBytes (PluginScanner::pluginCacheFileName, "cache");
    writeBytes (PluginScanner::excludeListFileName, "/a.so\n");
    // These two bytes are a UTF-16 byte-order mark with no text after it: a marker without a
    // single entry still has to be deleted.
    writeBytes (PluginScanner::loadingMarkerFileName, "\xff\xfe");

    PluginScannerTestAccess::clearPluginLoading();

    EXPECT_EQ (readBytes (PluginScanner::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (readBytes (PluginScanner::pluginCacheFileName), "cache");
    EXPECT_EQ (readBytes (PluginScanner::excludeListFileName), "/a.so\n");

    PluginScannerTestAccess::clearPluginLoading(); // no marker: nothing happens
    EXPECT_TRUE (hostDirectory().isDirectory());
}

// Clearing must not create the folder on its way to a marker that cannot exist.
TEST_F (HostFolder, ClearPluginLoadingWithoutAFolderCreatesNothing)
{
    PluginScannerTestAccess::clearPluginLoading();

    EXPECT_FALSE (hostDirectory().exists());
}
