// Whole scans of stand-in Audio Units (tests/audiounits) with the real helper: listed and scanned
// before VST and VST3 as on macOS, described into the cache, passed over when known or the host
// maker's own, dropped when removed and described again when their version changed.

#include "AudioUnitTable.h"
#include "ScanHelper.h"
#include "ScanTestHelpers.h"

#include <functional>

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

// A second scan after the units changed as the system would see it: known units are passed over
// by the pending-list filter, a removed one leaves the cache (doesPluginStillExist), and one whose
// version changed is described again (pluginNeedsRescanning).
TEST_F (AudioUnitScanTest, ASecondScanFollowsWhatChangedInTheUnits)
{
    struct Case
    {
        const char* name;
        std::function<void (AudioUnitTable&, const juce::String& delay)> change;
        juce::StringArray log;
        juce::StringArray versions; // "identifier version", in the cache's order
    };

    const juce::String delayId = "AudioUnit:Effects/aufx,Dly1,ZqTf", echoId = "AudioUnit:Effects/aufx,Ech1,ZqTf";

    const Case cases[] = {
        { "nothing changed", [] (AudioUnitTable&, const juce::String&) {},
          { "Scanning for AudioUnit plugins...", "Skipped 2 already-known AudioUnit plugins" },
          { echoId + " 1.2.3", delayId + " 1.2.3" } },
        { "a unit removed", [] (AudioUnitTable& units, const juce::String& delay) { units.remove (delay); },
          { "Scanning for AudioUnit plugins...", "Skipped 1 already-known AudioUnit plugins",
            "Removed from cache, its file is gone: " + delayId },
          { echoId + " 1.2.3" } },
        { "a unit updated", [] (AudioUnitTable& units, const juce::String& delay) { units.setVersion (delay, 0x010300); },
          { "Scanning for AudioUnit plugins...", "Skipped 1 already-known AudioUnit plugins",
            "Changed since its last scan, scanning it again: " + delayId, "Scanned: Delay" },
          { echoId + " 1.2.3", delayId + " 1.3.0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        AudioUnitTable units (unitsFolder());
        const auto delayUnit = units.add (delay());
        units.add ({ "Echo", "aufx", "Ech1", "ZqTf", "ZQ Test Units: Echo", 0x010203, "ZQTestUnitDescribe", {} });
        ScanRecorder().run ({});

        c.change (units, delayUnit);
        ScanRecorder scan;
        scan.run ({});

        const auto changed = c.log.contains ("Scanned: Delay") ? 1 : 0;
        auto summary = scanSummary (0, c.versions.size(), 0);

        if (changed > 0)
            summary.insert (2, "Changed plugins scanned again: 1");

        EXPECT_EQ (scan.lines, joined ({ { "Loaded plugin cache: 2 plugins" }, scanHeader ({}, 2), c.log,
                                         { "Scanning for VST plugins...", "Scanning for VST3 plugins..." }, summary }));

        juce::StringArray versions;
        const auto cache = cacheOnDisk();

        for (const auto& description : cache.getDescriptions())
            versions.add (description.fileOrIdentifier + " " + description.version);

        EXPECT_EQ (versions, c.versions);
    }
}

// The host maker's own units are hosted by the host itself: never loaded, whatever their bundle.
// Their binaries crash, so a load would show.
TEST_F (AudioUnitScanTest, TheHostMakersOwnUnitsAreNeverLoaded)
{
    AudioUnitTable units (unitsFolder());
    int subtype = 0;

    for (const auto* maker : { "Zqph", "Zqsh", "Zqag", "Zqut", "Zqmd", "Abzq" })
        units.add ({ "Own " + juce::String (maker), "aufx", "Own" + juce::String (++subtype), maker, "ZQ: Own", 0x010203,
                     "ZQTestUnitCrash", {} });

    units.add ({ "Named Own", "aumu", "Nam1", "ZqTf", "ZQ: Z-Synth", 0x010203, "ZQTestUnitCrash", {} });
    units.add ({ "Not Own", "aumu", "Nam2", "ZqTf", "ZQ: Zed Synth", 0x010203, "ZQTestUnitDescribe", {} });

    ScanRecorder scan;
    scan.run ({});

    EXPECT_EQ (scan.lines, joined ({ scanHeader ({}, 0),
                                     { "Scanning for AudioUnit plugins...", "Excluded 7 plugins from AudioUnit scan",
                                       "Scanned: Zed Synth", "Scanning for VST plugins...", "Scanning for VST3 plugins..." },
                                     scanSummary (1, 1, 0) }));
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray ("AudioUnit:Synths/aumu,Nam2,ZqTf"));
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "<missing>");
}

// The helper's record of plugin libraries knows a unit's binary as the unit's, its bundle being
// where its code lies: a thread the unit left crashes while the helper loads another plugin, and
// the helper names the unit, whether its code was unloaded or stayed.
TEST_F (AudioUnitScanTest, TheHelperNamesTheUnitWhoseThreadCrashedLater)
{
    for (const auto* late : { "ZQTestUnitLateCrash", "ZQTestUnitLateAbort" })
    {
        SCOPED_TRACE (late);
        SetUp();
        AudioUnitTable units (unitsFolder());
        const auto unit = units.add ({ "Late", "aufx", "Lat1", "ZqTf", "ZQ Test Units: Late", 0x010203, late, "Late Binary" });
        const auto slow = installFixture ("vst2/ZQTestSlow.so", pluginFolder()).getFullPathName();

        ScanHelper helper (ScanHelper::findExecutable());
        juce::OwnedArray<juce::PluginDescription> found;
        ASSERT_EQ (helper.load ("AudioUnit", unit, found), ScanHelper::Outcome::described);
        EXPECT_EQ (found.size(), juce::String (late).endsWith ("Abort") ? 1 : 0);

        EXPECT_EQ (helper.load ("VST", slow, found), ScanHelper::Outcome::crashed);
        EXPECT_EQ (helper.getLastCrash().culprit, unit);
        EXPECT_EQ (helper.getLastCrash().loading, slow);
    }
}
