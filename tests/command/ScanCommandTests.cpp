// The command-line scanner, run as a program from a shell would run it: its log, its files, its
// exit statuses, Ctrl-C, and one scan at a time per host data folder.

#include "CommandRun.h"
#include "HostDataFolder.h"
#include "HostFolderLock.h"
#include "PathCase.h"

#include <cerrno>
#include <csignal>

namespace
{
class ScanCommandTest : public HostFolderTest
{
};

//==============================================================================
struct CommandCase
{
    const char* name;
    std::vector<const char*> arguments;  // "$HOME" stands for the test's home folder
    int exitStatus;
    const char* errorContains;           // empty: standard error must be empty
    bool hostFolderMade;
};

class ScanCommandRefusalTest : public ScanCommandTest, public ::testing::WithParamInterface<CommandCase>
{
};

// Command lines that scan nothing: their message, their status, and nothing written.
TEST_P (ScanCommandRefusalTest, SaysWhyAndWritesNothing)
{
    const auto& c = GetParam();
    const auto home = folder ("");
    ASSERT_TRUE (folder ("plugins").createDirectory());
    ASSERT_TRUE (folder ("a file").replaceWithText ("x"));

    std::vector<juce::String> arguments;

    for (auto* argument : c.arguments)
        arguments.push_back (juce::String (argument).replace ("$HOME", home.getFullPathName()));

    CommandRun run (arguments);
    EXPECT_EQ (run.waitForExit(), c.exitStatus);

    const auto error = run.errorText();

    const auto expectedError = juce::String (c.errorContains).replace ("$HOME", home.getFullPathName());

    if (expectedError.isEmpty())
        EXPECT_EQ (error, "");
    else
        EXPECT_TRUE (error.contains (expectedError)) << error;

    EXPECT_EQ (HostDataFolder::getZQHostDirectory().exists(), c.hostFolderMade);
}

INSTANTIATE_TEST_SUITE_P (CommandLines, ScanCommandRefusalTest, ::testing::Values (
    CommandCase { "UnknownOption", { "--frobnicate", "$HOME/plugins" }, 2, "zq-host-plugin-scan: unknown option '--frobnicate'", false },
    CommandCase { "UnknownShortOption", { "-x" }, 2, "unknown option '-x'", false },
    CommandCase { "MissingFolder", { "$HOME/plugins", "$HOME/not there" }, 2, "no such folder: '$HOME/not there'", false },
    CommandCase { "RelativeMissingFolder", { "nowhere" }, 2, "no such folder: 'nowhere'", false },
    CommandCase { "FileGivenAsFolder", { "$HOME/a file" }, 2, "not a folder: '$HOME/a file'", false },
    CommandCase { "EmptyFolderName", { "" }, 2, "no such folder: ''", false },
    CommandCase { "Help", { "--help" }, 0, "", false },
    CommandCase { "Version", { "-V" }, 0, "", false },
    CommandCase { "RetryWithoutAPlugin", { "--retry" }, 2, "option '--retry' needs a plugin", false },
    CommandCase { "RetryAllWithAFolder", { "--retry-all", "$HOME/plugins" }, 2, "give no folders with them", false },
    CommandCase { "ListAndRetryTogether", { "--list-excluded", "--retry-all" }, 2, "go one at a time", false },
    CommandCase { "ListingWithNothingExcluded", { "--list-excluded" }, 0, "", false },
    CommandCase { "JobsWithoutANumber", { "--jobs" }, 2, "option '--jobs' needs a number from 1 to 64", false },
    CommandCase { "JobsZero", { "--jobs", "0", "$HOME/plugins" }, 2, "option '--jobs' needs a number from 1 to 64", false },
    CommandCase { "JobsTooMany", { "--jobs=65", "$HOME/plugins" }, 2, "option '--jobs' needs a number from 1 to 64", false },
    CommandCase { "JobsNotANumber", { "--jobs=4x", "$HOME/plugins" }, 2, "option '--jobs' needs a number from 1 to 64", false },
    CommandCase { "JobsNegative", { "--jobs", "-2", "$HOME/plugins" }, 2, "option '--jobs' needs a number from 1 to 64", false },
    CommandCase { "JobsWithRetry", { "--jobs", "2", "--retry-all" }, 2, "--jobs is for a scan", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ScanCommandTest, HelpAndVersionGoToStandardOutput)
{
    {
        CommandRun run ({ "-h" });
        ASSERT_EQ (run.waitForExit(), 0);
    }

    juce::ChildProcess help;
    ASSERT_TRUE (help.start (juce::StringArray (ZQ_SCAN_COMMAND, "--help"), juce::ChildProcess::wantStdOut));
    const auto helpText = help.readAllProcessOutput();
    EXPECT_TRUE (helpText.startsWith ("Usage: zq-host-plugin-scan [OPTION]... [FOLDER]...\n")) << helpText;
    EXPECT_TRUE (helpText.contains ("  3    another scan of the same host data folder is running")) << helpText;

    juce::ChildProcess version;
    ASSERT_TRUE (version.start (juce::StringArray (ZQ_SCAN_COMMAND, "--version"), juce::ChildProcess::wantStdOut));
    EXPECT_EQ (version.readAllProcessOutput(), "zq-host-plugin-scan " ZQ_VERSION "\n");
}

//==============================================================================
// The same folder scanned by the command and by the engine as the window drives it: the same
// lines, in the same order, and the same three files.
TEST_F (ScanCommandTest, LogsAndWritesWhatTheWindowsScanDoes)
{
    const auto plugins = folder ("plugins");
    const auto good = installFixture ("vst2/ZQTestDescribe.so", plugins).getFullPathName();
    const auto crash = installFixture ("vst2/ZQTestCrash.so", plugins).getFullPathName();
    installFixture ("vst3/ZQTestMulti3.vst3", plugins);
    installFixture ("vst2/ZQTestGarbage.so", plugins);

    // A relative folder is scanned, and logged, as the absolute path it names; three plugins
    // loading at once change nothing in what is logged and written.
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder ("").setAsCurrentWorkingDirectory());
    CommandRun run ({ "--jobs", "3", "plugins" });
    ASSERT_TRUE (previousDirectory.setAsCurrentWorkingDirectory());

    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();
    const auto commandLines = run.logLines();
    const auto commandFiles = snapshotHostFolder (ScanTimes::leftOut);

    EXPECT_TRUE (commandLines.contains ("Scanned: " + good)) << commandLines.joinIntoString ("\n");
    EXPECT_TRUE (commandLines.contains ("CRASHED: " + crash + " - excluding"));
    EXPECT_FALSE (run.errorText().contains ("Scanning: ")) << "progress is shown only on a terminal";

    ASSERT_TRUE (HostDataFolder::getZQHostDirectory().deleteRecursively());
    ScanRecorder window;
    window.run (juce::StringArray (plugins.getFullPathName()));

    EXPECT_EQ (commandLines, window.lines);
    EXPECT_EQ (commandFiles, snapshotHostFolder (ScanTimes::leftOut));
    EXPECT_EQ (commandFiles.size(), 3) << "the cache, the exclude list and its details";
}

// The command linked into a folder of PATH and started by its name there still loads plugins in
// its helper, which lies beside the real file: a crash excludes the plugin and the scan goes on.
TEST_F (ScanCommandTest, StartedThroughALinkInPathItUsesItsHelper)
{
    const auto plugins = folder ("plugins");
    const auto good = installFixture ("vst2/ZQTestDescribe.so", plugins).getFullPathName();
    const auto crash = installFixture ("vst2/ZQTestCrash.so", plugins).getFullPathName();
    const auto bin = folder ("bin");
    ASSERT_TRUE (bin.createDirectory());
    ASSERT_TRUE (juce::File::createSymbolicLink (bin.getChildFile ("zq-host-plugin-scan"), ZQ_SCAN_COMMAND, false));
    ASSERT_FALSE (bin.getChildFile ("ZQHostPluginScannerHelper").exists());

    CommandRun run ({ plugins.getFullPathName() }, CommandRun::ErrorTo::file, CommandRun::OutputTo::file,
                    { "/bin/sh", "-c", "PATH='" + bin.getFullPathName() + "':\"$PATH\" exec zq-host-plugin-scan \"$@\"" });

    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();
    const auto lines = run.logLines().joinIntoString ("\n");
    EXPECT_FALSE (lines.contains ("Plugin helper not available")) << lines;
    EXPECT_TRUE (lines.contains ("Scanned: " + good)) << lines;
    EXPECT_TRUE (lines.contains ("CRASHED: " + crash + " - excluding")) << lines;
}

TEST_F (ScanCommandTest, WithoutFoldersScansTheDefaultFolders)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder (".vst")).getFullPathName();

    CommandRun run ({});
    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();
    const auto lines = run.logLines();

    const auto header = scanHeader (PluginScanner::getDefaultSearchPaths(), 0);
    EXPECT_EQ (juce::StringArray (lines.strings.begin(), juce::jmin (header.size(), lines.size())), header);
    EXPECT_TRUE (lines.contains ("Scanned: " + plugin)) << lines.joinIntoString ("\n");
    EXPECT_TRUE (cachedIdentifiers().contains (plugin));
}

// The progress line names the plugin loading, not the one whose result was taken last: during a
// hang, the hanging plugin.
TEST_F (ScanCommandTest, ShowsProgressOnATerminalAndClearsItAtTheEnd)
{
    const auto hang = installFixture ("vst2/ZQTestHang.so", folder ("plugins"), "A-Hang.so");
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder ("plugins"), "B-Loads.so").getFullPathName();

    CommandRun run ({ "--jobs", "1", folder ("plugins").getFullPathName() }, CommandRun::ErrorTo::terminal);
    juce::String error;
    const juce::String duringTheHang ("\033[K[ 50%] Scanning: ...");
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        error += run.errorText();
        return error.fromLastOccurrenceOf ("\r", false, false).startsWith (duringTheHang) && error.endsWith ("/A-Hang.so");
    }, 30000)) << error.quoted();

    releaseHang (hang);
    ASSERT_EQ (run.waitForExit(), 0);
    error += run.errorText();

    // Each drawing starts by clearing the row, and the last one is cleared at the end.
    ASSERT_TRUE (error.startsWith ("\r\033[K") && error.endsWith ("\r\033[K")) << error.quoted();
    auto drawings = juce::StringArray::fromTokens (error, "\r", "");
    drawings.removeEmptyStrings();
    drawings.removeString ("\033[K");
    ASSERT_FALSE (drawings.isEmpty()) << error.quoted();
    EXPECT_EQ (drawings[0], "\033[K[  0%] Looking for VST plugins...");
    EXPECT_TRUE (drawings.contains ("\033[K[  0%] Looking for VST3 plugins...")) << error.quoted();

    // One row of the terminal, with the end of the path, which names the plugin; a plugin whose
    // result was taken is named no more.
    for (const auto& drawing : drawings)
    {
        EXPECT_LT (drawing.length() - 3, (int) CommandRun::terminalColumns) << drawing.quoted();

        if (drawing.contains ("Scanning: "))
        {
            EXPECT_TRUE (drawing.startsWith ("\033[K[  0%] Scanning: ...") || drawing.startsWith (duringTheHang)) << drawing.quoted();
            EXPECT_TRUE (drawing.endsWith ("/A-Hang.so") || (drawing.endsWith ("/B-Loads.so") && drawing.contains ("[  0%]")))
                << drawing.quoted();
        }
    }

    EXPECT_TRUE (run.logLines().contains ("Scanned: " + plugin));
}

// A folder given twice, however it is written, is listed and walked once.
TEST_F (ScanCommandTest, AFolderGivenSeveralWaysIsScannedOnce)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")).getFullPathName();
    const auto plugins = folder ("plugins").getFullPathName();

    CommandRun run ({ plugins, plugins + "/", plugins + "/../plugins/", plugins + "/." });
    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();
    EXPECT_EQ (run.logLines(), joined ({ scanHeader (juce::StringArray (plugins), 0),
                                         { "Scanning for VST plugins...", "Scanned: " + plugin, "Scanning for VST3 plugins..." },
                                         scanSummary (1, 1, 0) }));
}

// A host data folder that cannot be written: the scan runs to its end as the window's does,
// reports each failed write, and the status says the cache was not written.
TEST_F (ScanCommandTest, AnUnwritableHostFolderEndsWithStatusOne)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder ("plugins")).getFullPathName();
    const auto hostFolder = HostDataFolder::getZQHostDirectory();
    ASSERT_TRUE (hostFolder.getParentDirectory().createDirectory());
    ASSERT_TRUE (hostFolder.replaceWithText ("a file where the folder should be"));

    CommandRun run ({ folder ("plugins").getFullPathName() });
    ASSERT_EQ (run.waitForExit(), 1);

    const auto failure = "ERROR: Failed to write plugin cache file";
    EXPECT_EQ (run.logLines(), joined ({ { hostFolderNotWritableLine ("Not a directory") },
                                        scanHeader (juce::StringArray (folder ("plugins").getFullPathName()), 0),
                                        { "Scanning for VST plugins...", "ERROR: Failed to write loading marker file", failure,
                                          "Scanned, but not saved: " + plugin, "Scanning for VST3 plugins...", failure },
                                        unsavedScanSummary (1, 0, 1, 0) }));
}

//==============================================================================
// A folder to scan that is there but cannot be listed looks empty to the scan: the command names
// it with the system's reason, scans the other folders all the same, and says so in its status,
// unless a failed write says worse. The command runs as a user whom permissions stop, in a home of
// its own, where ~/.vst cannot be listed and ~/.vst3 holds a plugin.
struct NotListedCase
{
    const char* name;
    std::vector<const char*> arguments;  // "$HOME" stands for the command's home folder
    mode_t mode;                         // of ~/.vst
    bool hostFolderIsAFile;
    int exitStatus;
};

class ScanCommandNotListedTest : public ScanCommandTest, public ::testing::WithParamInterface<NotListedCase>
{
};

TEST_P (ScanCommandNotListedTest, NamesTheFolderAndScansTheOthers)
{
    const auto& c = GetParam();
    const auto home = folder ("home");
    const auto vst = home.getChildFile (".vst");
    const auto unseen = installFixture ("vst2/ZQTestDescribe.so", vst).getFullPathName();
    const auto found = installFixture ("vst3/ZQTestDescribe3.vst3", home.getChildFile (".vst3")).getFullPathName();

    if (c.hostFolderIsAFile)
    {
        const auto hostFolder = home.getChildFile (hostDirectory().getRelativePathFrom (folder ("")));
        ASSERT_TRUE (hostFolder.getParentDirectory().createDirectory());
        ASSERT_TRUE (hostFolder.replaceWithText ("a file where the folder should be"));
    }

    std::vector<juce::String> arguments;

    for (auto* argument : c.arguments)
        arguments.push_back (juce::String (argument).replace ("$HOME", home.getFullPathName()));

    const auto unprivileged = CommandRun::asUnprivilegedUser (home);
    ASSERT_EQ (chmod (vst.getFullPathName().toRawUTF8(), c.mode), 0);
    CommandRun run (arguments, CommandRun::ErrorTo::file, CommandRun::OutputTo::file, unprivileged);
    EXPECT_EQ (run.waitForExit(), c.exitStatus);
    ASSERT_EQ (chmod (vst.getFullPathName().toRawUTF8(), 0755), 0);

    // Besides what the plugins loaded may write there through their helpers.
    juce::StringArray complaints;

    for (const auto& line : juce::StringArray::fromLines (run.errorText()))
        if (line.startsWith ("zq-host-plugin-scan:"))
            complaints.add (line);

    EXPECT_EQ (complaints, juce::StringArray ("zq-host-plugin-scan: warning: cannot list the folder '" + vst.getFullPathName()
                                              + "' (Permission denied): none of its plugins are scanned"));
    const auto log = run.logLines();
    EXPECT_TRUE (log.contains ((c.hostFolderIsAFile ? "Scanned, but not saved: " : "Scanned: ") + found)) << log.joinIntoString ("\n");
    EXPECT_FALSE (log.joinIntoString ("\n").contains (unseen)) << log.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (Folders, ScanCommandNotListedTest, ::testing::Values (
    NotListedCase { "NoReadPermission", { "$HOME/.vst", "$HOME/.vst3" }, 0311, false, 7 },
    NotListedCase { "NoSearchPermission", { "$HOME/.vst3", "$HOME/.vst" }, 0644, false, 7 },
    NotListedCase { "ADefaultFolder", {}, 0, false, 7 },
    NotListedCase { "AndAFailedWrite", { "$HOME/.vst", "$HOME/.vst3" }, 0, true, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A plugin that does not return until released stands for any slow one: Ctrl-C comes while it
// loads, however busy the machine.
TEST_F (ScanCommandTest, ControlCStopsTheScanAsStopDoes)
{
    const auto hang = installFixture ("vst2/ZQTestHang.so", folder ("plugins")).getFullPathName();

    CommandRun run ({ folder ("plugins").getFullPathName() });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == hang; }));
    run.pressControlC();

    EXPECT_EQ (run.waitForExit (5000), 128 + SIGINT);
    const auto lines = run.logLines();
    EXPECT_EQ (lines.strings.getLast(), "Scan stopped by user. Found 0 new plugins.") << lines.joinIntoString ("\n");
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("CRASHED")) << "the helper must not take Ctrl-C for a crash";
    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return runningHelpers (run.getPid()).empty(); }, 1000));
}

// While one scan uses the host data folder, a second command refuses, and so does a scan of
// this process (the window's), each leaving every file as it was.
TEST_F (ScanCommandTest, OneScanAtATimePerHostFolder)
{
    const auto hang = installFixture ("vst2/ZQTestHang.so", folder ("first"));
    installFixture ("vst2/ZQTestDescribe.so", folder ("second"));

    CommandRun first ({ folder ("first").getFullPathName() });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == hang.getFullPathName(); }));
    const auto before = snapshotHostFolder();

    CommandRun second ({ folder ("second").getFullPathName() });
    EXPECT_EQ (second.waitForExit (30000), 3);
    EXPECT_EQ (second.errorText(), "zq-host-plugin-scan: another scan is running; nothing was changed\n");
    const juce::String refusal = "Another scan is using " + HostDataFolder::getZQHostDirectory().getFullPathName()
                                 + ": this scan did not start; try again when it has finished";
    EXPECT_EQ (second.logLines(), juce::StringArray (refusal));

    ScanRecorder window;
    EXPECT_FALSE (window.scanner->startScan (juce::StringArray (folder ("second").getFullPathName())));
    EXPECT_EQ (window.lines, juce::StringArray (refusal));
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (window.finished.empty());

    EXPECT_EQ (snapshotHostFolder(), before);

    releaseHang (hang);
    EXPECT_EQ (first.waitForExit(), 0);
    EXPECT_TRUE (first.logLines().contains ("Scanned: " + hang.getFullPathName()));

    // Once the first has ended, the folder is free again.
    CommandRun third ({ folder ("second").getFullPathName() });
    EXPECT_EQ (third.waitForExit(), 0);
}

// The command refuses while a scan of this process holds the folder, as when the window scans.
TEST_F (ScanCommandTest, RefusesWhileTheWindowScans)
{
    const auto hang = installFixture ("vst2/ZQTestHang.so", folder ("plugins"));

    ScanRecorder window;
    ASSERT_TRUE (window.scanner->startScan (juce::StringArray (folder ("plugins").getFullPathName())));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lastLoadingMarkerEntry() == hang.getFullPathName(); }));

    CommandRun command ({ folder ("plugins").getFullPathName() });
    EXPECT_EQ (command.waitForExit (30000), 3);

    releaseHang (hang);
    EXPECT_TRUE (window.waitUntilFinished());

    // Its end lets the command scan.
    CommandRun after ({ folder ("plugins").getFullPathName() });
    EXPECT_EQ (after.waitForExit(), 0);
}
} // namespace

//==============================================================================
// The exclude list shown and edited from the command line: every entry with its reason and time,
// and exclusions taken back one by one or all at once, the user's own lines kept.
TEST_F (ScanCommandTest, ListsAndTakesBackExclusions)
{
    const auto excludedAt = juce::Time (2026, 11, 17, 21, 15, 3);
    const auto entry = [&] (const juce::String& path, ExcludeList::Reason reason)
    {
        return ExcludeList::Entry { path, true, reason, excludedAt, 1600000000000, true, {}, {}, {} };
    };

    ExcludeList list;
    list.add (entry ("/x/Crash.so", ExcludeList::Reason::crashed));
    list.add (entry (folder ("plugins").getChildFile ("Hang.vst3").getFullPathName(), ExcludeList::Reason::timedOut));
    const auto original = "# my note\n" + list.toText() + "/x/By Hand.so\n";
    writeBytes (HostDataFolder::excludeListFileName, original.toStdString());

    const auto when = excludedAt.formatted ("%Y-%m-%d %H:%M:%S");
    const auto hang = folder ("plugins").getChildFile ("Hang.vst3").getFullPathName();

    {
        CommandRun run ({ "--list-excluded" });
        EXPECT_EQ (run.waitForExit(), 0) << run.errorText();
        EXPECT_EQ (run.outputText(), "/x/Crash.so\t" + when + "\tcrashed while loading\n"
                                     + hang + "\t" + when + "\ttook longer than 15 s to load\n"
                                     "/x/By Hand.so\t-\tno reason recorded (listed by hand, or by an older version)\n");
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), original.toStdString()) << "listing changes nothing";
    }

    {
        // Refused while a scan holds the folder, as a scan would be.
        HostFolderLock scanning (HostDataFolder::getZQHostDirectory());
        CommandRun run ({ "--retry-all" });
        EXPECT_EQ (run.waitForExit(), 3);
        EXPECT_TRUE (run.errorText().contains ("another scan is running; nothing was changed")) << run.errorText();
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), original.toStdString());
    }

    {
        // A relative path is the plugin's below the current folder; one not listed is reported.
        const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
        ASSERT_TRUE (folder ("").setAsCurrentWorkingDirectory());
        CommandRun run ({ "--retry", "plugins/Hang.vst3", "--retry=/x/Nowhere.so" });
        ASSERT_TRUE (previousDirectory.setAsCurrentWorkingDirectory());

        EXPECT_EQ (run.waitForExit(), 4);
        EXPECT_EQ (run.outputText(), "Will be scanned again: " + hang + "\n");
        EXPECT_TRUE (run.errorText().contains ("not on the exclude list: '/x/Nowhere.so'")) << run.errorText();
        EXPECT_EQ (exclusions(), juce::StringArray ("/x/Crash.so (crashed while loading)", "/x/By Hand.so"));
    }

    {
        CommandRun run ({ "--retry-all" });
        EXPECT_EQ (run.waitForExit(), 0) << run.errorText();
        EXPECT_EQ (run.outputText(), "Will be scanned again: /x/Crash.so\nWill be scanned again: /x/By Hand.so\n");
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "# my note\n");
    }
}

// An Audio Unit is listed and taken back by its identifier, exactly as the list names it and never
// as a path below the current folder; one given with its codes under another category is not it,
// and the error says how it is listed.
TEST_F (ScanCommandTest, ListsAndTakesBackAudioUnitsByTheirIdentifiers)
{
    const juce::String delay ("AudioUnit:Effects/aufx,Dly1,Acme"), synth ("AudioUnit:Synths/aumu,Syn1,Acme");
    const auto excludedAt = juce::Time (2027, 0, 3, 6, 20, 0);
    ExcludeList list, synthOnly;
    list.add ({ delay, true, ExcludeList::Reason::timedOut, excludedAt, 0, false, "1.2.3", {}, {} });
    list.add ({ synth, true, ExcludeList::Reason::crashedLater, excludedAt, 0, false, {}, {}, {} });
    synthOnly.add ({ synth, true, ExcludeList::Reason::crashedLater, excludedAt, 0, false, {}, {}, {} });
    const auto original = list.toText() + "/x/By Hand.so\n";
    writeBytes (HostDataFolder::excludeListFileName, original.toStdString());
    const auto when = excludedAt.formatted ("%Y-%m-%d %H:%M:%S");

    {
        CommandRun run ({ "--list-excluded" });
        EXPECT_EQ (run.waitForExit(), 0) << run.errorText();
        EXPECT_EQ (run.outputText(), delay + "\t" + when + "\ttook longer than 15 s to load\n"
                                     + synth + "\t" + when + "\tcrashed after its load returned\n"
                                     "/x/By Hand.so\t-\tno reason recorded (listed by hand, or by an older version)\n");
    }

    {
        const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
        ASSERT_TRUE (folder ("").setAsCurrentWorkingDirectory());
        CommandRun run ({ "--retry", delay, "--retry=AudioUnit:Generators/aumu,Syn1,Acme", "--retry", "AudioUnit:Effects/aufx,DLY1,Acme" });
        ASSERT_TRUE (previousDirectory.setAsCurrentWorkingDirectory());

        EXPECT_EQ (run.waitForExit(), 4);
        EXPECT_EQ (run.outputText(), "Will be scanned again: " + delay + "\n");
        EXPECT_TRUE (run.errorText().contains ("not on the exclude list: 'AudioUnit:Generators/aumu,Syn1,Acme'; a plugin of that name is listed as '"
                                               + synth + "'\n")) << run.errorText();
        EXPECT_TRUE (run.errorText().contains ("not on the exclude list: 'AudioUnit:Effects/aufx,DLY1,Acme'\n")) << run.errorText();
        EXPECT_EQ (exclusions(), juce::StringArray (synth + " (crashed after its load returned)", "/x/By Hand.so"));
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), (synthOnly.toText() + "/x/By Hand.so\n").toStdString())
            << "the unit's record went with it";
    }

    CommandRun run ({ "--retry", synth });
    EXPECT_EQ (run.waitForExit(), 0) << run.errorText();
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "/x/By Hand.so\n");
}

// A plugin taken back from the command line is loaded by the next scan.
TEST_F (ScanCommandTest, APluginTakenBackIsTriedByTheNextScan)
{
    const auto crash = installFixture ("vst2/ZQTestCrash.so", folder ("plugins")).getFullPathName();
    const juce::StringArray paths (folder ("plugins").getFullPathName());

    ScanRecorder().run (paths);
    ASSERT_EQ (exclusions(), juce::StringArray (crash + " (crashed while loading)"));

    CommandRun run ({ "--retry", crash });
    ASSERT_EQ (run.waitForExit(), 0) << run.errorText();
    EXPECT_TRUE (exclusions().isEmpty());

    ScanRecorder again;
    again.run (paths);
    EXPECT_TRUE (again.lines.contains ("CRASHED: " + crash + " - excluding")) << again.lines.joinIntoString ("\n");
    EXPECT_EQ (exclusions(), juce::StringArray (crash + " (crashed while loading)"));
}

//==============================================================================
// Standard output or error closed, or output on a full disk: the scan neither hangs nor claims a
// success it did not have.
struct DescriptorCase
{
    const char* name;
    CommandRun::OutputTo outputTo;
    CommandRun::ErrorTo errorTo;
    int exitStatus;
    const char* complaint;  // what the command says on standard error, when it is a file
    bool mustFinish;        // the scan runs to its end and caches the plugin
};

class ScanCommandDescriptorTest : public ScanCommandTest, public ::testing::WithParamInterface<DescriptorCase>
{
};

// The chatty fixture writes far more than a pipe holds to both of the helper's outputs.
TEST_P (ScanCommandDescriptorTest, TheScanEndsAndItsStatusIsTrue)
{
    const auto& test = GetParam();
    const auto plugin = installFixture ("vst2/ZQTestChatty.so", folder ("plugins")).getFullPathName();

    CommandRun run ({ folder ("plugins").getFullPathName() }, test.errorTo, test.outputTo);
    ASSERT_EQ (run.waitForExit (60000), test.exitStatus) << run.errorText();

    // Besides what the plugin wrote there.
    if (test.errorTo == CommandRun::ErrorTo::file)
    {
        const auto error = run.errorText();
        // The plugin's helper may still be writing there after the command's own line.
        const auto complaint = error.fromFirstOccurrenceOf ("zq-host-plugin-scan:", true, false);
        const auto complaintLine = complaint.upToFirstOccurrenceOf ("\n", true, false);
        EXPECT_EQ (complaintLine, test.complaint) << error.getLastCharacters (300);
    }

    if (test.outputTo == CommandRun::OutputTo::file)
    {
        EXPECT_EQ (run.logLines().strings.getLast(), scanSummary (1, 1, 0).strings.getLast());
    }

    if (test.mustFinish)
    {
        EXPECT_TRUE (cachedIdentifiers().contains (plugin));
    }

    EXPECT_EQ (readBytes (HostDataFolder::loadingMarkerFileName), "<missing>");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
    EXPECT_FALSE (HostFolderLock (HostDataFolder::getZQHostDirectory()).isHeldElsewhere());
}

INSTANTIATE_TEST_SUITE_P (Descriptors, ScanCommandDescriptorTest, ::testing::Values (
    DescriptorCase { "OutputClosed", CommandRun::OutputTo::closed, CommandRun::ErrorTo::file, 0, "", true },
    DescriptorCase { "ErrorClosed", CommandRun::OutputTo::file, CommandRun::ErrorTo::closed, 0, "", true },
    DescriptorCase { "OutputOnAFullDisk", CommandRun::OutputTo::fullDisk, CommandRun::ErrorTo::file, 5,
                     "zq-host-plugin-scan: cannot write to standard output (No space left on device): stopping\n", false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A nearly full disk: no file may grow past two blocks, and each case's old files and plugin path
// leave room for every rewrite of the scan but those of the file it is about: a long exclude list,
// a cache of eight plugins, or a path whose UTF-16 marker line is past the limit. That file keeps
// its old bytes (the marker, which a scan starts without, stays missing), the failure is logged,
// and the status is 1.
namespace
{
constexpr int fullDiskBlocks = 2;

struct FullDiskCase
{
    const char* name;
    const char* fixture;
    juce::String folder;                  // below HOME, where the fixture lies
    int knownPlugins;                     // the old cache's descriptions
    int commentLength;                    // of the user's comment in the old exclude list
    std::vector<juce::String> scanLines;  // from "Scanning for VST plugins..." to the summary; "$PLUGIN" is the fixture's path
    bool found;                           // the scan describes the plugin
    bool excluded;                        // the exclude list holds it afterwards
};

void PrintTo (const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class ScanCommandFullDiskTest : public ScanCommandTest, public ::testing::WithParamInterface<FullDiskCase>
{
};

// A path of about 600 characters, whose UTF-16 marker line takes 1200 bytes and its exclude-list
// line 600.
juce::String longFolder()
{
    return "plugins/" + juce::String::repeatedString ("a", 200) + "/" + juce::String::repeatedString ("b", 200) + "/"
         + juce::String::repeatedString ("c", 180);
}
} // namespace

TEST_P (ScanCommandFullDiskTest, TheFileThatCannotBeWrittenKeepsItsBytesAndTheStatusIsOne)
{
    const auto& c = GetParam();
    const auto plugin = installFixture (c.fixture, folder (c.folder)).getFullPathName();
    const juce::StringArray paths (folder (c.folder).getFullPathName());

    {
        PluginCache known;

        for (int i = 0; i < c.knownPlugins; ++i)
            known.add (makeDescription ("Known " + juce::String (i), "/elsewhere/Known " + juce::String (i) + ".vst3", i + 1));

        writeBytes (HostDataFolder::pluginCacheFileName, known.toXml());
    }

    writeBytes (HostDataFolder::excludeListFileName, "# " + std::string ((size_t) c.commentLength, 'x') + "\n/by/hand.so\n");
    const auto oldCache = readBytes (HostDataFolder::pluginCacheFileName);
    const auto oldExcludeList = readBytes (HostDataFolder::excludeListFileName);

    CommandRun run ({ paths[0] }, CommandRun::ErrorTo::pipe, CommandRun::OutputTo::pipe, CommandRun::onNearlyFullDisk (fullDiskBlocks));
    EXPECT_EQ (run.waitForExit(), 1) << run.errorText();

    juce::StringArray scanLines;

    for (const auto& line : c.scanLines)
        scanLines.add (line.replace ("$PLUGIN", plugin));

    EXPECT_EQ (run.logLines(), joined ({ { "Loaded plugin cache: " + juce::String (c.knownPlugins) + " plugins", "Loaded 1 excluded plugins" },
                                         scanHeader (paths, c.knownPlugins),
                                         { "Scanning for VST plugins..." },
                                         scanLines,
                                         // The plugin found is what the cache on the full disk lacks.
                                         c.found ? unsavedScanSummary (1, c.knownPlugins, c.knownPlugins + 1, 0)
                                                 : scanSummary (0, c.knownPlugins, 1) }));

    EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), oldCache);

    if (c.excluded)
    {
        EXPECT_EQ (exclusions(), juce::StringArray ("/by/hand.so", plugin + " (failed to load)"));
    }
    else
    {
        EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), oldExcludeList);
    }

    // Nothing else: no marker, no temporary file, no exclusion details the disk had no room for.
    EXPECT_EQ (HostDataFolder::getZQHostDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2);
}

INSTANTIATE_TEST_SUITE_P (FullDisk, ScanCommandFullDiskTest, ::testing::Values (
    FullDiskCase { "ExcludeList", "vst2/ZQTestGarbage.so", "plugins", 1, 1100,
                   { "FAILED: $PLUGIN", garbageCause, "ERROR: Failed to write to exclude list file",
                     "Scanning for VST3 plugins..." }, false, false },
    FullDiskCase { "Cache", "vst2/ZQTestDescribe.so", "plugins", 8, 10,
                   { "ERROR: Failed to write plugin cache file", "Scanned, but not saved: $PLUGIN", "Scanning for VST3 plugins...",
                     "ERROR: Failed to write plugin cache file" }, true, false },
    FullDiskCase { "LoadingMarker", "vst2/ZQTestGarbage.so", longFolder(), 1, 10,
                   { "ERROR: Failed to write loading marker file", "FAILED: $PLUGIN", garbageCause,
                     "Added to exclude list: $PLUGIN", "ERROR: Failed to write exclusion details file", "Scanning for VST3 plugins..." }, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// --retry and --retry-all that cannot rewrite the list, on a full disk or in a host data folder
// the user may not write: nothing is taken back, the list keeps its bytes, and the command says so
// with status 1.
namespace
{
struct RetryNotWrittenCase
{
    const char* name;
    std::vector<juce::String> arguments;
    bool readOnlyHostFolder;  // else the disk is full
};

void PrintTo (const RetryNotWrittenCase& c, std::ostream* os) { *os << c.name; }

class ScanCommandRetryNotWrittenTest : public ScanCommandTest, public ::testing::WithParamInterface<RetryNotWrittenCase>
{
};
} // namespace

TEST_P (ScanCommandRetryNotWrittenTest, TakesNothingBackAndSaysSo)
{
    const auto& c = GetParam();
    ExcludeList list;
    list.add ({ "/x/Crash.so", true, ExcludeList::Reason::crashed, juce::Time (2026, 11, 17, 21, 15, 3), 1600000000000, true, {}, {}, {} });
    // With the user's comment, which every rewrite keeps, no rewrite is empty.
    writeBytes (HostDataFolder::excludeListFileName, ("# my note\n" + list.toText() + "/x/By Hand.so\n").toStdString());
    const auto before = snapshotHostFolder();
    const auto hostFolder = hostDirectory().getFullPathName().toRawUTF8();

    if (c.readOnlyHostFolder)
    {
        ASSERT_EQ (chmod (hostFolder, 0555), 0);
    }

    CommandRun run (c.arguments, CommandRun::ErrorTo::pipe, CommandRun::OutputTo::pipe,
                    c.readOnlyHostFolder ? CommandRun::asUnprivilegedUser() : CommandRun::onNearlyFullDisk (0));
    EXPECT_EQ (run.waitForExit(), 1);
    ASSERT_EQ (chmod (hostFolder, 0755), 0);

    EXPECT_EQ (run.outputText(), "");
    EXPECT_EQ (run.errorText(), "zq-host-plugin-scan: ERROR: Failed to write to exclude list file "
                                    + hostFile (HostDataFolder::excludeListFileName).getFullPathName() + "\n");
    EXPECT_EQ (snapshotHostFolder(), before);
}

INSTANTIATE_TEST_SUITE_P (NotWritten, ScanCommandRetryNotWrittenTest, ::testing::Values (
    RetryNotWrittenCase { "RetryOnAFullDisk", { "--retry", "/x/Crash.so" }, false },
    RetryNotWrittenCase { "RetryAllOnAFullDisk", { "--retry-all" }, false },
    RetryNotWrittenCase { "RetryInAReadOnlyHostFolder", { "--retry", "/x/Crash.so" }, true },
    RetryNotWrittenCase { "RetryAllInAReadOnlyHostFolder", { "--retry-all" }, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// --retry finds an entry by the path given or by the real path the two lead to, whichever of them
// goes through a link; when nothing matches, the entries left of the plugin's file name say how it
// may be listed. The list keeps its format: the user's comment stays, and so does what is not taken.
namespace
{
struct RetryPathCase
{
    const char* name;
    std::vector<const char*> made;                          // below HOME: a folder when it ends with "/"
    std::vector<std::pair<const char*, const char*>> links; // below HOME, and what each leads to
    const char* listed;                                     // the entries, after the user's comment
    std::vector<const char*> retry;
    int exitStatus;
    const char* output;
    const char* error;
    const char* left;                                       // the entries afterwards
};

void PrintTo (const RetryPathCase& c, std::ostream* os) { *os << c.name; }

class ScanCommandRetryPathTest : public ScanCommandTest, public ::testing::WithParamInterface<RetryPathCase>
{
};
} // namespace

TEST_P (ScanCommandRetryPathTest, MatchesByTheRealPathAndSaysHowAPluginIsListed)
{
    const auto& c = GetParam();
    const auto home = folder ("").getFullPathName();
    const auto withHome = [&] (const char* text) { return juce::String (text).replace ("$HOME", home); };

    for (auto* path : c.made)
    {
        const auto file = folder (path);
        ASSERT_TRUE (juce::String (path).endsWithChar ('/') ? file.createDirectory()
                                                            : file.getParentDirectory().createDirectory() && file.replaceWithText ("x"));
    }

    for (const auto& [link, target] : c.links)
    {
        ASSERT_TRUE (folder (link).getParentDirectory().createDirectory());
        ASSERT_EQ (symlink (target, folder (link).getFullPathName().toRawUTF8()), 0) << link;
    }

    writeBytes (HostDataFolder::excludeListFileName, ("# my note\n" + withHome (c.listed)).toStdString());
    std::vector<juce::String> arguments;

    for (auto* path : c.retry)
        arguments.insert (arguments.end(), { "--retry", withHome (path) });

    CommandRun run (arguments);
    EXPECT_EQ (run.waitForExit(), c.exitStatus);
    EXPECT_EQ (run.outputText(), withHome (c.output));
    EXPECT_EQ (run.errorText(), withHome (c.error));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), ("# my note\n" + withHome (c.left)).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Paths, ScanCommandRetryPathTest, ::testing::Values (
    RetryPathCase { "RealPathOfAPluginListedThroughALinkedFolder", { "real/A.so" }, { { "link", "real" } },
                    "$HOME/link/A.so\n$HOME/real/B.so\n", { "$HOME/real/A.so" },
                    0, "Will be scanned again: $HOME/link/A.so\n", "", "$HOME/real/B.so\n" },
    RetryPathCase { "LinkedPathOfAPluginListedByItsRealPath", { "real/A.so" }, { { "link", "real" } },
                    "$HOME/real/A.so\n", { "$HOME/link/A.so" },
                    0, "Will be scanned again: $HOME/real/A.so\n", "", "" },
    RetryPathCase { "RealPathOfAPluginThatIsALink", { "store/A.so", "plugins/" }, { { "plugins/A.so", "../store/A.so" } },
                    "$HOME/plugins/A.so\n", { "$HOME/store/A.so" },
                    0, "Will be scanned again: $HOME/plugins/A.so\n", "", "" },
    RetryPathCase { "APluginDeletedFromALinkedFolder", { "real/" }, { { "link", "real" } },
                    "$HOME/link/A.so\n", { "$HOME/real/A.so" },
                    0, "Will be scanned again: $HOME/link/A.so\n", "", "" },
    RetryPathCase { "BothPathsOfOnePlugin", { "real/A.so" }, { { "link", "real" } },
                    "$HOME/link/A.so\n", { "$HOME/real/A.so", "$HOME/link/A.so" },
                    0, "Will be scanned again: $HOME/link/A.so\n", "", "" },
    RetryPathCase { "ALinkLoopIsComparedAsWritten", {}, { { "loop", "loop" } },
                    "$HOME/loop/A.so\n$HOME/loop/B.so\n", { "$HOME/loop/A.so" },
                    0, "Will be scanned again: $HOME/loop/A.so\n", "", "$HOME/loop/B.so\n" },
    RetryPathCase { "ALinkThatNowLeadsElsewhere", { "real/A.so", "new/A.so" }, { { "link", "new" } },
                    "$HOME/link/A.so\n", { "$HOME/real/A.so" },
                    4, "", "zq-host-plugin-scan: not on the exclude list: '$HOME/real/A.so'; a plugin of that name is listed as '$HOME/link/A.so'\n",
                    "$HOME/link/A.so\n" },
    RetryPathCase { "TwoOfThatName", { "real/A.so" }, {},
                    "$HOME/a/A.so\n$HOME/b/B.so\n$HOME/c/A.so\n", { "$HOME/real/A.so" },
                    4, "", "zq-host-plugin-scan: not on the exclude list: '$HOME/real/A.so'; plugins of that name are listed as '$HOME/a/A.so', '$HOME/c/A.so'\n",
                    "$HOME/a/A.so\n$HOME/b/B.so\n$HOME/c/A.so\n" },
    RetryPathCase { "OneOfThatNameTakenOffByAnother", {}, {},
                    "$HOME/a/A.so\n", { "$HOME/a/A.so", "$HOME/b/A.so" },
                    4, "Will be scanned again: $HOME/a/A.so\n", "zq-host-plugin-scan: not on the exclude list: '$HOME/b/A.so'\n", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Where case counts (Linux), --retry takes off the entry of that case alone.
TEST_F (ScanCommandTest, RetryTakesOffOnlyTheEntryOfTheCaseGivenWhereCaseCounts)
{
    if (PathCase::ignoresCase())
        GTEST_SKIP() << "this system's file systems ignore case: both entries name one file there";

    writeBytes (HostDataFolder::excludeListFileName, "/x/reverb.so\n/x/Reverb.so\n");

    CommandRun run ({ "--retry", "/x/reverb.so", "--retry", "/x/REVERB.so" });
    EXPECT_EQ (run.waitForExit(), 4);
    EXPECT_EQ (run.outputText(), "Will be scanned again: /x/reverb.so\n");
    EXPECT_EQ (run.errorText(), "zq-host-plugin-scan: not on the exclude list: '/x/REVERB.so'\n");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "/x/Reverb.so\n");
}
