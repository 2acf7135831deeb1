// The plugins window over stand-in Audio Units (tests/audiounits): a unit a scan described is on
// the Found page as the host will list it, and Show in Folder shows the folder of its bundle.

#include "AudioUnitTable.h"
#include "FolderOpener.h"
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

TEST_F (AudioUnitWindowTest, ShowInFolderOpensTheFolderOfTheUnitsBundle)
{
    AudioUnitTable units (folder ("units"));
    const auto identifier = units.add ({ "Delay", "aufx", "Dly1", "ZqTf", "ZQ Test Units: Delay", 0x010000, "ZQTestUnitDescribe", {} });

    // The only opener on the PATH writes down what it was given.
    const auto bin = folder ("bin");
    const auto record = folder ("opened.txt");
    ASSERT_TRUE (bin.createDirectory());
    const auto opener = bin.getChildFile ("xdg-open");
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.getFullPathName() + "\"\n", false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));
    ScopedEnvironmentVariable path { "PATH", bin.getFullPathName() };

    juce::StringArray failures;
    FolderOpener folderOpener;
    folderOpener.onFailure = [&] (const juce::String& message) { failures.add (message); };
    folderOpener.show (identifier);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return record.existsAsFile() && record.getSize() > 0; }, 10000));
    EXPECT_EQ (record.loadFileAsString(), units.bundleOf (identifier).getParentDirectory().getFullPathName() + "\n");
    EXPECT_EQ (failures, juce::StringArray());

    units.remove (identifier);
    folderOpener.show (identifier);
    EXPECT_EQ (failures, juce::StringArray ("No folder to show for " + identifier));
}
