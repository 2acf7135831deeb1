#pragma once

// Stand-in Audio Units for a test (tests/audiounits): bundles in a folder of the test's, each with
// an Info.plist declaring its unit and a binary built in tests/plugins, the folder named by
// ZQ_TEST_AUDIO_UNITS for as long as the table lives, so that scans register the stand-in format.

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>

class AudioUnitTable final
{
public:
    struct Unit
    {
        /** The bundle's name, without ".component". */
        juce::String bundleName;
        juce::String type = "aufx", subtype, manufacturer = "ZqTf";
        /** As the plist gives it: "Maker: Name". */
        juce::String name;
        juce::int64 version = 0x010203;
        /** The binary, one of test-plugins/audiounits: "ZQTestUnitDescribe", "ZQTestUnitCrash"... */
        juce::String fixture = "ZQTestUnitDescribe";
        /** CFBundleExecutable; the bundle's name when empty. */
        juce::String executable;
    };

    /** Makes the folder and names it in ZQ_TEST_AUDIO_UNITS. */
    explicit AudioUnitTable (const juce::File& unitsFolder);
    /** Gives ZQ_TEST_AUDIO_UNITS back its value, or unsets it; the folder stays for the test. */
    ~AudioUnitTable();

    const juce::File folder;

    /** Installs the unit in a bundle of its own, and returns its identifier. */
    juce::String add (const Unit& unit);
    /** Writes the unit's plist again with another version, as an update would. */
    void setVersion (const juce::String& identifier, juce::int64 version);
    /** Deletes the unit's bundle. */
    void remove (const juce::String& identifier);

    juce::File bundleOf (const juce::String& identifier) const;
    juce::File binaryOf (const juce::String& identifier) const;
    /** Lets a hanging unit's entry return. */
    void releaseHang (const juce::String& identifier) const;

private:
    /** Writes a bundle's Info.plist naming the executable (none when empty) and the unit. */
    static bool writeInfoPlist (const juce::File& bundle, const juce::String& executable, const Unit& unit);

    std::map<juce::String, Unit> units;
    std::optional<std::string> previousValue;

    JUCE_DECLARE_NON_COPYABLE (AudioUnitTable)
};
