// Why a plugin failed, as real scans tell it of plugins that fail for everyday reasons: the line
// under each failure in the log, the cause line above its record in the exclude list, what the
// system said and the plugin printed in the exclusion's details, and --list-excluded; and an
// exclusion whose cause lay outside the plugin, tried again once that may have changed.

#include "CommandRun.h"
#include "ExclusionDetails.h"
#include "PluginBinary.h"

#include <sys/syscall.h>

namespace
{
// A copy of a real library, its ELF header claiming another class and machine.
juce::File withElfHeader (const juce::File& library, juce::uint8 elfClass, juce::uint16 machine, const juce::File& copy)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (library.loadFileAsData (bytes));
    bytes[4] = (char) elfClass;
    bytes[18] = (char) (machine & 0xff);
    bytes[19] = (char) (machine >> 8);
    EXPECT_TRUE (copy.getParentDirectory().createDirectory());
    EXPECT_TRUE (copy.replaceWithData (bytes.getData(), bytes.getSize()));
    return copy;
}

// A processor other than this one, as an ELF header names it: arm64, or x86-64 on arm64.
juce::uint16 anotherMachine()
{
   #if defined (__aarch64__)
    return 62;
   #else
    return 183;
   #endif
}

juce::File writtenFile (const juce::File& file, const juce::String& text)
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

// Until the clock has passed `time`, to the millisecond, so that what changes now is after it.
void waitUntilAfter (juce::Time time)
{
    while (juce::Time::getCurrentTime() <= time)
        std::this_thread::yield();
}

juce::String thisMachineFolder()
{
    return binaryOf (fixture ("vst3/ZQTestDescribe3.vst3")).getParentDirectory().getFileName();
}

// What a scan of the one plugin logs, its failure's lines in place.
juce::StringArray scanLog (const juce::String& folder, bool isVst3, const juce::StringArray& failure)
{
    const auto formats = isVst3 ? joined ({ { "Scanning for VST plugins...", "Scanning for VST3 plugins..." }, failure })
                                : joined ({ { "Scanning for VST plugins..." }, failure, { "Scanning for VST3 plugins..." } });
    return joined ({ scanHeader (juce::StringArray (folder), 0), formats, scanSummary (0, 0, 1) });
}

class FailureCauseTest : public HostFolderTest
{
protected:
    // The one exclusion's record, its details, and the list's text as written.
    static ExcludedPlugin onlyExclusion()
    {
        const auto excluded = readExcludedPlugins (hostDirectory());
        EXPECT_EQ (excluded.size(), 1u);
        return excluded.empty() ? ExcludedPlugin() : excluded.front();
    }
};
} // namespace

//==============================================================================
// The everyday reasons a plugin will not load on Linux, each in the words the helper finds for it
// where the system's loader says less, or something else.
TEST_F (FailureCauseTest, EachPluginThatWillNotLoadIsToldWhy)
{
    const auto other = PluginBinary::describeMachine (2, anotherMachine());
    const auto here = PluginBinary::describeThisMachine();

    const struct
    {
        const char* name;
        std::function<juce::File (const juce::File& folder)> make;
        const char* causeKey;
        juce::String cause;
        juce::String loaderSaid; // how the details begin
    } cases[] = {
        { "a library it needs is missing", [] (const juce::File& f) { return installFixture ("vst2/ZQTestNeedsLibrary.so", f); },
          "missing library", "needs libzqtestneeded.so.1, which is not installed",
          "The system's loader said: libzqtestneeded.so.1: cannot open shared object file: No such file or directory" },
        { "a symbol no library has", [] (const juce::File& f) { return installFixture ("vst2/ZQTestUndefinedSymbol.so", f); },
          "missing symbol", "needs the symbol zq::fixture::missingFunction(int), which none of its libraries provides",
          "The system's loader said: <plugin>: undefined symbol: _ZN2zq7fixture15missingFunctionEi" },
        { "a text file", [] (const juce::File& f) { return writtenFile (f.getChildFile ("ReadMe.so"), "Install the plugin into ~/.vst\n"); },
          "not a library", "is a text file, not a plugin library", "The system's loader said: <plugin>: " },
        { "an empty file", [] (const juce::File& f) { return writtenFile (f.getChildFile ("Empty.so"), {}); },
          "not a library", "is an empty file, not a plugin library", "The system's loader said: <plugin>: file too short" },
        { "a binary for another processor",
          [] (const juce::File& f) { return withElfHeader (fixture ("vst2/ZQTestDescribe.so"), 2, anotherMachine(), f.getChildFile ("Other.so")); },
          "wrong architecture", "is built for " + other + "; this machine runs " + here,
          "The system's loader said: <plugin>: cannot open shared object file: No such file or directory" },
        { "a 32-bit binary",
          [] (const juce::File& f) { return withElfHeader (fixture ("vst2/ZQTestDescribe.so"), 1, 3, f.getChildFile ("Old.so")); },
          "wrong architecture", "is built for 32-bit x86; this machine runs " + here,
          "The system's loader said: <plugin>: wrong ELF class: ELFCLASS32" },
        { "a library without an entry point", [] (const juce::File& f) { return installFixture ("vst2/ZQTestNoEntry.so", f); },
          "not a plugin", "not a plugin: it has no VST entry point (VSTPluginMain or main)", "It looked up: VSTPluginMain, main, and found none" },
        { "a bundle for another processor only",
          [] (const juce::File& f)
          {
              const auto bundle = installFixture ("vst3/ZQTestDescribe3.vst3", f);
              EXPECT_TRUE (bundle.getChildFile ("Contents").getChildFile (thisMachineFolder()).moveFileTo (bundle.getChildFile ("Contents/aarch64-linux")));
              return bundle;
          },
          "no binary", "has no binary for this machine (" + thisMachineFolder() + "), only for aarch64-linux", "JUCE loads <plugin>/Contents/" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        const auto folder = FailureCauseTest::folder ("plugins");
        const auto plugin = c.make (folder).getFullPathName();

        ScanRecorder scan;
        scan.run (juce::StringArray (folder.getFullPathName()));

        EXPECT_EQ (scan.lines, scanLog (folder.getFullPathName(), plugin.endsWith (".vst3"),
                                        { "FAILED: " + plugin, causeLine (c.cause), "Added to exclude list: " + plugin }));

        const auto list = juce::String (readBytes (HostDataFolder::excludeListFileName));
        EXPECT_TRUE (list.startsWith ("# cause [" + juce::String (c.causeKey) + "]: " + c.cause + "\n# excluded ")) << list;
        const auto excluded = onlyExclusion();
        EXPECT_EQ (excluded.entry.reason, ExcludeList::Reason::failedToLoad);
        EXPECT_TRUE (excluded.details.startsWith (c.loaderSaid.replace ("<plugin>", plugin))) << excluded.details;
        EXPECT_EQ (excluded.output, "");
    }
}

// A crash names its signal and whose code it was in: a library the plugin brought, beside it; or
// the system's loader, which faults reading a binary cut short.
TEST_F (FailureCauseTest, ACrashSaysWhoseCodeCrashed)
{
    const struct
    {
        const char* name;
        std::function<juce::File (const juce::File& folder)> make;
        const char* causeKey;
        juce::String cause;
        juce::String inFile;
    } cases[] = {
        { "in a library it loaded",
          [] (const juce::File& f)
          {
              EXPECT_TRUE (fixture ("libs/libzqtestneeded.so.1").copyFileTo (f.getChildFile ("libzqtestneeded.so.1")));
              return installFixture ("vst2/ZQTestCrashInLibrary.so", f);
          },
          "crashed", "crashed (SIGSEGV, Segmentation fault) in libzqtestneeded.so.1, a library it loaded (<folder>)",
          "<folder>/libzqtestneeded.so.1" },
        { "the loader, in a binary cut short",
          [] (const juce::File& f)
          {
              juce::MemoryBlock whole;
              EXPECT_TRUE (fixture ("vst2/ZQTestDescribe.so").loadFileAsData (whole));
              const auto cut = f.getChildFile ("Downloading.so");
              EXPECT_TRUE (cut.replaceWithData (whole.getData(), 3000));
              return cut;
          },
          "not a library",
          "is cut short: the file ends before its contents do (a download or copy that did not finish?), and the system's "
          "loader crashed (SIGBUS, Bus error) reading it",
          "ld-linux" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        const auto folder = FailureCauseTest::folder ("plugins");
        ASSERT_TRUE (folder.createDirectory());
        const auto plugin = c.make (folder).getFullPathName();
        const auto cause = c.cause.replace ("<folder>", folder.getFullPathName());

        ScanRecorder scan;
        scan.run (juce::StringArray (folder.getFullPathName()));

        EXPECT_EQ (scan.lines, scanLog (folder.getFullPathName(), false,
                                        { "CRASHED: " + plugin + " - excluding", causeLine (cause), "Added to exclude list: " + plugin,
                                          "Restarted scanner after crash, continuing..." }));

        const auto excluded = onlyExclusion();
        EXPECT_EQ (excluded.entry.reason, ExcludeList::Reason::crashed);
        EXPECT_EQ (excluded.entry.causeKey, c.causeKey);
        EXPECT_EQ (excluded.entry.cause, cause);
        EXPECT_TRUE (excluded.details.contains ("The crashing instruction lay in: ")) << excluded.details;
        EXPECT_TRUE (excluded.details.contains (c.inFile.replace ("<folder>", folder.getFullPathName()))) << excluded.details;
    }
}

//==============================================================================
namespace
{
// The one helper this process started; a child it forked shares its command line.
int onlyHelper()
{
    std::vector<int> ours;

    for (const auto helper : runningHelpers())
    {
        juce::FileInputStream status { juce::File ("/proc/" + juce::String (helper) + "/status") };
        juce::StringArray lines;
        lines.addLines (status.openedOk() ? status.readEntireStreamAsString() : juce::String());

        for (const auto& line : lines)
            if (line.startsWith ("PPid:") && line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue() == (int) getpid())
                ours.push_back (helper);
    }

    return ours.size() == 1 ? ours.front() : 0;
}

// Whether the helper's loading thread (its main thread) is in the state a hang puts it in.
bool isInState (int helper, const juce::String& state)
{
    const auto task = "/proc/" + juce::String (helper) + "/task/" + juce::String (helper) + "/";
    juce::FileInputStream stat { juce::File (task + "stat") }, call { juce::File (task + "syscall") };

    if (! stat.openedOk() || ! call.openedOk())
        return false;

    const auto statText = stat.readEntireStreamAsString();
    const auto running = statText.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('R');

    if (state == "running")
        return running;

    const auto number = call.readEntireStreamAsString().upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
    const std::pair<const char*, std::vector<long>> calls[] = {
        { "poll", {
                 #ifdef SYS_poll
                   SYS_poll,
                 #endif
                   SYS_ppoll } },
        { "futex", { SYS_futex } },
        { "wait", { SYS_wait4, SYS_waitid } },
        { "sleep", { SYS_nanosleep, SYS_clock_nanosleep } },
    };

    for (const auto& [name, numbers] : calls)
        if (state == name)
            return ! running && std::find (numbers.begin(), numbers.end(), number) != numbers.end();

    return false;
}
} // namespace

// A plugin that runs out of time is told by what its loading thread was doing at the limit.
TEST_F (FailureCauseTest, ATimeOutSaysWhatTheLoadingThreadWasDoing)
{
    const struct
    {
        const char* fixture;
        const char* state; // what the thread does once the plugin hangs
        juce::String cause; // how the cause begins
        bool needsDisplay;
    } cases[] = {
        { "vst2/ZQTestSocketHang.so", "poll", "was waiting on a network connection to 127.0.0.1:", false },
        { "vst2/ZQTestSpin.so", "running", "was busy on the CPU when its time was up (", false },
        { "vst2/ZQTestLockHang.so", "futex", "was waiting on a lock, or for another of its threads, when its time was up", false },
        { "vst2/ZQTestChildHang.so", "wait", "was waiting for a child process to end when its time was up (process ", false },
        { "vst2/ZQTestDisplayHang.so", "poll", "was waiting on the display (", true },
        { "vst2/ZQTestHang.so", "sleep", "was sleeping when its time was up", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);

        if (c.needsDisplay && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        {
            ADD_FAILURE() << "no X display to wait on: the tests run under Xvfb";
            continue;
        }

        SetUp();
        const auto folder = FailureCauseTest::folder ("plugins");
        const auto plugin = installFixture (c.fixture, folder);

        ScanRecorder scan (onTestClock());
        scan.start (juce::StringArray (folder.getFullPathName()));
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            const auto helper = onlyHelper();
            return lastLoadingMarkerEntry() == plugin.getFullPathName() && helper != 0 && isInState (helper, c.state);
        }, 30000));

        TestClock::now += 15001;
        ASSERT_TRUE (scan.waitUntilFinished());
        releaseHang (plugin);

        ASSERT_GE (scan.lines.size(), 8);
        EXPECT_EQ (scan.lines[5], "TIMEOUT (15s): " + plugin.getFullPathName() + " - skipping");
        EXPECT_TRUE (scan.lines[6].startsWith (causeLine (c.cause))) << scan.lines[6];
        EXPECT_EQ (scan.lines[7], "Added to exclude list: " + plugin.getFullPathName());

        const auto excluded = onlyExclusion();
        EXPECT_EQ (excluded.entry.causeKey, "timed out");
        EXPECT_EQ (causeLine (excluded.entry.cause), scan.lines[6]);
        EXPECT_TRUE (excluded.details.startsWith ("Its loading thread's state: ")) << excluded.details;
    }
}

//==============================================================================
// What a plugin prints while it loads is kept with its failure, and never reaches the command's
// own output; a plugin that writes megabytes is found all the same.
TEST_F (FailureCauseTest, WhatAPluginPrintsIsKeptWithItsFailureAndNowhereElse)
{
    const auto folder = FailureCauseTest::folder ("plugins");
    const auto talkative = installFixture ("vst2/ZQTestTalkative.so", folder).getFullPathName();
    const auto flood = installFixture ("vst2/ZQTestFlood.so", folder).getFullPathName();

    CommandRun run ({ "--jobs", "1", folder.getFullPathName() }, CommandRun::ErrorTo::pipe, CommandRun::OutputTo::pipe);
    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();

    EXPECT_TRUE (run.logLines().contains ("Scanned: " + flood)) << run.outputText();
    EXPECT_TRUE (run.logLines().contains ("FAILED: " + talkative)) << run.outputText();
    EXPECT_FALSE (run.outputText().contains ("ZQTestTalkative: ")) << run.outputText();
    EXPECT_FALSE (run.outputText().contains (juce::String::repeatedString ("=", 100))) << "the flood";
    EXPECT_EQ (run.errorText(), "");

    const auto excluded = onlyExclusion();
    EXPECT_EQ (excluded.entry.path, talkative);
    EXPECT_EQ (excluded.output, "ZQTestTalkative: starting up\nZQTestTalkative: no licence found in ~/.zqtest (error 7)\n");

    // The command shows it too, under the plugin's line, as the window's details do.
    CommandRun list ({ "--list-excluded", "--details" });
    ASSERT_EQ (list.waitForExit(), 0) << list.errorText();
    EXPECT_EQ (list.outputText(),
               talkative + "\t" + excluded.entry.excludedAt.formatted ("%Y-%m-%d %H:%M:%S")
                   + "\tfailed to load: loads, but its entry point VSTPluginMain gave no plugin that could be described\n"
                     "  It looked up: VSTPluginMain; found VSTPluginMain\n"
                     "  It printed:\n"
                     "    ZQTestTalkative: starting up\n"
                     "    ZQTestTalkative: no licence found in ~/.zqtest (error 7)\n");

    CommandRun plain ({ "--list-excluded" });
    ASSERT_EQ (plain.waitForExit(), 0) << plain.errorText();
    EXPECT_EQ (plain.outputText(), list.outputText().upToFirstOccurrenceOf ("\n", true, false));
}

//==============================================================================
// A plugin excluded for a library that was missing is tried again once the library may be there:
// after the system's libraries changed (a package installed), or its own folder did (the library
// put beside it); not before, and never one whose fault is its own.
TEST_F (FailureCauseTest, AMissingLibraryIsTriedAgainOnceItMayBeThere)
{
    const auto plugins = folder ("plugins");
    const auto needs = installFixture ("vst2/ZQTestNeedsLibrary.so", plugins).getFullPathName();
    const auto noEntry = installFixture ("vst2/ZQTestNoEntry.so", plugins).getFullPathName();
    const juce::StringArray paths (plugins.getFullPathName());

    // The loader's cache as it stands before the first scan, and the folder the library is
    // installed into later, which the loader searches.
    const auto loaderCache = writtenFile (folder ("etc/ld.so.cache"), "cache");
    ASSERT_TRUE (loaderCache.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (plugins.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    const auto systemLibraries = folder ("usr/lib");
    ASSERT_TRUE (systemLibraries.createDirectory());
    const ScopedEnvironmentVariable searched ("LD_LIBRARY_PATH", systemLibraries.getFullPathName());

    auto setup = PluginScanner::Setup();
    setup.systemLibraries = loaderCache;

    const auto scanOnce = [&]
    {
        ScanRecorder scan (setup);
        scan.run (paths);
        return scan.lines;
    };

    auto first = scanOnce();
    EXPECT_TRUE (first.contains ("FAILED: " + needs));
    EXPECT_TRUE (first.contains ("FAILED: " + noEntry));

    // Nothing changed: nothing is loaded.
    auto unchanged = scanOnce();
    EXPECT_TRUE (unchanged.contains ("Excluded 2 plugins from VST scan")) << unchanged.joinIntoString ("\n");
    EXPECT_FALSE (unchanged.joinIntoString ("\n").contains ("FAILED")) << unchanged.joinIntoString ("\n");

    // The library installed, the loader's cache rewritten: the plugin is found; the one that is no
    // plugin stays excluded.
    waitUntilAfter (ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getEntries().back().excludedAt);
    ASSERT_TRUE (fixture ("libs/libzqtestneeded.so.1").copyFileTo (systemLibraries.getChildFile ("libzqtestneeded.so.1")));
    ASSERT_TRUE (loaderCache.replaceWithText ("cache, rewritten"));
    auto installed = scanOnce();
    EXPECT_EQ (installed, joined ({ { "Loaded plugin cache: 0 plugins", "Loaded 2 excluded plugins" }, scanHeader (paths, 0),
                                    { "Scanning for VST plugins...", "Excluded 1 plugins from VST scan",
                                      "The system's libraries changed since it was excluded for a missing or old library, scanning it again: " + needs,
                                      "Scanned: " + needs, "Scanning for VST3 plugins..." },
                                    scanSummary (1, 1, 0) }));
    EXPECT_EQ (exclusions(), juce::StringArray (noEntry + " (failed to load)"));
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (needs));
}

// The same healing through the plugin's own folder; a plugin still broken after the change costs
// one load, and is excluded again with the new time.
TEST_F (FailureCauseTest, ALibraryPutBesideThePluginMendsItsExclusion)
{
    const auto plugins = folder ("plugins");
    const auto needs = installFixture ("vst2/ZQTestNeedsLibrary.so", plugins).getFullPathName();
    const juce::StringArray paths (plugins.getFullPathName());
    ASSERT_TRUE (plugins.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));

    ScanRecorder().run (paths);
    const auto firstExclusion = onlyExclusion().entry.excludedAt;

    // Something else put beside it first: tried once, still broken, excluded anew.
    waitUntilAfter (firstExclusion);
    ASSERT_TRUE (writtenFile (plugins.getChildFile ("README.txt"), "the library comes separately").existsAsFile());
    const auto tryAgain = "Its folder changed since it was excluded for a missing library, scanning it again: " + needs;
    ScanRecorder stillBroken;
    stillBroken.run (paths);
    EXPECT_TRUE (stillBroken.lines.contains (tryAgain)) << stillBroken.lines.joinIntoString ("\n");
    EXPECT_TRUE (stillBroken.lines.contains ("FAILED: " + needs));
    EXPECT_GT (onlyExclusion().entry.excludedAt, firstExclusion);

    ScanRecorder again;
    again.run (paths);
    EXPECT_FALSE (again.lines.contains (tryAgain)) << "one load per change";

    // The library beside it: found.
    waitUntilAfter (onlyExclusion().entry.excludedAt);
    ASSERT_TRUE (fixture ("libs/libzqtestneeded.so.1").copyFileTo (plugins.getChildFile ("libzqtestneeded.so.1")));
    ScanRecorder mended;
    mended.run (paths);
    EXPECT_TRUE (mended.lines.contains (tryAgain)) << mended.lines.joinIntoString ("\n");
    EXPECT_TRUE (mended.lines.contains ("Scanned: " + needs)) << mended.lines.joinIntoString ("\n");
    EXPECT_TRUE (exclusions().isEmpty());
}
