// The bundles of the Components folders read once for many loads: a unit is found in the first
// folder that declares it, and a unit installed or removed since the last reading is still told
// right.

#include "ComponentIndex.h"
#include "TestHelpers.h"

class ComponentIndexTest : public HostFolderTest
{
protected:
    // A bundle that declares one effect of these codes.
    static juce::File install (const juce::String& folderName, const juce::String& bundleName, const char* subtype)
    {
        const auto bundle = folder (folderName).getChildFile (bundleName + ".component");
        const auto plist = bundle.getChildFile ("Contents/Info.plist");
        EXPECT_TRUE (plist.getParentDirectory().createDirectory());
        EXPECT_TRUE (plist.replaceWithText (juce::String ("<plist version=\"1.0\"><dict><key>AudioComponents</key><array><dict>")
                                            + "<key>type</key><string>aufx</string><key>subtype</key><string>" + subtype
                                            + "</string><key>manufacturer</key><string>Acme</string><key>name</key>"
                                            + "<string>Acme: " + bundleName + "</string><key>version</key><integer>1</integer>"
                                            + "</dict></array></dict></plist>"));
        return bundle;
    }

    static ComponentBundle::Codes effect (const char* subtype) { return { "aufx", subtype, "Acme" }; }
};

TEST_F (ComponentIndexTest, FindsTheUnitsBundleInTheFirstFolderThatDeclaresIt)
{
    const auto user = install ("user", "Delay", "Dly1");
    install ("system", "Delay Too", "Dly1");
    const auto reverb = install ("system", "Reverb", "Rvb1");
    ComponentIndex index ({ folder ("user"), folder ("system") });

    EXPECT_EQ (index.find (effect ("Dly1")), user);
    EXPECT_EQ (index.find (effect ("Rvb1")), reverb);
    EXPECT_EQ (index.find (effect ("None")), juce::File());
}

TEST_F (ComponentIndexTest, AUnitInstalledOrRemovedSinceTheLastReadingIsToldRight)
{
    const auto delay = install ("user", "Delay", "Dly1");
    ComponentIndex index (juce::Array<juce::File> { folder ("user") });
    ASSERT_EQ (index.find (effect ("Dly1")), delay);

    const auto reverb = install ("user", "Reverb", "Rvb1");
    EXPECT_EQ (index.find (effect ("Rvb1")), reverb) << "installed since";

    ASSERT_TRUE (delay.deleteRecursively());
    const auto moved = install ("user", "Delay 2", "Dly1");
    EXPECT_EQ (index.find (effect ("Dly1")), moved) << "its old bundle gone";

    ASSERT_TRUE (moved.deleteRecursively());
    EXPECT_EQ (index.find (effect ("Dly1")), juce::File()) << "uninstalled";
}
