#include "PathCase.h"
#include "ScanTestHelpers.h"

class HostFolder : public HostFolderTest {};

TEST_F (HostFolder, IsBelowTheUserApplicationDataFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    EXPECT_EQ (HostDataFolder::getZQHostDirectory(), home.getChildFile (".config/Application Support/ZQ/Host"));
    EXPECT_EQ (HostDataFolder::getZQHostDirectory(), HostDataFolder::getZQHostDirectory());
    EXPECT_FALSE (home.getChildFile (".config").exists()) << "asking for the folder creates nothing";
}

TEST_F (HostFolder, FollowsTheUsersConfigFolderSetting)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto config = home.getChildFile ("elsewhere/config");
    ASSERT_TRUE (config.createDirectory());
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_CONFIG_HOME=\"$HOME/elsewhere/config\"\n"));

    EXPECT_EQ (HostDataFolder::getZQHostDirectory(), config.getChildFile ("Application Support/ZQ/Host"));
}

TEST_F (HostFolder, DeletingTheLoadingMarkerDeletesOnlyTheMarker)
{
    writeBytes (HostDataFolder::pluginCacheFileName, "cache");
    writeBytes (HostDataFolder::excludeListFileName, "/a.so\n");
    writeBytes (HostDataFolder::loadingMarkerFileName, "\xff\xfe");

    HostDataFolder::loadingMarkerFile().deleteFile();

    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), "cache");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "/a.so\n");

    HostDataFolder::loadingMarkerFile().deleteFile(); // no marker: nothing happens
    EXPECT_TRUE (hostDirectory().isDirectory());
}

TEST_F (HostFolder, DeletingTheLoadingMarkerWithoutAFolderCreatesNothing)
{
    HostDataFolder::loadingMarkerFile().deleteFile();

    EXPECT_FALSE (hostDirectory().exists());
}

//==============================================================================
// The cache or the exclude list linked to a file elsewhere (a folder of dotfiles, a synced
// folder): a scan's rewrites reach that file, and the links stay links.
namespace
{
struct Link
{
    const char* path;      // below HOME; "$HOST" is the host data folder
    const char* pointsTo;  // what the link says; "$HOME" is HOME
};

struct LinkedFilesCase
{
    const char* name;
    std::vector<Link> links;
    const char* cacheAt;        // where the old cache lies, below HOME
    const char* excludeListAt;  // where the old exclude list lies, below HOME; nullptr: nowhere
    bool excludeListWritten;
};

void PrintTo (const LinkedFilesCase& c, std::ostream* os) { *os << c.name; }

class HostFolderLinks : public HostFolderTest, public ::testing::WithParamInterface<LinkedFilesCase>
{
};

juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File belowHome (const juce::String& path)
{
    return home().getChildFile (path.replace ("$HOST", HostDataFolder::getZQHostDirectory().getRelativePathFrom (home())));
}

// Each link below HOME with what it says.
juce::StringArray linksBelowHome()
{
    juce::StringArray links;

    for (const auto& file : home().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        if (file.isSymbolicLink())
            links.add (file.getRelativePathFrom (home()) + " -> " + file.getNativeLinkedTarget());

    links.sort (false);
    return links;
}

// The files that are neither links nor plugins below HOME.
juce::StringArray plainFilesBelowHome()
{
    juce::StringArray files;

    for (const auto& file : home().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (! file.isSymbolicLink() && ! file.isAChildOf (home().getChildFile ("plugins")))
            files.add (file.getRelativePathFrom (home()));

    files.sort (false);
    return files;
}
} // namespace

TEST_P (HostFolderLinks, AScanWritesThroughTheLinksAndKeepsThem)
{
    const auto& c = GetParam();
    const auto plugins = folder ("plugins");
    const auto good = installFixture ("vst2/ZQTestDescribe.so", plugins).getFullPathName();
    const auto garbage = installFixture ("vst2/ZQTestGarbage.so", plugins).getFullPathName();

    {
        PluginCache old;
        old.add (makeDescription ("Known", "/elsewhere/Known.vst3", 1));
        const auto xml = old.toXml();
        ASSERT_TRUE (belowHome (c.cacheAt).getParentDirectory().createDirectory());
        ASSERT_TRUE (belowHome (c.cacheAt).replaceWithData (xml.data(), xml.size()));
    }

    if (c.excludeListAt != nullptr)
    {
        ASSERT_TRUE (belowHome (c.excludeListAt).getParentDirectory().createDirectory());
        ASSERT_TRUE (belowHome (c.excludeListAt).replaceWithText ("/by/hand.so\n"));
    }

    ASSERT_TRUE (home().getChildFile ("dotfiles").createDirectory());

    for (const auto& link : c.links)
    {
        const auto file = belowHome (link.path);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        const auto pointsTo = juce::String (link.pointsTo).replace ("$HOME", home().getFullPathName());
        ASSERT_EQ (::symlink (pointsTo.toRawUTF8(), file.getFullPathName().toRawUTF8()), 0) << link.path;
    }

    const auto links = linksBelowHome();
    auto files = plainFilesBelowHome();

    ScanRecorder scan;
    scan.run (juce::StringArray (plugins.getFullPathName()));

    const juce::StringArray oldExclusions (c.excludeListAt != nullptr ? juce::StringArray ("/by/hand.so") : juce::StringArray());
    juce::StringArray exclusionLines ("FAILED: " + garbage, garbageCause);
    exclusionLines.add (c.excludeListWritten ? "Added to exclude list: " + garbage : "ERROR: Failed to write to exclude list file");

    EXPECT_EQ (scan.lines, joined ({ { "Loaded plugin cache: 1 plugins" },
                                     c.excludeListAt != nullptr ? juce::StringArray ("Loaded 1 excluded plugins") : juce::StringArray(),
                                     scanHeader (juce::StringArray (plugins.getFullPathName()), 1),
                                     { "Scanning for VST plugins..." },
                                     exclusionLines,
                                     { "Scanned: " + good, "Scanning for VST3 plugins..." },
                                     scanSummary (1, 2, 1) }));
    EXPECT_EQ (scan.scanner->getFailedWriteCount(), c.excludeListWritten ? 0 : 1);

    EXPECT_EQ (cachedIdentifiers(), juce::StringArray ("/elsewhere/Known.vst3", good));
    auto expectedExclusions = oldExclusions;

    if (c.excludeListWritten)
        expectedExclusions.add (garbage + " (failed to load)");

    EXPECT_EQ (exclusions(), expectedExclusions);

    // The links as they were; the only new plain files are one a dangling link pointed to, and
    // the exclusion's details, in the host folder itself.
    EXPECT_EQ (linksBelowHome(), links);

    if (c.excludeListAt == nullptr && c.excludeListWritten)
        files.add ("dotfiles/Plugin-Exclude-List.txt");

    if (c.excludeListWritten)
        files.add (".config/Application Support/ZQ/Host/Plugin-Exclude-Details.json");

    files.sort (false);
    EXPECT_EQ (plainFilesBelowHome(), files);
}

INSTANTIATE_TEST_SUITE_P (Links, HostFolderLinks, ::testing::Values (
    LinkedFilesCase { "CacheLinkedElsewhere", { { "$HOST/scannedplugins.xml", "$HOME/dotfiles/scannedplugins.xml" } },
                      "dotfiles/scannedplugins.xml", "$HOST/Plugin-Exclude-List.txt", true },
    LinkedFilesCase { "ExcludeListLinkedRelatively", { { "$HOST/Plugin-Exclude-List.txt", "../../../../synced/Plugin-Exclude-List.txt" } },
                      "$HOST/scannedplugins.xml", "synced/Plugin-Exclude-List.txt", true },
    LinkedFilesCase { "BothThroughChainsOfTwoLinks",
                      { { "$HOST/scannedplugins.xml", "$HOME/links/scannedplugins.xml" }, { "links/scannedplugins.xml", "../synced/scannedplugins.xml" },
                        { "$HOST/Plugin-Exclude-List.txt", "$HOME/links/Plugin-Exclude-List.txt" },
                        { "links/Plugin-Exclude-List.txt", "../synced/Plugin-Exclude-List.txt" } },
                      "synced/scannedplugins.xml", "synced/Plugin-Exclude-List.txt", true },
    // A dangling link reads as a missing file, and is written as one: the file appears where it points.
    LinkedFilesCase { "DanglingLink", { { "$HOST/Plugin-Exclude-List.txt", "$HOME/dotfiles/Plugin-Exclude-List.txt" } },
                      "$HOST/scannedplugins.xml", nullptr, true },
    // Into a folder that is not there (a drive not mounted): the write fails, and nothing is made.
    LinkedFilesCase { "DanglingLinkIntoAMissingFolder", { { "$HOST/Plugin-Exclude-List.txt", "$HOME/unmounted/Plugin-Exclude-List.txt" } },
                      "$HOST/scannedplugins.xml", nullptr, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// On Linux "reverb.so" and "Reverb.so" are two plugins: the one that crashes is excluded, and the
// other stays scanned and cached, also at the next scan.
TEST_F (HostFolder, AnExclusionCoversOnlyTheFileOfThatCaseWhereCaseCounts)
{
    if (PathCase::ignoresCase())
        GTEST_SKIP() << "this system's file systems ignore case: reverb.so and Reverb.so are one file there";

    const auto plugins = folder ("plugins");
    const auto crashing = installFixture ("vst2/ZQTestCrash.so", plugins, "reverb.so").getFullPathName();
    const auto healthy = installFixture ("vst2/ZQTestDescribe.so", plugins, "Reverb.so").getFullPathName();
    const juce::StringArray paths (plugins.getFullPathName());

    ScanRecorder first;
    first.run (paths);
    EXPECT_EQ (first.lines, joined ({ scanHeader (paths, 0),
                                      { "Scanning for VST plugins...", "CRASHED: " + crashing + " - excluding",
                                        ownCrashCause (juce::File (crashing)), "Added to exclude list: " + crashing, "Restarted scanner after crash, continuing...",
                                        "Scanned: " + healthy, "Scanning for VST3 plugins..." },
                                      scanSummary (1, 1, 1) }));

    ScanRecorder second;
    second.run (paths);
    EXPECT_EQ (second.lines, joined ({ { "Loaded plugin cache: 1 plugins", "Loaded 1 excluded plugins" },
                                       scanHeader (paths, 1),
                                       { "Scanning for VST plugins...", "Excluded 1 plugins from VST scan",
                                         "Skipped 1 already-known VST plugins", "Scanning for VST3 plugins..." },
                                       scanSummary (0, 1, 0) }));

    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (healthy));
    EXPECT_EQ (exclusions(), juce::StringArray (crashing + " (crashed while loading)"));
}
