// The plugins window's Excluded page over a stand-in Audio Unit (tests/audiounits) a scan
// excluded: shown by its identifier with its reason, and taken back by "Scan Again", after which
// the next scan loads it again.

#include "AudioUnitTable.h"
#include "PluginsWindowTestAccess.h"
#include "ScanTestHelpers.h"

using UI = PluginsWindowTestAccess;

class AudioUnitExcludedPageTest : public HostFolderTest
{
};

TEST_F (AudioUnitExcludedPageTest, ScanAgainTakesBackAScannedUnit)
{
    AudioUnitTable units (folder ("units"));
    const auto bad = units.add ({ "Crash", "aufx", "Crs1", "ZqTf", "ZQ Test Units: Crash", 0x010203, "ZQTestUnitCrash", {} });
    ScanRecorder().run ({});

    PluginsComponent c (hostDirectory());
    auto& page = UI::excluded (c);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumRows() == 1; }, 10000));

    const auto entry = ExcludeList::read (hostFile (HostDataFolder::excludeListFileName)).getEntries().at (0);
    EXPECT_EQ (page.getCellText (0, ExcludedPluginsPage::fileColumn), bad);
    EXPECT_EQ (page.getCellText (0, ExcludedPluginsPage::reasonColumn), "crashed while loading");
    EXPECT_EQ (page.getCellText (0, ExcludedPluginsPage::timeColumn), entry.excludedAt.formatted ("%Y-%m-%d %H:%M:%S"));

    UI::table (page).selectRow (0);
    ASSERT_TRUE (UI::scanAgain (page).isEnabled());
    UI::scanAgain (page).onClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumRows() == 0; }, 10000));
    EXPECT_EQ (UI::status (page).getText(), "The next scan loads " + bad + " again.");
    EXPECT_EQ (readBytes (HostDataFolder::excludeListFileName), "") << "its record went with it";

    ScanRecorder again;
    again.run ({});
    EXPECT_TRUE (again.lines.contains ("CRASHED: " + bad + " - excluding")) << again.lines.joinIntoString ("\n");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumRows() == 1; }, 10000)) << "excluded anew, and shown again";
}
