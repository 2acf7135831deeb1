// Whole scans of stand-in Audio Units (tests/audiounits) with the real helper: listed and scanned
// before VST and VST3 as on macOS, described into the cache, passed over when known or the host
// maker's own, dropped when removed and described again when their version changed.

#include "AudioUnitTable.h"
#include "ScanTestHelpers.h"

class AudioUnitScanTest : public HostFolderTest
{
protected:
    static juce::File pluginFolder() { return folder ("plugins"); }
    static juce::File unitsFolder() { return folder ("units"); }

    static AudioUnitTable::Unit delay()
    {
        return { "Delay", "aufx", "Dly1", "ZqTf", "ZQ Test Units: Delay", 0x010203, "ZQTestUnitDescribe", {} };
    }
};

// As on macOS, where JUCE registers the Audio Unit format before VST and VST3.
TEST_F (AudioUnitScanTest, UnitsAreListedAndScannedFirst)
{
    AudioUnitTable units (unitsFolder());
    const auto unit = units.add (delay());
    const auto vst2 = installFixture ("vst2/ZQTestDescribe.so", pluginFolder()).getFullPathName();
    const juce::StringArray paths (pluginFolder().getFullPathName());

    ScanRecorder scan;
    scan.run (paths);

    EXPECT_EQ (unit, "AudioUnit:Effects/aufx,Dly1,ZqTf");
    EXPECT_EQ (scan.lines, joined ({ scanHeader (paths, 0),
                                     { "Scanning for AudioUnit plugins...", "Scanned: Delay",
                                       "Scanning for VST plugins...", "Scanned: " + vst2,
                                       "Scanning for VST3 plugins..." },
                                     scanSummary (2, 2, 0) }));
    EXPECT_EQ (scan.activities[0], "Looking for AudioUnit plugins...");
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (unit, vst2));
}

// What the unit's plist declares and its binary tells, in the cache the host reads.
TEST_F (AudioUnitScanTest, DescribedUnitsReachTheCacheAsAudioUnits)
{
    AudioUnitTable units (unitsFolder());
    units.add (delay());
    units.add ({ "Synth", "aumu", "Syn1", "ZqTf", "Synth Without Maker", 0x020a00, "ZQTestUnitDescribe", "Synth Binary" });

    ScanRecorder scan;
    scan.run ({});

    // The scanner loads a format's list from its end.
    EXPECT_EQ (scan.lines, joined ({ scanHeader ({}, 0),
                                     { "Scanning for AudioUnit plugins...", "Scanned: Synth Without Maker", "Scanned: Delay",
                                       "Scanning for VST plugins...", "Scanning for VST3 plugins..." },
                                     scanSummary (2, 2, 0) }));
    EXPECT_EQ (withoutScanTimes (juce::String (readBytes (HostDataFolder::pluginCacheFileName))),
               juce::StringArray ({ "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "", "<KNOWNPLUGINS>",
                                    "  <PLUGIN name=\"Synth Without Maker\" format=\"AudioUnit\" category=\"Synth\"",
                                    "          manufacturer=\"ZqTf\" version=\"2.10.0\" file=\"AudioUnit:Synths/aumu,Syn1,ZqTf\"",
                                    "          uniqueId=\"687d5722\" isInstrument=\"1\" fileTime=\"0\" numInputs=\"2\"",
                                    "          numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"687d5722\"/>",
                                    "  <PLUGIN name=\"Delay\" format=\"AudioUnit\" category=\"Effect\" manufacturer=\"ZQ Test Units\"",
                                    "          version=\"1.2.3\" file=\"AudioUnit:Effects/aufx,Dly1,ZqTf\" uniqueId=\"7f684b2f\"",
                                    "          isInstrument=\"0\" fileTime=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\"",
                                    "          hasARAExtension=\"0\" uid=\"7f684b2f\"/>", "</KNOWNPLUGINS>", "" })
                   .joinIntoString ("\r\n"));
}
