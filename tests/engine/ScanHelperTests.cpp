// The helper process on its own: real plugins loaded in the real helper program, crashes, hangs
// ended by a kill, broken connections, and helpers that are missing or cannot start.

#include "HelperProtocol.h"
#include "ScanHelper.h"
#include "ScanTestHelpers.h"

#include <csignal>
#include <future>
#include <map>
#include <tuple>

namespace
{
// Everything a description holds but the time it was made, which differs from load to load.
juce::String everyFieldButInfoTime (const juce::PluginDescription& d)
{
    auto copy = d;
    copy.lastInfoUpdateTime = {};
    return copy.createXml()->toString() + juce::String ((int) d.hasSharedContainer);
}

juce::StringArray describeInProcess (const juce::String& formatName, const juce::String& identifier)
{
    juce::AudioPluginFormatManager formats;
    addDefaultFormatsToManager (formats);
    juce::OwnedArray<juce::PluginDescription> found;

    // JUCE creates VST2 instances on the message thread, which this is.
    for (auto* format : formats.getFormats())
        if (format->getName() == formatName)
            format->findAllTypesForFile (found, identifier);

    juce::StringArray fields;

    for (const auto* d : found)
        fields.add (everyFieldButInfoTime (*d));

    return fields;
}

// A frame as printf's octal escapes, length first, for a stand-in helper to send.
juce::String asPrintfEscapes (const juce::MemoryBlock& frame)
{
    juce::MemoryOutputStream bytes;
    bytes.writeInt ((int) frame.getSize());
    bytes << frame;

    juce::String escaped;

    for (size_t i = 0; i < bytes.getDataSize(); ++i)
        escaped << juce::String::formatted ("\\%03o", (unsigned) static_cast<const juce::uint8*> (bytes.getData())[i]);

    return escaped;
}

// A stand-in helper that answers that it is ready and then drops its end of the socket while it
// lives on; from its second start on it is the real helper.
juce::File writeFlakyHelper (const juce::File& folder)
{
    const auto script = folder.getChildFile ("flaky-helper");
    const auto startedOnce = folder.getChildFile ("started-once");
    const auto realHelper = ScanHelper::findExecutable();

    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (script.replaceWithText ("#!/bin/bash\n"
                                         "if [ -e '" + startedOnce.getFullPathName() + "' ]; then exec -a '" + realHelper.getFullPathName()
                                         + "' '" + realHelper.getFullPathName() + "' \"$@\"; fi\n"
                                         "touch '" + startedOnce.getFullPathName() + "'\n"
                                         "printf '" + asPrintfEscapes (HelperProtocol::encodeReady()) + "' >&$2\n"
                                         "eval \"exec $2>&-\"\n"
                                         "exec sleep 30\n",
                                         false, false, "\n"));
    EXPECT_TRUE (script.setExecutePermission (true));
    return script;
}

// A load on a thread of its own, for plugins that hang: the test kills it when it is done.
std::future<ScanHelper::Outcome> loadInBackground (ScanHelper& helper, const juce::String& formatName, const juce::String& plugin)
{
    return std::async (std::launch::async, [&helper, formatName, plugin]
    {
        juce::OwnedArray<juce::PluginDescription> found;
        return helper.load (formatName, plugin, found);
    });
}
} // namespace

class ScanHelperTest : public HostFolderTest
{
protected:
    static juce::String path (const juce::File& plugin) { return plugin.getFullPathName(); }
};

// What the helper sends back is what the format gives in this process, field for field: a real
// plugin nobody here wrote, a file of two plugins, and a shell of three hundred with names that
// are not ASCII.
TEST_F (ScanHelperTest, DescriptionsFromTheHelperEqualThoseMadeInProcess)
{
    const std::pair<const char*, juce::String> cases[] = {
        { "VST", debianVst2PluginPath },
        { "VST3", path (installFixture ("vst3/ZQTestMulti3.vst3", folder ("plugins"))) },
        { "VST", path (installFixture ("vst2/ZQTestShell.so", folder ("plugins"))) },
    };

    ScanHelper helper (ScanHelper::findExecutable());

    for (const auto& [formatName, identifier] : cases)
    {
        SCOPED_TRACE (identifier);
        const auto before = juce::Time::getCurrentTime();

        juce::OwnedArray<juce::PluginDescription> found;
        ASSERT_EQ (helper.load (formatName, identifier, found), ScanHelper::Outcome::described);

        juce::StringArray fields;

        for (const auto* d : found)
        {
            fields.add (everyFieldButInfoTime (*d));
            EXPECT_GE (d->lastInfoUpdateTime, before);
            EXPECT_LE (d->lastInfoUpdateTime, juce::Time::getCurrentTime());
        }

        EXPECT_EQ (fields, describeInProcess (formatName, identifier));
        EXPECT_GE (found.size(), 1);
    }

    EXPECT_EQ (runningHelpers().size(), 1u) << "one helper serves plugin after plugin";
}

TEST_F (ScanHelperTest, TheShellArrivesWithAllItsNames)
{
    const auto shell = path (installFixture ("vst2/ZQTestShell.so", folder ("plugins")));
    ScanHelper helper (ScanHelper::findExecutable());

    juce::OwnedArray<juce::PluginDescription> found;
    ASSERT_EQ (helper.load ("VST", shell, found), ScanHelper::Outcome::described);
    ASSERT_EQ (found.size(), 300);
    EXPECT_EQ (found[41]->name, "ZQTestShell 042");
    EXPECT_EQ (found[41]->descriptiveName, juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x84\x96 042 \xe2\x9c\x93\xf0\x9f\x8e\x9b")));
    EXPECT_TRUE (found[41]->hasSharedContainer);
}

// A crash ends the helper, not this process; the next load gets a new helper.
TEST_F (ScanHelperTest, ACrashIsReportedAndTheNextLoadGetsAFreshHelper)
{
    for (const auto* crash : { "vst2/ZQTestCrash.so", "vst3/ZQTestCrash3.vst3" })
    {
        SCOPED_TRACE (crash);
        ScanHelper helper (ScanHelper::findExecutable());
        const auto plugins = folder ("plugins");
        const auto bad = path (installFixture (crash, plugins));
        const auto good = path (installFixture ("vst2/ZQTestDescribe.so", plugins));

        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_EQ (helper.load (juce::String (crash).startsWith ("vst3") ? "VST3" : "VST", bad, found), ScanHelper::Outcome::crashed);
        EXPECT_TRUE (found.isEmpty());
        EXPECT_TRUE (runningHelpers().empty());

        EXPECT_EQ (helper.load ("VST", good, found), ScanHelper::Outcome::described);
        EXPECT_EQ (found.size(), 1);
    }

    EXPECT_TRUE (runningHelpers().empty()) << "a helper ends with its owner";
}

// A hang, also a VST2 plugin's on the helper's message thread, is ended by killing the helper.
TEST_F (ScanHelperTest, AKillEndsALoadThatHangs)
{
    for (const auto* hang : { "vst2/ZQTestHang.so", "vst3/ZQTestHang3.vst3" })
    {
        SCOPED_TRACE (hang);
        const auto plugin = path (installFixture (hang, folder ("plugins")));
        ScanHelper helper (ScanHelper::findExecutable());

        auto outcome = loadInBackground (helper, juce::String (hang).startsWith ("vst3") ? "VST3" : "VST", plugin);

        // However long the helper stays silent, the load waits: only a kill ends it.
        EXPECT_EQ (outcome.wait_for (std::chrono::seconds (2)), std::future_status::timeout);
        EXPECT_EQ (runningHelpers().size(), 1u);

        EXPECT_TRUE (helper.kill());
        ASSERT_EQ (outcome.wait_for (std::chrono::seconds (1)), std::future_status::ready);
        EXPECT_EQ (outcome.get(), ScanHelper::Outcome::killed);
        EXPECT_TRUE (runningHelpers().empty());
        EXPECT_FALSE (helper.kill()) << "no load in progress";
    }
}

// Keys pressed in the program's terminal never end the helper: it has a process group of its
// own, and as it may still be in the program's group when a key is pressed during its start, the
// signals of such keys stay blocked in it. A load in progress goes on through all three.
TEST_F (ScanHelperTest, TheTerminalsKeysDoNotReachTheHelper)
{
    const auto plugin = path (installFixture ("vst2/ZQTestHang.so", folder ("plugins")));
    ScanHelper helper (ScanHelper::findExecutable());

    auto outcome = loadInBackground (helper, "VST", plugin);

    ASSERT_TRUE (runMessageLoopUntil ([] { return runningHelpers().size() == 1; }));
    const auto helperPid = runningHelpers().front();
    EXPECT_EQ (::getpgid (helperPid), helperPid);
    EXPECT_NE (::getpgid (helperPid), ::getpgid (0));

    for (const int signalNumber : { SIGINT, SIGQUIT, SIGTSTP })
        EXPECT_EQ (::kill (helperPid, signalNumber), 0);

    EXPECT_EQ (outcome.wait_for (std::chrono::milliseconds (500)), std::future_status::timeout);
    EXPECT_EQ (runningHelpers(), std::vector<int> { helperPid });

    EXPECT_TRUE (helper.kill());
    EXPECT_EQ (outcome.get(), ScanHelper::Outcome::killed);
}

// A connection that breaks while the helper lives costs no plugin: the load is tried again.
TEST_F (ScanHelperTest, AConnectionLostWhileTheHelperLivesIsRetried)
{
    const auto plugin = path (installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")));
    ScanHelper helper (writeFlakyHelper (folder ("flaky")));

    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::described);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->fileOrIdentifier, plugin);
}

TEST_F (ScanHelperTest, WithoutAWorkingHelperLoadsAreRefusedAndTheReasonToldOnce)
{
    const auto notExecutable = folder ("helpers").getChildFile ("not-executable");
    ASSERT_TRUE (notExecutable.getParentDirectory().createDirectory());
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\n"));

    const std::pair<juce::File, juce::String> cases[] = {
        { folder ("helpers").getChildFile ("missing"), folder ("helpers").getChildFile ("missing").getFullPathName() + " is missing" },
        { notExecutable, notExecutable.getFullPathName() + " is not executable" },
        { juce::File ("/bin/false"), "/bin/false ended as it started" },
    };

    const auto plugin = path (installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")));

    for (const auto& [executable, reason] : cases)
    {
        SCOPED_TRACE (executable.getFullPathName());
        ScanHelper helper (executable);
        helper.checkExecutable();

        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::unavailable);
        EXPECT_EQ (helper.takeFailure(), reason);
        EXPECT_EQ (helper.takeFailure(), "");
        EXPECT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::unavailable);
    }
}

TEST_F (ScanHelperTest, AfterCloseNoLoadStartsAHelper)
{
    const auto plugin = path (installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")));
    ScanHelper helper (ScanHelper::findExecutable());
    helper.close();

    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::killed);
    EXPECT_TRUE (runningHelpers().empty());
}

// What a plugin reports in bytes that are not UTF-8 arrives as the bytes a load in this process
// holds: a Latin-1 maker, and a name cut in the middle of a character.
TEST_F (ScanHelperTest, PluginStringsArriveAsTheBytesJuceHolds)
{
    std::string cutName;

    for (int i = 0; i < 31; ++i)
        cutName += "\xd0\x96";

    const std::tuple<const char*, std::string, std::string> cases[] = {
        { "vst3/ZQTestLatin1Vendor3.vst3", "ZQTestLatin1Vendor3", "Soci\xe9t\xe9 Sonore" },
        { "vst3/ZQTestCutName3.vst3", cutName + "\xd0", "ZQ Test Fixtures" },
    };

    ScanHelper helper (ScanHelper::findExecutable());

    for (const auto& [plugin, name, maker] : cases)
    {
        SCOPED_TRACE (plugin);
        const auto identifier = path (installFixture (plugin, folder ("plugins")));

        juce::OwnedArray<juce::PluginDescription> found;
        ASSERT_EQ (helper.load ("VST3", identifier, found), ScanHelper::Outcome::described);
        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (std::string (found[0]->name.toRawUTF8()), name);
        EXPECT_EQ (std::string (found[0]->manufacturerName.toRawUTF8()), maker);
        EXPECT_EQ (juce::StringArray (everyFieldButInfoTime (*found[0])), describeInProcess ("VST3", identifier));
    }
}

// The helper holds its socket and its standard descriptors, and nothing of this process's: none
// of JUCE's sockets here, which a plugin could write into or keep open.
TEST_F (ScanHelperTest, TheHelperGetsItsSocketAndTheStandardDescriptorsOnly)
{
    const auto plugin = path (installFixture ("vst2/ZQTestHang.so", folder ("plugins")));
    ScanHelper helper (ScanHelper::findExecutable());

    auto outcome = loadInBackground (helper, "VST", plugin);

    ASSERT_TRUE (runMessageLoopUntil ([] { return runningHelpers().size() == 1; }));
    juce::Thread::sleep (300);

    // Each open descriptor's target: "socket:[inode]", "pipe:[inode]" or a path.
    const auto targets = [] (const juce::String& process)
    {
        std::map<int, juce::String> open;

        for (const auto& entry : juce::File ("/proc/" + process + "/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
            open[entry.getFileName().getIntValue()] = entry.getLinkedTarget().getFileName();

        return open;
    };

    const auto inHelper = targets (juce::String (runningHelpers().front()));
    const auto here = targets ("self");

    EXPECT_TRUE (inHelper.at (3).startsWith ("socket:")) << inHelper.at (3);

    for (const auto& [descriptor, target] : inHelper)
    {
        if (descriptor <= 2 || ! target.startsWith ("socket:"))
            continue;

        for (const auto& [ours, ourTarget] : here)
            EXPECT_NE (target, ourTarget) << "the helper's descriptor " << descriptor << " is this process's " << ours;
    }

    EXPECT_TRUE (helper.kill());
    EXPECT_EQ (outcome.get(), ScanHelper::Outcome::killed);
}

//==============================================================================
namespace
{
// A stand-in helper that says it is ready in the words of another version, then waits.
juce::File writeHelperOfAnotherVersion (const juce::File& folder, const juce::MemoryBlock& readyFrame)
{
    const auto script = folder.getChildFile ("ZQHostPluginScannerHelper");
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (script.replaceWithText ("#!/bin/bash\nprintf '" + asPrintfEscapes (readyFrame) + "' >&$2\nexec sleep 30\n",
                                         false, false, "\n"));
    EXPECT_TRUE (script.setExecutePermission (true));
    return script;
}

juce::MemoryBlock readyFrameNaming (const juce::String& version)
{
    juce::MemoryOutputStream out;
    out.writeByte ('H');
    out.write (version.toRawUTF8(), version.getNumBytesAsUTF8() + 1);
    return out.getMemoryBlock();
}
} // namespace

// A helper of another version, as after an upgrade under a running program, loads nothing: its
// frames may mean something else. One of the first versions' names no version at all.
TEST_F (ScanHelperTest, AHelperOfAnotherVersionIsNotUsed)
{
    const auto plugin = path (installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")));
    const char unnamed = 'H';

    for (const auto& [frame, version] : { std::pair (readyFrameNaming ("0.9.0 (helper frames 1)"), juce::String ("0.9.0 (helper frames 1)")),
                                          std::pair (juce::MemoryBlock (&unnamed, 1), juce::String()) })
    {
        ScanHelper helper (writeHelperOfAnotherVersion (folder ("other"), frame));
        juce::OwnedArray<juce::PluginDescription> found;

        EXPECT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::otherVersion);
        EXPECT_EQ (helper.getOtherVersion(), version);
        EXPECT_TRUE (found.isEmpty());
        EXPECT_EQ (helper.getProcessId(), 0) << "ended at once";
    }
}

// The scan says so in one line and stops: nothing is loaded, nothing excluded. The command, whose
// helper is the one beside it, exits with its own status.
TEST_F (ScanHelperTest, AScanWithAHelperOfAnotherVersionStopsAndExcludesNothing)
{
    const auto plugins = folder ("plugins");
    installFixture ("vst2/ZQTestDescribe.so", plugins);
    installFixture ("vst2/ZQTestCrash.so", plugins);
    const auto other = writeHelperOfAnotherVersion (folder ("other"), readyFrameNaming ("0.9.0 (helper frames 1)"));
    const auto line = "Not scanning: the plugin helper " + other.getFullPathName()
                    + " belongs to another version of this program (0.9.0 (helper frames 1), this is "
                    + HelperProtocol::programVersion() + "): restart the program to scan";

    ScanRecorder scan (withHelper (other));
    scan.scanner->setJobs (2);
    scan.run (juce::StringArray (plugins.getFullPathName()));

    EXPECT_EQ (scan.lines, joined ({ scanHeader (juce::StringArray (plugins.getFullPathName()), 0),
                                     { "Scanning for VST plugins...", line } }));
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 0, 0 } }));
    EXPECT_TRUE (scan.scanner->endedForHelperOfOtherVersion());
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    EXPECT_TRUE (cachedIdentifiers().isEmpty());
    // The folder stays the scan's until its loads have returned.
    EXPECT_TRUE (runMessageLoopUntil ([] { return ! HostFolderLock (HostDataFolder::getZQHostDirectory()).isHeldElsewhere(); }));
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");

    // The command finds its helper beside itself.
    const auto command = folder ("other").getChildFile ("zq-host-plugin-scan");
    ASSERT_TRUE (juce::File (ZQ_SCAN_COMMAND).copyFileTo (command));
    ASSERT_TRUE (command.setExecutePermission (true));

    juce::ChildProcess run;
    ASSERT_TRUE (run.start (juce::StringArray (command.getFullPathName(), plugins.getFullPathName())));
    const auto output = run.readAllProcessOutput();
    ASSERT_TRUE (run.waitForProcessToFinish (60000));
    EXPECT_EQ (run.getExitCode(), 6u) << output;
    EXPECT_TRUE (output.contains (line.replace (other.getFullPathName(), folder ("other").getChildFile ("ZQHostPluginScannerHelper").getFullPathName()))) << output;
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
}

// A helper serves a bounded number of plugins, so that what they leave in it stays bounded too.
TEST_F (ScanHelperTest, AHelperIsReplacedAfterItsShareOfLoads)
{
    const auto plugin = path (installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")));
    ScanHelper helper (ScanHelper::findExecutable());
    std::vector<pid_t> servedBy;

    for (int i = 0; i <= ScanHelper::maxLoadsPerHelper; ++i)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        ASSERT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::described);
        EXPECT_EQ (helper.wasLastLoadInFreshHelper(), i % ScanHelper::maxLoadsPerHelper == 0) << i;
        servedBy.push_back (helper.getProcessId());
    }

    EXPECT_EQ (std::count (servedBy.begin(), servedBy.end(), servedBy.front()), ScanHelper::maxLoadsPerHelper);
    EXPECT_NE (servedBy.back(), servedBy.front());
}

//==============================================================================
namespace
{
// Paths below the test's folder; a link's target that starts with "/" is below it too.
struct LinkedProgramCase
{
    const char* name;
    const char* program;                                     // the real program
    const char* helper;                                      // where its helper lies
    std::vector<std::pair<const char*, const char*>> links;  // each link and its target
    const char* startedBy;                                   // the path the program is named by
};

void PrintTo (const LinkedProgramCase& c, std::ostream* os) { *os << c.name; }

class ScanHelperLinkTest : public ScanHelperTest, public ::testing::WithParamInterface<LinkedProgramCase>
{
};
} // namespace

// A program named by a symbolic link, as one linked into PATH is, finds the helper beside the
// file it really is, or in that file's libexec/; the link's own folder holds none.
TEST_P (ScanHelperLinkTest, FindsTheHelperOfTheRealProgram)
{
    const auto& c = GetParam();
    const auto below = [] (const char* p) { return folder ("").getFullPathName() + p; };

    for (const auto* file : { c.program, c.helper })
    {
        ASSERT_TRUE (folder (file).getParentDirectory().createDirectory());
        ASSERT_TRUE (folder (file).replaceWithText ("#!/bin/sh\n"));
    }

    for (const auto& [link, target] : c.links)
    {
        ASSERT_TRUE (folder (link).getParentDirectory().createDirectory());
        ASSERT_TRUE (juce::File::createSymbolicLink (folder (link), target[0] == '/' ? below (target) : juce::String (target), false)) << link;
    }

    EXPECT_EQ (ScanHelper::findExecutableOf (folder (c.startedBy)).getFullPathName(), folder (c.helper).getFullPathName());
}

INSTANTIATE_TEST_SUITE_P (Links, ScanHelperLinkTest, ::testing::Values (
    LinkedProgramCase { "AbsoluteLink", "build/scan", "build/ZQHostPluginScannerHelper",
                        { { "bin/scan", "/build/scan" } }, "bin/scan" },
    LinkedProgramCase { "RelativeLink", "build/scan", "build/ZQHostPluginScannerHelper",
                        { { "bin/scan", "../build/scan" } }, "bin/scan" },
    LinkedProgramCase { "ChainOfLinks", "build/scan", "build/ZQHostPluginScannerHelper",
                        { { "bin/scan", "/other/scan" }, { "other/scan", "../build/scan" } }, "bin/scan" },
    LinkedProgramCase { "LinkedFolder", "build/scan", "build/ZQHostPluginScannerHelper",
                        { { "opt", "/build" } }, "opt/scan" },
    LinkedProgramCase { "LinkToTheInstalledProgram", "usr/bin/scan", "usr/libexec/zq-host-plugin-scanner/ZQHostPluginScannerHelper",
                        { { "local/bin/scan", "/usr/bin/scan" } }, "local/bin/scan" },
    LinkedProgramCase { "NoLink", "build/scan", "build/ZQHostPluginScannerHelper", {}, "build/scan" }),
    [] (const auto& info) { return std::string (info.param.name); });

namespace
{
// A helper that is this version's at its first start and another version's after, as one an
// upgrade replaced in the middle of a scan.
juce::File writeHelperReplacedAfterItsFirstStart (const juce::File& folder)
{
    const auto script = folder.getChildFile ("ZQHostPluginScannerHelper");
    const auto realHelper = juce::File (ZQ_SCAN_COMMAND).getSiblingFile ("ZQHostPluginScannerHelper");
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (script.replaceWithText ("#!/bin/bash\n"
                                         "if [ ! -e \"$0.started\" ]; then : > \"$0.started\"; exec '" + realHelper.getFullPathName() + "' \"$@\"; fi\n"
                                         "printf '" + asPrintfEscapes (readyFrameNaming ("9.9.9 (helper frames 9)")) + "' >&$2\n"
                                         "exec sleep 30\n",
                                         false, false, "\n"));
    EXPECT_TRUE (script.setExecutePermission (true));
    return script;
}
} // namespace

// Replaced by another version's helper after 64 plugins: the scan stops there as a stop does,
// keeping and saying what it found, and the command's status says the scan was cut short.
TEST_F (ScanHelperTest, AHelperOfAnotherVersionMidScanStopsTheScanWithWhatItFound)
{
    const auto plugins = folder ("plugins");

    for (int i = 0; i < 70; ++i)
        installFixture ("vst2/ZQTestDescribe.so", plugins, "Copy" + juce::String (i).paddedLeft ('0', 2) + ".so");

    const auto helper = writeHelperReplacedAfterItsFirstStart (folder ("other"));
    ScanRecorder scan (withHelper (helper));
    scan.scanner->setJobs (1);
    scan.run (juce::StringArray (plugins.getFullPathName()));

    juce::StringArray found;

    for (const auto& line : scan.lines)
        if (line.startsWith ("Scanned: "))
            found.add (line);

    EXPECT_EQ (found.size(), ScanHelper::maxLoadsPerHelper) << scan.lines.joinIntoString ("\n");
    EXPECT_EQ (scan.lines[scan.lines.size() - 1],
               "Scan stopped: the plugin helper " + helper.getFullPathName() + " belongs to another version of this program (9.9.9 (helper frames 9), this is "
                   + HelperProtocol::programVersion() + "): restart the program to scan the rest. Found 64 new plugins.");
    EXPECT_EQ (scan.finished, (std::vector<std::pair<int, int>> { { 64, 0 } }));
    EXPECT_TRUE (scan.scanner->scannedBeforeTheHelperOfOtherVersion());
    EXPECT_EQ (cachedIdentifiers().size(), 64);
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");

    // The command, run beside that helper, says so in its status.
    ASSERT_TRUE (hostDirectory().deleteRecursively());
    ASSERT_TRUE (helper.getSiblingFile ("ZQHostPluginScannerHelper.started").deleteFile());
    const auto command = folder ("other").getChildFile ("zq-host-plugin-scan");
    ASSERT_TRUE (juce::File (ZQ_SCAN_COMMAND).copyFileTo (command));
    ASSERT_TRUE (command.setExecutePermission (true));

    juce::ChildProcess run;
    ASSERT_TRUE (run.start (juce::StringArray (command.getFullPathName(), "--jobs", "1", plugins.getFullPathName())));
    const auto output = run.readAllProcessOutput();
    ASSERT_TRUE (run.waitForProcessToFinish (60000));
    EXPECT_EQ (run.getExitCode(), 8u) << output;
    EXPECT_TRUE (output.contains ("restart the program to scan the rest. Found 64 new plugins.")) << output;
}

// Once helpers have served, one that will not start for a moment (its program replaced on disk, as
// a package's update replaces it) is tried again, and the load goes on in it; one that will not
// start for good leaves that plugin unscanned, saying why, rather than loading it in this process.
// Before any helper served, one that cannot start sends the loads to this process, as before.
TEST_F (ScanHelperTest, AHelperThatWillNotStartAfterOthersServedIsTriedAgain)
{
    const auto plugin = path (installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")));
    const auto program = folder ("helper").getChildFile ("ZQHostPluginScannerHelper");
    ASSERT_TRUE (folder ("helper").createDirectory());
    ASSERT_TRUE (ScanHelper::findExecutable().copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));

    ScanHelper helper (program);
    juce::OwnedArray<juce::PluginDescription> found;
    ASSERT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::described);

    // Not executable for a second, when the next helper is to start.
    helper.kill();
    ASSERT_TRUE (program.setExecutePermission (false));
    auto restored = std::async (std::launch::async, [&]
    {
        std::this_thread::sleep_for (std::chrono::seconds (1));
        return program.setExecutePermission (true);
    });

    const auto before = juce::Time::getMillisecondCounter();
    found.clear();
    EXPECT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::described);
    EXPECT_EQ (found.size(), 1);
    EXPECT_TRUE (restored.get());
    EXPECT_GE (juce::Time::getMillisecondCounter() - before, 900u) << "it waited for the helper";
    EXPECT_TRUE (helper.isAvailable());

    // For good: the plugin is given up, the helper still counts as there.
    helper.kill();
    ASSERT_TRUE (program.setExecutePermission (false));
    EXPECT_EQ (helper.load ("VST", plugin, found), ScanHelper::Outcome::notStarted);
    EXPECT_TRUE (helper.getStartError().contains ("could not be started")) << helper.getStartError();
    EXPECT_TRUE (helper.isAvailable());

    // A scan whose first helper cannot start loads in this process.
    ScanHelper neverStarted (program);
    EXPECT_EQ (neverStarted.load ("VST", plugin, found), ScanHelper::Outcome::unavailable);
    EXPECT_FALSE (neverStarted.isAvailable());
}
