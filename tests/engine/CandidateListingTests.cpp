// Listing the plugin folders as they are on real machines: links, loops, folders reached twice,
// names that are not UTF-8 or hold line breaks, pipes named like plugins, and listings that take
// long.

#include "ScanTestHelpers.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>

using Access = PluginScannerTestAccess;

namespace
{
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// "~/" stands for the test's HOME in the tables.
juce::String expandHome (const juce::String& text)
{
    return text.replace ("~/", home().getFullPathName() + "/");
}

juce::StringArray expandHome (const std::vector<juce::String>& lines)
{
    juce::StringArray expanded;

    for (const auto& line : lines)
        expanded.add (expandHome (line));

    return expanded;
}

// Raw bytes below HOME, for names JUCE cannot hold.
std::filesystem::path rawPath (const std::string& relative)
{
    return std::filesystem::path (home().getFullPathName().toStdString()) / relative;
}

void makeParentFolder (const std::string& relative)
{
    std::filesystem::create_directories (rawPath (relative).parent_path());
}

void copyFixture (const char* fixturePath, const std::string& relative)
{
    const auto source = std::filesystem::path (fixture (fixturePath).getFullPathName().toStdString());
    makeParentFolder (relative);
    std::filesystem::copy (source, rawPath (relative), std::filesystem::copy_options::recursive);
}

void makeLink (const std::string& relative, const std::string& target)
{
    makeParentFolder (relative);
    std::filesystem::create_symlink (target, rawPath (relative));
}

void makePipe (const std::string& relative)
{
    ASSERT_EQ (mkfifo (rawPath (relative).c_str(), 0644), 0) << relative;
}

// Those of the paths that are not on disk.
juce::StringArray missingPaths (const juce::StringArray& paths)
{
    juce::StringArray missing;

    for (const auto& path : paths)
        if (! juce::File (path).exists())
            missing.add (path);

    return missing;
}
} // namespace

class CandidateListingTest : public HostFolderTest
{
};

// One scan of each folder shape: the whole log, each real plugin once in the cache, and no path in
// the host data folder that is not on disk.
TEST_F (CandidateListingTest, EveryRealPluginIsScannedOnceUnderOnePathAndNothingElseIsTouched)
{
    struct Case
    {
        const char* name;
        std::function<void()> layOut;
        std::vector<juce::String> searchPaths, vstLines, vst3Lines, cached;
    };

    const Case cases[] = {
        { "a link back to the plugin folder",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/A.so");
              makeLink ("plugins/sub/loop", "..");
          },
          { "~/plugins" },
          { "Scanned: ~/plugins/A.so" },
          {},
          { "~/plugins/A.so" } },

        { "two links back, which JUCE's own search follows exponentially",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/A.so");
              copyFixture ("vst3/ZQTestDescribe3.vst3", "plugins/ZQTestDescribe3.vst3");
              makeLink ("plugins/d/a", "..");
              makeLink ("plugins/d/b", "..");
          },
          { "~/plugins" },
          { "Scanned: ~/plugins/A.so" },
          { "Scanned: ~/plugins/ZQTestDescribe3.vst3" },
          { "~/plugins/A.so", "~/plugins/ZQTestDescribe3.vst3" } },

        { "folders reached twice: through a link, and through a search path inside another",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "other/C.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/A.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/sub/B.so");
              makeLink ("plugins/link", "../other");
          },
          { "~/other", "~/plugins", "~/plugins/sub" },
          { "Scanned: ~/plugins/sub/B.so", "Scanned: ~/plugins/A.so", "Scanned: ~/other/C.so" },
          {},
          { "~/other/C.so", "~/plugins/A.so", "~/plugins/sub/B.so" } },

        { "a search path that is a link",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/A.so");
              makeLink ("linked", "plugins");
          },
          { "~/linked" },
          { "Scanned: ~/linked/A.so" },
          {},
          { "~/linked/A.so" } },

        { "a search path and a link to it",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/A.so");
              makeLink ("linked", "plugins");
          },
          { "~/plugins", "~/linked" },
          { "Scanned: ~/plugins/A.so" },
          {},
          { "~/plugins/A.so" } },

        { "linked plugin files and a linked bundle",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "store/Other.so");
              // A bundle's binary bears its name, so a link to a bundle keeps the name.
              copyFixture ("vst3/ZQTestDescribe3.vst3", "store/ZQTestDescribe3.vst3");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Real.so");
              makeLink ("plugins/Alias.so", "Real.so");
              makeLink ("plugins/Linked.so", "../store/Other.so");
              makeLink ("plugins/ZQTestDescribe3.vst3", "../store/ZQTestDescribe3.vst3");
          },
          { "~/plugins" },
          { "Scanned: ~/plugins/Linked.so", "Scanned: ~/plugins/Real.so" },
          { "Scanned: ~/plugins/ZQTestDescribe3.vst3" },
          { "~/plugins/Real.so", "~/plugins/Linked.so", "~/plugins/ZQTestDescribe3.vst3" } },

        { "names that are not UTF-8",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Good.so");
              // Latin-1, then UTF-8 beside a broken byte, then a sequence cut short.
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Caf\xe9.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/\xc3\xa9t\xe9.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/\xe2\x82.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/R\xe9verbs/Hall.so");
              copyFixture ("vst3/ZQTestDescribe3.vst3", "plugins/\xe9t\xe9.vst3");
              // The same file as Good.so, which is scanned under that name.
              makeLink ("plugins/Good\xe9.so", "Good.so");
          },
          { "~/plugins" },
          { "Not scanned, its name is not valid UTF-8 (rename it to scan it): ~/plugins/Caf\\xE9.so",
            "Not scanned, its name is not valid UTF-8 (rename it to scan it): ~/plugins/" + juce::String::fromUTF8 ("\xc3\xa9") + "t\\xE9.so",
            "Not scanned, its name is not valid UTF-8 (rename it to scan it): ~/plugins/\\xE2\\x82.so",
            "Not scanned, its name is not valid UTF-8 (rename it to scan it): ~/plugins/R\\xE9verbs/Hall.so",
            "Scanned: ~/plugins/Good.so" },
          { "Not scanned, its name is not valid UTF-8 (rename it to scan it): ~/plugins/\\xE9t\\xE9.vst3" },
          { "~/plugins/Good.so" } },

        { "names holding a line break or a carriage return",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Good.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Line\nBreak.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Carriage\rReturn.so");
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Folder\rName/Inside.so");
              copyFixture ("vst3/ZQTestDescribe3.vst3", "plugins/New\nLine.vst3");
              // The same file as Good.so, which is scanned under that name.
              makeLink ("plugins/Good\n.so", "Good.so");
          },
          { "~/plugins" },
          { "Not scanned, its name holds a line break (rename it to scan it): ~/plugins/Carriage\\x0DReturn.so",
            "Not scanned, its name holds a line break (rename it to scan it): ~/plugins/Line\\x0ABreak.so",
            "Not scanned, its name holds a line break (rename it to scan it): ~/plugins/Folder\\x0DName/Inside.so",
            "Scanned: ~/plugins/Good.so" },
          { "Not scanned, its name holds a line break (rename it to scan it): ~/plugins/New\\x0ALine.vst3" },
          { "~/plugins/Good.so" } },

        { "a name both not UTF-8 and holding a line break",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/Caf\xe9\n.so");
          },
          { "~/plugins" },
          { "Not scanned, its name is not valid UTF-8 (rename it to scan it): ~/plugins/Caf\\xE9\\x0A.so" },
          {},
          {} },

        { "pipes named like plugins, which block whoever opens them",
          [] {
              copyFixture ("vst2/ZQTestDescribe.so", "plugins/A.so");
              makePipe ("plugins/x.so");
              makePipe ("plugins/x.vst3");
          },
          { "~/plugins" },
          { "Not scanned, not a plugin file (a pipe, socket or device): ~/plugins/x.so", "Scanned: ~/plugins/A.so" },
          { "Not scanned, not a plugin file (a pipe, socket or device): ~/plugins/x.vst3" },
          { "~/plugins/A.so" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        c.layOut();

        const auto paths = expandHome (c.searchPaths);
        const auto cached = expandHome (c.cached);

        ScanRecorder scan;
        scan.start (paths);
        ASSERT_TRUE (scan.waitUntilFinished (15000)) << scan.lines.joinIntoString ("\n");

        EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                         { "Scanning for VST plugins..." }, expandHome (c.vstLines),
                                         { "Scanning for VST3 plugins..." }, expandHome (c.vst3Lines),
                                         scanSummary (cached.size(), cached.size(), 0) }));

        auto onDisk = cachedIdentifiers();
        onDisk.sort (false);
        auto expected = cached;
        expected.sort (false);
        EXPECT_EQ (onDisk, expected);
        EXPECT_TRUE (missingPaths (onDisk).isEmpty()) << missingPaths (onDisk).joinIntoString ("\n");

        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
        EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    }
}

// A path holding a line break would be two entries of the loading marker, the second of which
// could name another plugin: such plugins are never loaded. Each is a hanging fixture, so that the
// marker would still name it when read, were it loading.
TEST_F (CandidateListingTest, APluginWhosePathHoldsALineBreakNeverReachesTheMarker)
{
    copyFixture ("vst2/ZQTestHang.so", "plugins/Hang.so");
    copyFixture ("vst2/ZQTestHang.so", "plugins/Line\nBreak.so");
    copyFixture ("vst2/ZQTestHang.so", "plugins/Carriage\rReturn.so");
    const auto hang = expandHome ("~/plugins/Hang.so");
    const juce::StringArray paths (expandHome ("~/plugins"));

    ScanRecorder scan;
    scan.start (paths);
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! loadingMarkerEntries().isEmpty(); }, 30000)) << scan.lines.joinIntoString ("\n");
    // The others would have begun loading by now: the loads start together.
    runMessageLoopUntil ([] { return false; }, 500);
    EXPECT_EQ (loadingMarkerEntries(), juce::StringArray (hang));

    releaseHang (juce::File (hang));
    ASSERT_TRUE (scan.waitUntilFinished());

    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for VST plugins..." },
                                     expandHome ({ "Not scanned, its name holds a line break (rename it to scan it): ~/plugins/Carriage\\x0DReturn.so",
                                                   "Not scanned, its name holds a line break (rename it to scan it): ~/plugins/Line\\x0ABreak.so",
                                                   "Scanned: ~/plugins/Hang.so" }),
                                     { "Scanning for VST3 plugins..." },
                                     scanSummary (1, 1, 0) }));
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (hang));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
}

// The listing itself, over empty files the VST format's test accepts by name: which of several
// paths to the same file is kept.
TEST_F (CandidateListingTest, OfSeveralPathsToAFileTheShallowestIsKept)
{
    struct Case
    {
        const char* name;
        std::function<void()> layOut;
        std::vector<juce::String> searchPaths, listed;
    };

    const auto emptyFile = [] (const std::string& relative)
    {
        makeParentFolder (relative);
        ASSERT_TRUE (juce::File (rawPath (relative).string()).create());
    };

    const Case cases[] = {
        { "a folder and a link to it at the same depth: the folder, though the link's name comes first",
          [&] {
              emptyFile ("p/b/x.so");
              makeLink ("p/a", "b");
          },
          { "~/p" },
          { "~/p/b/x.so" } },

        { "a deep folder and a shallow link to it: the link",
          [&] {
              emptyFile ("p/deep/er/x.so");
              makeLink ("p/short", "deep/er");
          },
          { "~/p" },
          { "~/p/short/x.so" } },

        { "two links at the same depth: the first name",
          [&] {
              emptyFile ("store/x.so");
              makeLink ("p/b", "../store");
              makeLink ("p/a", "../store");
          },
          { "~/p" },
          { "~/p/a/x.so" } },

        { "a file in an earlier search path: that one, however deep",
          [&] {
              emptyFile ("first/y/z/x.so");
              makeLink ("p/x.so", "../first/y/z/x.so");
              emptyFile ("p/w.so");
          },
          { "~/first", "~/p" },
          { "~/first/y/z/x.so", "~/p/w.so" } },

        { "a VST3 bundle's binaries are not the VST format's",
          [&] {
              emptyFile ("p/B.vst3/Contents/x86_64-linux/B.so");
              emptyFile ("p/A.so");
          },
          { "~/p" },
          { "~/p/A.so" } },
    };

    juce::VSTPluginFormat vst;
    const std::atomic<bool> notCancelled { false };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        c.layOut();

        juce::FileSearchPath searchPath;

        for (const auto& path : expandHome (c.searchPaths))
            searchPath.add (juce::File (path));

        const auto found = listPluginCandidates (vst, searchPath, notCancelled);
        EXPECT_EQ (found.paths, expandHome (c.listed));
        EXPECT_TRUE (found.notUtf8.isEmpty());
        EXPECT_TRUE (found.notFiles.isEmpty());
    }
}

// A listing held up until it is cancelled, as a tree of millions of files would hold it up.
static std::atomic<bool> listingSawItsCancel { false };

static PluginCandidates listUntilCancelled (juce::AudioPluginFormat&, const juce::FileSearchPath&, const std::atomic<bool>& cancelled)
{
    for (int i = 0; i < 1000 && ! cancelled.load(); ++i)
        juce::Thread::sleep (10);

    listingSawItsCancel = cancelled.load();
    return { juce::StringArray ("/nowhere/A.so"), {}, {}, {}, {} };
}

// The folders are listed off the message thread: the window goes on meanwhile, and a stop or the
// scanner's end ends the listing, whose result is then dropped.
TEST_F (CandidateListingTest, AListingInProgressLeavesTheMessageThreadFreeAndEndsWithAStop)
{
    for (const bool destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "scanner destroyed" : "stopped");
        SetUp();
        listingSawItsCancel = false;
        const juce::StringArray paths (folder ("plugins").getFullPathName());

        PluginScanner::Setup setup;
        setup.listCandidates = listUntilCancelled;
        ScanRecorder scan (setup);
        scan.start (paths);
        ASSERT_TRUE (scan.waitForLine ("Scanning for VST plugins...", 1000));

        bool answered = false;
        juce::MessageManager::callAsync ([&] { answered = true; });
        EXPECT_TRUE (runMessageLoopUntil ([&] { return answered; }, 1000)) << "the message thread is free";

        if (destroy)
        {
            scan.scanner.reset();
            EXPECT_TRUE (runMessageLoopUntil ([] { return listingSawItsCancel.load(); }, 2000));
            runMessageLoopUntil ([] { return false; }, 100);
            EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0), { "Scanning for VST plugins..." } }));
            continue;
        }

        scan.scanner->stopScan();
        ASSERT_TRUE (scan.waitUntilFinished (2000));
        EXPECT_TRUE (runMessageLoopUntil ([] { return listingSawItsCancel.load(); }, 2000));
        runMessageLoopUntil ([] { return false; }, 100);

        EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                         { "Scanning for VST plugins...", "Stop requested...",
                                           "Scan stopped by user. Found 0 new plugins." } }));
        EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
        EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    }
}
