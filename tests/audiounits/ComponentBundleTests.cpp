// A ".component" bundle's Info.plist read as JUCE's Audio Unit format reads what the system
// registered from it: identifiers, names, makers, versions; malformed entries left out.

#include "ComponentBundle.h"
#include "TestHelpers.h"

namespace
{
const juce::String plistStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\"><dict>\n";
const juce::String plistEnd = "</dict></plist>\n";

juce::String component (const char* type, const char* subtype, const char* manufacturer, const char* name, const char* version)
{
    return juce::String ("<dict><key>type</key><string>") + type + "</string><key>subtype</key><string>" + subtype
           + "</string><key>manufacturer</key><string>" + manufacturer + "</string><key>name</key><string>" + name
           + "</string><key>version</key>" + version + "</dict>\n";
}

juce::String components (const juce::String& entries)
{
    return "<key>AudioComponents</key><array>\n" + entries + "</array>\n";
}

// Each unit read as "identifier | name | maker | version | category | unique id".
juce::StringArray describe (const ComponentBundle::Contents& contents)
{
    juce::StringArray units;

    for (const auto& unit : contents.units)
        units.add (juce::StringArray { unit.getIdentifier(), unit.name, unit.maker, unit.getVersion(), unit.getCategory(),
                                       juce::String (unit.getUniqueId()) }.joinIntoString (" | "));

    return units;
}
} // namespace

class ComponentBundleTest : public HostFolderTest
{
protected:
    static juce::File bundleWith (const juce::String& plist)
    {
        const auto bundle = folder ("Units/Unit.component");
        const auto file = bundle.getChildFile ("Contents/Info.plist");
        EXPECT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (plist));
        return bundle;
    }
};

TEST_F (ComponentBundleTest, UnitsAreNamedAsJuceNamesThem)
{
    struct Case
    {
        const char* name;
        juce::String plist;
        juce::String executable;
        juce::StringArray units;
    };

    const Case cases[] = {
        { "an effect and an instrument, the instrument's name without a maker",
          plistStart + "<key>CFBundleExecutable</key><string>Binary</string>\n"
              + components (component ("aufx", "Dly1", "Acme", "Acme: Delay", "<integer>66051</integer>")
                            + component ("aumu", "Syn1", "Acme", "Acme Synth", "<integer>131072</integer>"))
              + plistEnd,
          "Binary",
          { "AudioUnit:Effects/aufx,Dly1,Acme | Delay | Acme | 1.2.3 | Effect | 1685746220",
            "AudioUnit:Synths/aumu,Syn1,Acme | Acme Synth | Acme | 2.0.0 | Synth | 1936682529" } },
        { "every type JUCE lists, and one it does not name",
          plistStart
              + components (component ("aumf", "Mfx1", "Acme", "Acme: A", "<integer>1</integer>")
                            + component ("augn", "Gen1", "Acme", "Acme: B", "<integer>256</integer>")
                            + component ("aupn", "Pan1", "Acme", "Acme: C", "<integer>16777215</integer>")
                            + component ("aumx", "Mix1", "Acme", "Acme: D", "<integer> 4294967295 </integer>")
                            + component ("aumi", "Mid1", "Acme", "Acme: E", "<integer>0</integer>")
                            + component ("auou", "Out1", "Acme", "Acme: F", "<integer>65536</integer>"))
              + plistEnd,
          {},
          { "AudioUnit:Effects/aumf,Mfx1,Acme | A | Acme | 0.0.1 | Effect | 1836087346",
            "AudioUnit:Generators/augn,Gen1,Acme | B | Acme | 0.1.0 | Generator | 1735615546",
            "AudioUnit:Panners/aupn,Pan1,Acme | C | Acme | 255.255.255 | Panner | 1886876474",
            "AudioUnit:Mixers/aumx,Mix1,Acme | D | Acme | 65535.255.255 | Mixer | 1837070380",
            "AudioUnit:MidiEffects/aumi,Mid1,Acme | E | Acme | 0.0.0 | MidiEffects | 1837065277",
            "AudioUnit:auou,Out1,Acme | F | Acme | 1.0.0 |  | 1868789281" } },
        { "names split at the first colon; no maker gives the code, no name \"<Unknown>\"",
          plistStart
              + components (component ("aufx", "Dly1", "Acme", " Big Co : Delay: Long ", "<integer>66051</integer>")
                            + component ("aufx", "Dly2", "Acme", ": Echo", "<integer>66051</integer>")
                            + component ("aufx", "Dly3", "Acme", "Acme:", "<integer>66051</integer>")
                            + component ("aufx", "Dly4", "Acme", "", "<integer>66051</integer>"))
              + plistEnd,
          {},
          { "AudioUnit:Effects/aufx,Dly1,Acme | Delay: Long | Big Co | 1.2.3 | Effect | 1685746220",
            "AudioUnit:Effects/aufx,Dly2,Acme | Echo | Acme | 1.2.3 | Effect | 1685746223",
            "AudioUnit:Effects/aufx,Dly3,Acme | <Unknown> | Acme | 1.2.3 | Effect | 1685746222",
            "AudioUnit:Effects/aufx,Dly4,Acme | <Unknown> | Acme | 1.2.3 | Effect | 1685746217" } },
        { "malformed entries are left out, the others kept",
          plistStart + "<key>CFBundleExecutable</key><integer>3</integer>\n"
              + components ("<dict><key>type</key><string>aufx</string><key>subtype</key><string>Nom1</string>"
                            "<key>manufacturer</key><string>Acme</string><key>version</key><integer>1</integer></dict>\n"
                            + juce::String ("<dict><key>type</key><string>aufx</string><key>manufacturer</key><string>Acme</string>"
                                            "<key>name</key><string>Acme: No subtype</string><key>version</key><integer>1</integer></dict>\n")
                            + component ("aufx", "Dly", "Acme", "Acme: Short", "<integer>1</integer>")
                            + component ("aufx", "Delay", "Acme", "Acme: Long", "<integer>1</integer>")
                            + component ("aufx", "D\xc3\xa9l1", "Acme", "Acme: Not ASCII", "<integer>1</integer>")
                            + component ("aufx", "Dly1", "Acme", "Acme: Dotted", "<integer>1.2</integer>")
                            + component ("aufx", "Dly1", "Acme", "Acme: Text", "<string>66051</string>")
                            + component ("aufx", "Dly1", "Acme", "Acme: Negative", "<integer>-1</integer>")
                            + component ("aufx", "Dly1", "Acme", "Acme: Too large", "<integer>4294967296</integer>")
                            + component ("aufx", "Dly1", "Acme", "Acme: Empty", "<integer></integer>")
                            + component ("aufx", "Dly9", "Acme", "Acme: Kept", "<integer>66051</integer>"))
              + plistEnd,
          {},
          { "AudioUnit:Effects/aufx,Dly9,Acme | Kept | Acme | 1.2.3 | Effect | 1685746212" } },
        { "no AudioComponents", plistStart + "<key>CFBundleExecutable</key><string>Binary</string>\n" + plistEnd, "Binary", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto contents = ComponentBundle::read (bundleWith (c.plist));
        ASSERT_TRUE (contents.has_value());
        EXPECT_EQ (contents->executable, c.executable);
        EXPECT_EQ (describe (*contents), c.units);
    }
}

TEST_F (ComponentBundleTest, WhatIsNoPropertyListIsNothing)
{
    for (const auto& plist : { juce::String ("not XML at all"), juce::String ("<plist><array/></plist>"),
                               juce::String ("<dict><key>CFBundleExecutable</key><string>Binary</string></dict>"),
                               plistStart + "<key>CFBundleExecutable</key><string>Bin" })
    {
        SCOPED_TRACE (plist);
        EXPECT_FALSE (ComponentBundle::read (bundleWith (plist)).has_value());
    }

    EXPECT_FALSE (ComponentBundle::read (folder ("Units/Missing.component")).has_value());
}

// Where the binary is: the plist's CFBundleExecutable, else the bundle's own name.
TEST_F (ComponentBundleTest, TheBinaryIsTheOneThePlistNames)
{
    const auto named = bundleWith (plistStart + "<key>CFBundleExecutable</key><string>Other Name</string>\n" + plistEnd);
    EXPECT_EQ (ComponentBundle::findBinary (named).getFullPathName(), named.getFullPathName() + "/Contents/MacOS/Other Name");

    const auto unnamed = bundleWith (plistStart + plistEnd);
    EXPECT_EQ (ComponentBundle::findBinary (unnamed).getFullPathName(), unnamed.getFullPathName() + "/Contents/MacOS/Unit");

    const auto noPlist = folder ("Units/Bare.component");
    EXPECT_EQ (ComponentBundle::findBinary (noPlist).getFullPathName(), noPlist.getFullPathName() + "/Contents/MacOS/Bare");
}

// The codes an identifier names, read as JUCE reads them: the category is not looked at.
TEST_F (ComponentBundleTest, IdentifiersAreReadAsJuceReadsThem)
{
    using Codes = ComponentBundle::Codes;
    const std::pair<const char*, std::optional<Codes>> cases[] = {
        { "AudioUnit:Effects/aufx,Dly1,Acme", Codes { "aufx", "Dly1", "Acme" } },
        { "audiounit:Synths/aufx,Dly1,Acme", Codes { "aufx", "Dly1", "Acme" } },
        { "AudioUnit:aufx,,Dly1,Acme,", Codes { "aufx", "Dly1", "Acme" } },
        { "AudioUnit:aufx,Dl,  Acme  ", Codes { "aufx", "Dl  ", "Acme" } },
        { "AudioUnit:aufx,Dly1", std::nullopt },
        { "AudioUnit:aufx,Dly1,Acme,More", std::nullopt },
        { "/plugins/aufx,Dly1,Acme.component", std::nullopt },
    };

    for (const auto& [identifier, expected] : cases)
    {
        SCOPED_TRACE (identifier);
        const auto codes = ComponentBundle::codesOf (identifier);
        ASSERT_EQ (codes.has_value(), expected.has_value());

        if (codes)
        {
            EXPECT_TRUE (*codes == *expected) << codes->type << "," << codes->subtype << "," << codes->manufacturer;
        }
    }
}
