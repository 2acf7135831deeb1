// Which files of a bundle tell that it changed: the binary its Info.plist names, where it names
// one, as a ".component" bundle keeps it on every system (and every bundle on macOS).

#include "PluginFiles.h"
#include "TestHelpers.h"

class PluginFilesTest : public HostFolderTest
{
};

TEST_F (PluginFilesTest, AComponentsBinaryIsTheOneItsInfoPlistNames)
{
    struct Case
    {
        const char* name;
        const char* executable; // CFBundleExecutable; none when null
        const char* rewritten;  // the file in Contents/MacOS written after the first look
        bool changed;
    };

    const Case cases[] = {
        { "the named binary", "Other Binary", "Other Binary", true },
        { "a file named as the bundle, not the named binary", "Other Binary", "Unit", false },
        { "no name in the plist: the binary named as the bundle", nullptr, "Unit", true },
        { "no name in the plist: another file", nullptr, "Other Binary", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        const auto bundle = folder ("Units/Unit.component");
        const auto macOS = bundle.getChildFile ("Contents/MacOS");
        const juce::String named = c.executable != nullptr
                                       ? "<key>CFBundleExecutable</key><string>" + juce::String (c.executable) + "</string>"
                                       : juce::String();
        ASSERT_TRUE (macOS.createDirectory());
        ASSERT_TRUE (bundle.getChildFile ("Contents/Info.plist").replaceWithText ("<plist version=\"1.0\"><dict>" + named + "</dict></plist>"));
        ASSERT_TRUE (macOS.getChildFile ("Unit").replaceWithText ("binary"));
        ASSERT_TRUE (macOS.getChildFile ("Other Binary").replaceWithText ("binary"));

        // The file clock moves on, and the write keeps the file's inode and its folder's time.
        juce::Thread::sleep (20);
        const auto since = juce::Time::currentTimeMillis();
        juce::Thread::sleep (20);
        ASSERT_TRUE (macOS.getChildFile (c.rewritten).appendText ("update"));

        const auto times = readPluginFileTimes (bundle.getFullPathName());
        ASSERT_TRUE (times.exists);
        EXPECT_EQ (times.changedSince (times.modified, since), c.changed);
    }
}
