// "Show in Folder" hands the folder to the desktop's opener as it is, whatever its name holds.

#include "FolderOpener.h"
#include "TestHelpers.h"

#if JUCE_LINUX || JUCE_BSD
// Puts a script named xdg-open first on the PATH, so that the opener under test starts it instead
// of the desktop's. The script writes its argument count and arguments to record(), and the tests
// wait for that file and compare it with the folder they expect.
class FolderOpenerTest : public HostFolderTest
{
protected:
    void SetUp() override
    {
        HostFolderTest::SetUp();
        home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        // A stand-in for xdg-open that writes down what it was given, first on the PATH.
        const auto bin = home.getChildFile ("bin");
        ASSERT_TRUE (bin.createDirectory());
        // For one argument the record reads "1", then the folder on its own line; a name split at
        // its spaces would raise the count. The script needs plain \n breaks, because a \r after
        // /bin/sh would become part of the interpreter's name.
        ASSERT_TRUE (bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record().getFullPathName() + "\"\n", false, false, "\n"));
        ASSERT_TRUE (bin.getChildFile ("xdg-open").setExecutePermission (true));
        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        // The old PATH stays behind the new entry, so touch can still be found if a shell does run
        // the folder's name.
        setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    void TearDown() override
    {
        setenv ("PATH", oldPath.toRawUTF8(), 1);
    }

    juce::File record() const { return home.getChildFile ("opened.txt"); }

    juce::File home;
    juce::String oldPath;
};

TEST_F (FolderOpenerTest, AFolderNameThatAShellWouldRunIsOpenedAsItIs)
{
    const auto pwned = home.getChildFile ("pwned");
    // The inserted paths bring their own slashes, so this is a chain of nested folders, which
    // create() makes along with the file.
    const auto folder = home.getChildFile ("it's \"$(touch " + pwned.getFullPathName() + ")\" `touch " + pwned.getFullPathName() + "` $HOME;x");
    const auto plugin = folder.getChildFile ("Plugin.so");
    ASSERT_TRUE (plugin.create());

    FolderOpener opener;
    ASSERT_TRUE (opener.show (plugin.getFullPathName()));
    // The shell creates the record, still empty, before printf writes to it, so its existence
    // alone is not enough to go on.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return record().existsAsFile() && record().loadFileAsString().endsWith ("\n"); }, 5000));

    EXPECT_EQ (record().loadFileAsString(), "1\n" + folder.getFullPathName() + "\n");
    // Gives a command started from the name time to leave its file; checked at once, its absence
    // would prove little.
    juce::Thread::sleep (200);
    EXPECT_FALSE (pwned.exists()) << "the folder's name ran as a command";
}

TEST_F (FolderOpenerTest, ABundleShowsTheFolderThatHoldsItAndWhatHasNoFolderIsRefused)
{
    // A bundle is itself a folder, yet the one to open is its parent, vst3.
    const auto bundle = home.getChildFile ("vst3/Synth.vst3");
    ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());

    FolderOpener opener;
    ASSERT_TRUE (opener.show (bundle.getFullPathName()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return record().existsAsFile() && record().loadFileAsString().endsWith ("\n"); }, 5000));
    EXPECT_EQ (record().loadFileAsString(), "1\n" + home.getChildFile ("vst3").getFullPathName() + "\n");

    EXPECT_FALSE (opener.show ("AudioUnit:Synths/aumu,Syn1,Abcd")) << "an Audio Unit's identifier is no path";
    EXPECT_FALSE (opener.show (home.getChildFile ("gone/Plugin.so").getFullPathName()));
}
#endif
