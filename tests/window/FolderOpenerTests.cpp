// "Show in Folder" hands the folder to the desktop's opener as it is, whatever its name holds, says
// why when no file manager could be started, and leaves no ended opener behind.

#include "FolderOpener.h"
#include "TestHelpers.h"

#if JUCE_LINUX || JUCE_BSD
class FolderOpenerTest : public HostFolderTest
{
protected:
    void SetUp() override
    {
        HostFolderTest::SetUp();
        ASSERT_TRUE (bin().createDirectory());
        opener.onFailure = [this] (const juce::String& message) { failures.add (message); };
    }

    // The only folder on the PATH, so that the system's own xdg-open is never found.
    juce::File bin() const { return home.getChildFile ("bin"); }
    juce::File record() const { return home.getChildFile ("opened.txt"); }

    // A stand-in for xdg-open that writes down what it was given and ends with this status.
    void installOpener (int status = 0, bool executable = true) const
    {
        const auto script = bin().getChildFile ("xdg-open");
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record().getFullPathName() + "\"\nexit "
                                                 + juce::String (status) + "\n",
                                             false, false, "\n"));
        ASSERT_TRUE (script.setExecutePermission (executable));
    }

    // Until the opener has ended and been reaped, it is a child of this process.
    bool openerGone() const { return childProcesses().isEmpty(); }

    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ScopedEnvironmentVariable path { "PATH", bin().getFullPathName() };
    FolderOpener opener;
    juce::StringArray failures;
};

TEST_F (FolderOpenerTest, AFolderNameThatAShellWouldRunIsOpenedAsItIs)
{
    installOpener();
    const auto pwned = home.getChildFile ("pwned");
    const auto folder = home.getChildFile ("it's \"$(touch " + pwned.getFullPathName() + ")\" `touch " + pwned.getFullPathName() + "` $HOME;x");
    const auto plugin = folder.getChildFile ("Plugin.so");
    ASSERT_TRUE (plugin.create());

    opener.show (plugin.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return openerGone() && record().existsAsFile(); }, 10000)) << childProcesses().joinIntoString (", ");

    EXPECT_EQ (record().loadFileAsString(), "1\n" + folder.getFullPathName() + "\n");
    EXPECT_FALSE (pwned.exists()) << "the folder's name ran as a command";
    EXPECT_EQ (failures, juce::StringArray());
}

TEST_F (FolderOpenerTest, ABundleShowsTheFolderThatHoldsItAndWhatHasNoFolderIsRefused)
{
    installOpener();
    const auto bundle = home.getChildFile ("vst3/Synth.vst3");
    ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());

    opener.show (bundle.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return openerGone() && record().existsAsFile(); }, 10000));
    EXPECT_EQ (record().loadFileAsString(), "1\n" + home.getChildFile ("vst3").getFullPathName() + "\n");

    // An Audio Unit's identifier is no path.
    const auto gone = home.getChildFile ("gone/Plugin.so").getFullPathName();
    opener.show ("AudioUnit:Synths/aumu,Syn1,Abcd");
    opener.show (gone);
    EXPECT_EQ (failures, juce::StringArray ("No folder to show for AudioUnit:Synths/aumu,Syn1,Abcd", "No folder to show for " + gone));
}

// Whether xdg-open is missing, cannot run or finds no file manager, the user is told, and no
// ended child stays unreaped.
TEST_F (FolderOpenerTest, WhenNoFileManagerCanBeStartedItSaysWhyAndLeavesNoChildBehind)
{
    const auto plugin = home.getChildFile ("vst/Plugin.so");
    ASSERT_TRUE (plugin.create());
    const auto folder = plugin.getParentDirectory().getFullPathName();

    const struct
    {
        const char* name;
        std::function<void()> layOut;
        juce::String failure;
    } cases[] = {
        { "not installed", [] {}, "Could not open a file manager: xdg-open is not installed (package xdg-utils)" },
        // Permissions do not stop root from reading, but from running a file without an execute bit.
        { "not executable", [&] { installOpener (0, false); }, "Could not open a file manager: xdg-open could not be started (permission denied)" },
        // As xdg-open ends when it finds no program to open folders with.
        { "finds no file manager", [&] { installOpener (3); }, "Could not open a file manager: xdg-open could not open " + folder + " (status 3)" },
        { "opens the folder", [&] { installOpener (0); }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bin().getChildFile ("xdg-open").deleteFile();
        record().deleteFile();
        failures.clear();
        c.layOut();

        opener.show (plugin.getFullPathName());
        const auto done = [&] { return openerGone() && (c.failure.isEmpty() ? record().existsAsFile() : ! failures.isEmpty()); };
        EXPECT_TRUE (runMessageLoopUntil (done, 10000)) << childProcesses().joinIntoString (", ");
        EXPECT_EQ (failures, c.failure.isEmpty() ? juce::StringArray() : juce::StringArray (c.failure));
    }
}

// A failure that comes after the page has gone is dropped, and the opener is reaped all the same.
TEST_F (FolderOpenerTest, AnOpenerThatEndsAfterThePageHasGoneIsStillReaped)
{
    const auto plugin = home.getChildFile ("vst/Plugin.so");
    ASSERT_TRUE (plugin.create());
    const auto release = home.getChildFile ("release");
    const auto script = bin().getChildFile ("xdg-open");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nwhile [ ! -e \"" + release.getFullPathName() + "\" ]; do /bin/sleep 0.05; done\nexit 4\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    {
        FolderOpener shortLived;
        shortLived.onFailure = [this] (const juce::String& message) { failures.add (message); };
        shortLived.show (plugin.getFullPathName());
        ASSERT_EQ (childProcesses().size(), 1);
    }

    ASSERT_TRUE (release.create());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return openerGone(); }, 10000)) << childProcesses().joinIntoString (", ");

    // Nothing tells when the failure has been dropped: time for it to arrive, were it delivered.
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (failures, juce::StringArray());
}
#endif
