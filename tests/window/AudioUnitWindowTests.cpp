// The plugins window over stand-in Audio Units (tests/audiounits): a unit a scan described is on
// the Found page as the host will list it.

#include "AudioUnitTable.h"
#include "PluginsWindowTestAccess.h"
#include "ScanTestHelpers.h"

using UI = PluginsWindowTestAccess;

class AudioUnitWindowTest : public HostFolderTest
{
};

TEST_F (AudioUnitWindowTest, TheFoundPageShowsADescribedUnit)
{
    AudioUnitTable units (folder ("units"));
    units.add ({ "Synth", "aumu", "Syn1", "ZqTf", "ZQ Test Units: Synth", 0x010a02, "ZQTestUnitDescribe", {} });
    ScanRecorder().run ({});

    PluginsComponent c (hostDirectory());
    auto& found = UI::found (c);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return found.getNumRows() == 1; }, 10000));

    juce::StringArray cells;

    for (int column = 1; column <= 7; ++column)
        cells.add (found.getCellText (0, column));

    EXPECT_EQ (cells.joinIntoString (" | "), "Synth | ZQ Test Units | AudioUnit | Synth | 1.10.2 | Instrument | AudioUnit:Synths/aumu,Syn1,ZqTf");
    EXPECT_EQ (UI::summary (found).getText(), "1 plugin in the host's list");
}
