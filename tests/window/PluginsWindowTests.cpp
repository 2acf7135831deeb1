// The plugins window's two pages, driven as a person uses them, over host data folder files that
// hold every kind of description and every reason for an exclusion.

#include "HostFolderLock.h"
#include "PluginsWindowTestAccess.h"
#include "ScanTestHelpers.h"
#include "WindowChecks.h"

using UI = PluginsWindowTestAccess;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::StringArray strings (const std::vector<juce::String>& items)
{
    juce::StringArray array;

    for (const auto& item : items)
        array.add (item);

    return array;
}

juce::PluginDescription describe (const juce::String& name, const juce::String& maker, const juce::String& format, const juce::String& category,
                                  const juce::String& version, bool instrument, const juce::String& file, int uniqueId)
{
    auto d = makeDescription (name, file, uniqueId);
    d.manufacturerName = maker;
    d.pluginFormatName = format;
    d.category = category;
    d.version = version;
    d.isInstrument = instrument;
    return d;
}

// One of each: VST2 and VST3, instruments and effects, a shell file of three plugins, names and
// makers beyond ASCII, versions that sort by number and not by letter.
std::vector<juce::PluginDescription> cacheOfEveryKind (const juce::File& home)
{
    const auto vst = home.getChildFile (".vst").getFullPathName() + "/";
    const auto vst3 = home.getChildFile (".vst3").getFullPathName() + "/";
    return { describe ("Alpha Synth", "Zeta Audio", "VST3", "Instrument|Synth", "1.10", true, vst3 + "Alpha.vst3", 1),
             describe ("beta Delay", utf8 ("Soci\xc3\xa9t\xc3\xa9 Sonore"), "VST", "Delay", "1.2", false, vst + "Beta.so", 2),
             describe ("Shell Comp 1", "Wave Maker", "VST", "Dynamics", "9.2", false, vst + "WaveShell-VST 9.2.so", 31),
             describe ("Shell Comp 2", "Wave Maker", "VST", "Dynamics", "9.2", false, vst + "WaveShell-VST 9.2.so", 32),
             describe ("Shell Comp 3", "Wave Maker", "VST", "Dynamics", "9.2", false, vst + "WaveShell-VST 9.2.so", 33),
             describe (utf8 ("\xd0\xa1\xd0\xb8\xd0\xbd\xd1\x82\xd0\xb5\xd0\xb7\xd0\xb0\xd1\x82\xd0\xbe\xd1\x80"),
                       utf8 ("\xd0\xa1\xd1\x82\xd1\x83\xd0\xb4\xd0\xb8\xd1\x8f"), "VST3", "Instrument", "2.0", true,
                       vst3 + utf8 ("\xd0\xa1\xd0\xb8\xd0\xbd\xd1\x82.vst3"), 4),
             describe ("gamma EQ", "zeta audio", "VST3", "EQ", "1.9", false, vst3 + "Gamma.vst3", 5) };
}

const juce::String synthesizer = juce::String::fromUTF8 ("\xd0\xa1\xd0\xb8\xd0\xbd\xd1\x82\xd0\xb5\xd0\xb7\xd0\xb0\xd1\x82\xd0\xbe\xd1\x80");

void writeCache (const juce::File& file, const std::vector<juce::PluginDescription>& descriptions)
{
    PluginCache cache;
    cache.replaceWith (descriptions);
    const auto xml = cache.toXml();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (xml.data(), xml.size()));
}

juce::Time excludedTime (int minute)
{
    return juce::Time (2026, 11, 17, 21, minute, 3, 0, true);
}

// An exclude list with every reason, an entry added by hand, and a trial, which is no exclusion.
juce::StringArray writeExclusionsOfEveryReason (const juce::File& file, const juce::File& home)
{
    ExcludeList list;
    juce::StringArray paths;
    const ExcludeList::Reason reasons[] = { ExcludeList::Reason::crashed, ExcludeList::Reason::timedOut, ExcludeList::Reason::failedToLoad,
                                            ExcludeList::Reason::leftOver, ExcludeList::Reason::crashedLater };

    for (int i = 0; i < 5; ++i)
    {
        ExcludeList::Entry entry;
        entry.path = home.getChildFile (".vst/Bad" + juce::String (i) + ".so").getFullPathName();
        entry.hasRecord = true;
        entry.reason = reasons[i];
        entry.excludedAt = excludedTime (10 + i);
        list.add (entry);
        paths.add (entry.path);
    }

    list.setTrials ({ home.getChildFile (".vst/Trying.so").getFullPathName() });
    const auto byHand = home.getChildFile (".vst3/By Hand.vst3").getFullPathName();
    paths.add (byHand);
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText ("# my own note\n" + list.toText() + byHand + "\n", false, false, "\n"));
    return paths;
}

// The rows of a page as "cell | cell | ...", in the order shown.
template <typename Page>
juce::StringArray rowsOf (Page& page, int columns)
{
    juce::StringArray rows;

    for (int row = 0; row < page.getNumRows(); ++row)
    {
        juce::StringArray cells;

        for (int column = 1; column <= columns; ++column)
            cells.add (page.getCellText (row, column));

        rows.add (cells.joinIntoString (" | "));
    }

    return rows;
}

juce::StringArray namesOf (FoundPluginsPage& page)
{
    juce::StringArray names;

    for (int row = 0; row < page.getNumRows(); ++row)
        names.add (page.getCellText (row, FoundPluginsPage::nameColumn));

    return names;
}

void click (juce::Button& button)
{
    if (button.isEnabled() && button.onClick != nullptr)
        button.onClick();
}
} // namespace

class PluginsWindowTest : public HostFolderTest
{
protected:
    void SetUp() override
    {
        HostFolderTest::SetUp();
        home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    // A window's content over the host data folder, once both pages show what the files hold.
    std::unique_ptr<PluginsComponent> open (int plugins, int exclusions)
    {
        auto c = std::make_unique<PluginsComponent> (hostDirectory());
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            return UI::found (*c).getNumRows() == plugins && UI::excluded (*c).getNumRows() == exclusions
                && UI::tabs (*c).getTabNames()[1].startsWith ("Excluded (");
        }, 10000));
        return c;
    }

    juce::File cacheFile() const   { return hostFile (HostDataFolder::pluginCacheFileName); }
    juce::File excludeFile() const { return hostFile (HostDataFolder::excludeListFileName); }

    juce::File home;
};

TEST_F (PluginsWindowTest, FoundShowsEveryDescriptionOfTheCacheAndExcludedEveryExclusionWithItsReason)
{
    writeCache (cacheFile(), cacheOfEveryKind (home));
    const auto excluded = writeExclusionsOfEveryReason (excludeFile(), home);
    auto c = open (7, 6);

    EXPECT_EQ (UI::tabs (*c).getTabNames(), juce::StringArray ("Found (7)", "Excluded (6)"));

    const auto vst = home.getChildFile (".vst").getFullPathName();
    const auto vst3 = home.getChildFile (".vst3").getFullPathName();
    EXPECT_EQ (rowsOf (UI::found (*c), 7),
               strings ({ "Alpha Synth | Zeta Audio | VST3 | Instrument|Synth | 1.10 | Instrument | " + vst3 + "/Alpha.vst3",
                                    utf8 ("beta Delay | Soci\xc3\xa9t\xc3\xa9 Sonore | VST | Delay | 1.2 | Effect | ") + vst + "/Beta.so",
                                    "gamma EQ | zeta audio | VST3 | EQ | 1.9 | Effect | " + vst3 + "/Gamma.vst3",
                                    "Shell Comp 1 | Wave Maker | VST | Dynamics | 9.2 | Effect | " + vst + "/WaveShell-VST 9.2.so",
                                    "Shell Comp 2 | Wave Maker | VST | Dynamics | 9.2 | Effect | " + vst + "/WaveShell-VST 9.2.so",
                                    "Shell Comp 3 | Wave Maker | VST | Dynamics | 9.2 | Effect | " + vst + "/WaveShell-VST 9.2.so",
                                    synthesizer + utf8 (" | \xd0\xa1\xd1\x82\xd1\x83\xd0\xb4\xd0\xb8\xd1\x8f | VST3 | Instrument | 2.0 | Instrument | ")
                                        + vst3 + utf8 ("/\xd0\xa1\xd0\xb8\xd0\xbd\xd1\x82.vst3") }));
    EXPECT_EQ (UI::summary (UI::found (*c)).getText(), "7 plugins in the host's list");

    const auto row = [&] (int i, ExcludeList::Reason reason)
    {
        return excluded[i] + " | " + ExclusionReasons::describe (reason) + " | " + excludedTime (10 + i).formatted ("%Y-%m-%d %H:%M:%S");
    };
    EXPECT_EQ (rowsOf (UI::excluded (*c), 3),
               strings ({ row (0, ExcludeList::Reason::crashed), row (1, ExcludeList::Reason::timedOut), row (2, ExcludeList::Reason::failedToLoad),
                          row (3, ExcludeList::Reason::leftOver), row (4, ExcludeList::Reason::crashedLater),
                                    excluded[5] + " | no reason recorded (listed by hand, or by an older version) | -" }));
}

TEST_F (PluginsWindowTest, EveryColumnSortsBothWaysAsAPersonReadsIt)
{
    writeCache (cacheFile(), cacheOfEveryKind (home));
    auto c = open (7, 0);
    auto& page = UI::found (*c);
    auto& header = UI::table (page).getHeader();

    const juce::StringArray shells { "Shell Comp 1", "Shell Comp 2", "Shell Comp 3" };
    const auto with = [] (std::initializer_list<juce::StringArray> parts)
    {
        juce::StringArray all;

        for (const auto& part : parts)
            all.addArray (part);

        return all;
    };

    const struct
    {
        int column;
        bool forwards;
        juce::StringArray names;
    } cases[] = {
        { FoundPluginsPage::nameColumn, true, with ({ { "Alpha Synth", "beta Delay", "gamma EQ" }, shells, { synthesizer } }) },
        { FoundPluginsPage::nameColumn, false, with ({ { synthesizer }, { "Shell Comp 3", "Shell Comp 2", "Shell Comp 1" }, { "gamma EQ", "beta Delay", "Alpha Synth" } }) },
        { FoundPluginsPage::makerColumn, true, with ({ { "beta Delay" }, shells, { "Alpha Synth", "gamma EQ", synthesizer } }) },
        { FoundPluginsPage::formatColumn, true, with ({ { "beta Delay" }, shells, { "Alpha Synth", synthesizer, "gamma EQ" } }) },
        { FoundPluginsPage::categoryColumn, true, with ({ { "beta Delay" }, shells, { "gamma EQ", synthesizer, "Alpha Synth" } }) },
        // By number: 1.2 before 1.9 before 1.10.
        { FoundPluginsPage::versionColumn, true, with ({ { "beta Delay", "gamma EQ", "Alpha Synth", synthesizer }, shells }) },
        { FoundPluginsPage::versionColumn, false, with ({ shells, { synthesizer, "Alpha Synth", "gamma EQ", "beta Delay" } }) },
        { FoundPluginsPage::kindColumn, true, with ({ { "beta Delay" }, shells, { "gamma EQ", "Alpha Synth", synthesizer } }) },
        { FoundPluginsPage::fileColumn, true, with ({ { "beta Delay" }, shells, { "Alpha Synth", "gamma EQ", synthesizer } }) },
    };

    // The selected plugin stays selected wherever a sort takes it.
    UI::table (page).selectRow (2);
    ASSERT_EQ (page.getCellText (UI::table (page).getSelectedRow(), FoundPluginsPage::nameColumn), "gamma EQ");

    for (const auto& sort : cases)
    {
        // As a click on the column's header does; the header tells the table later.
        header.setSortColumnId (sort.column, sort.forwards);
        runMessageLoopUntil ([&] { return namesOf (page) == sort.names; }, 2000);
        EXPECT_EQ (namesOf (page), sort.names) << "column " << sort.column << (sort.forwards ? " forwards" : " backwards");
        EXPECT_EQ (page.getCellText (UI::table (page).getSelectedRow(), FoundPluginsPage::nameColumn), "gamma EQ");
    }
}

TEST_F (PluginsWindowTest, TheFilterKeepsRowsWhoseNameMakerOrFileHoldsEveryWordTyped)
{
    writeCache (cacheFile(), cacheOfEveryKind (home));
    auto c = open (7, 0);
    auto& page = UI::found (*c);
    auto& filter = UI::filter (page);

    const struct
    {
        juce::String typed;
        juce::StringArray names;
        juce::String summary;
    } cases[] = {
        { "zeta", { "Alpha Synth", "gamma EQ" }, "2 of 7 plugins match the filter" },                // maker, either case
        { utf8 ("SOCI\xc3\x89T\xc3\x89"), { "beta Delay" }, "1 of 7 plugins match the filter" },             // beyond ASCII, either case
        { "waveshell", { "Shell Comp 1", "Shell Comp 2", "Shell Comp 3" }, "3 of 7 plugins match the filter" }, // file
        { "  SHELL   comp ", { "Shell Comp 1", "Shell Comp 2", "Shell Comp 3" }, "3 of 7 plugins match the filter" }, // words
        { utf8 ("\xd1\x81\xd0\xb8\xd0\xbd\xd1\x82"), { synthesizer }, "1 of 7 plugins match the filter" },
        { "delay vst3", {}, "0 of 7 plugins match the filter" },                                      // each word must match
        { "instrument", {}, "0 of 7 plugins match the filter" },                                      // not a category filter
        { "", { "Alpha Synth", "beta Delay", "gamma EQ", "Shell Comp 1", "Shell Comp 2", "Shell Comp 3", synthesizer }, "7 plugins in the host's list" },
    };

    for (const auto& test : cases)
    {
        // As typing does: the text changes, and the page hears of it later.
        filter.setText (test.typed, true);
        runMessageLoopUntil ([&] { return namesOf (page) == test.names && UI::summary (page).getText() == test.summary; }, 2000);
        EXPECT_EQ (namesOf (page), test.names) << test.typed;
        EXPECT_EQ (UI::summary (page).getText(), test.summary) << test.typed;
    }

    // The sort order holds for the filtered rows.
    UI::table (page).getHeader().setSortColumnId (FoundPluginsPage::nameColumn, false);
    filter.setText ("shell", true);
    runMessageLoopUntil ([&] { return namesOf (page).size() == 3; }, 2000);
    EXPECT_EQ (namesOf (page), juce::StringArray ("Shell Comp 3", "Shell Comp 2", "Shell Comp 1"));
}

TEST_F (PluginsWindowTest, TheFoundPageFollowsTheCacheAndKeepsTheSelectedPlugin)
{
    auto descriptions = cacheOfEveryKind (home);
    writeCache (cacheFile(), { descriptions[0], descriptions[6] });
    auto c = open (2, 0);
    auto& page = UI::found (*c);
    UI::table (page).selectRow (1); // gamma EQ
    EXPECT_TRUE (UI::showInFolder (page).isEnabled());

    // A scan saves the cache with more plugins: they are counted, the filter still holds, and
    // gamma EQ stays selected though it moved.
    UI::filter (page).setText ("audio", true);
    writeCache (cacheFile(), descriptions);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::tabs (*c).getTabNames()[0] == "Found (7)"; }, 10000));
    EXPECT_EQ (namesOf (page), juce::StringArray ("Alpha Synth", "gamma EQ"));
    EXPECT_EQ (UI::summary (page).getText(), "2 of 7 plugins match the filter");
    EXPECT_EQ (UI::table (page).getNumSelectedRows(), 1);
    EXPECT_EQ (page.getCellText (UI::table (page).getSelectedRow(), FoundPluginsPage::nameColumn), "gamma EQ");

    // The cache gone, as after the user deleted it: an empty list, and nothing selected.
    ASSERT_TRUE (cacheFile().deleteFile());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::tabs (*c).getTabNames()[0] == "Found (0)"; }, 10000));
    EXPECT_EQ (page.getNumRows(), 0);
    EXPECT_FALSE (UI::showInFolder (page).isEnabled());
}

// A cache that is there but cannot be read is no empty list: the page says so, and shows the
// plugins again once the file is readable. These are the failures the reader really meets, for
// root too: a folder in its place, bytes that are not XML, XML that is not a plugin list, and a
// file it may not open (read as the unprivileged user, whom its permissions stop).
TEST_F (PluginsWindowTest, AnUnreadableCacheIsShownAsSuchAndNotAsAnEmptyList)
{
    const auto descriptions = cacheOfEveryKind (home);
    writeCache (cacheFile(), descriptions);
    auto c = open (7, 0);
    auto& page = UI::found (*c);
    UI::table (page).selectRow (0);

    const struct
    {
        const char* name;
        FileKind kind;
        std::string bytes;
        juce::String why;
    } cases[] = {
        { "a folder", FileKind::folder, {}, "it is a folder" },
        { "binary bytes", FileKind::bytes, std::string ("\x7f" "ELF\x02\x01\x01\0\xff\xfe", 10), "it is not XML" },
        { "cut short", FileKind::bytes, "<?xml version=\"1.0\"?>\n<KNOWNPLUGINS>\n  <PLUGIN name=\"Alpha", "it is not XML" },
        { "another program's XML", FileKind::bytes, "<PLUGINS><PLUGIN name=\"Alpha\"/></PLUGINS>", "it is not a plugin list" },
        { "not permitted", FileKind::unreadable, "<KNOWNPLUGINS/>", "permission denied" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        ASSERT_TRUE (cacheFile().deleteRecursively());
        layOut (HostDataFolder::pluginCacheFileName, test.kind, test.bytes);
        const auto before = readBytes (HostDataFolder::pluginCacheFileName);
        read (test.kind, [&]
        {
            EXPECT_TRUE (runMessageLoopUntil ([&] { return UI::tabs (*c).getTabNames()[0] == "Found (unreadable)"; }, 10000));
        });

        EXPECT_EQ (page.getNumRows(), 0);
        EXPECT_FALSE (UI::showInFolder (page).isEnabled());
        EXPECT_EQ (UI::summary (page).getText(), "The host's plugin list could not be read (" + test.why + "): " + cacheFile().getFullPathName());
        EXPECT_EQ (readBytes (HostDataFolder::pluginCacheFileName), before) << "the file is only read";

        // A scan does not hide why the list is empty.
        c->setScanRunning (true);
        EXPECT_EQ (UI::summary (page).getText(), "The host's plugin list could not be read (" + test.why + "): " + cacheFile().getFullPathName()
                                                     + ". A scan is running: plugins appear here as they are found.");
        c->setScanRunning (false);

        ASSERT_TRUE (cacheFile().deleteRecursively());
        writeCache (cacheFile(), descriptions);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::tabs (*c).getTabNames()[0] == "Found (7)"; }, 10000));
        EXPECT_EQ (page.getNumRows(), 7);
        EXPECT_EQ (UI::summary (page).getText(), "7 plugins in the host's list");
    }
}

// The order of a text column folds accents as it folds letter case, on both pages: "ÉCHO délai"
// sorts among the E's, not after "SLEEP8".
TEST_F (PluginsWindowTest, AccentedNamesSortBesideTheirPlainLettersInEveryTextColumn)
{
    const auto vst = home.getChildFile (".vst").getFullPathName() + "/";
    writeCache (cacheFile(), { describe ("SLEEP8", "Zeta", "VST", "Delay", "1.0", false, vst + "Sleep8.so", 1),
                               describe (utf8 ("\xc3\x89" "CHO d\xc3\xa9lai"), utf8 ("\xc3\x89" "cole"), "VST", "Delay", "1.0", false,
                                         vst + utf8 ("\xc3\x89" "cho.so"), 2),
                               describe ("Alpha", "Amber", "VST", "Delay", "1.0", false, vst + "Alpha.so", 3),
                               describe ("echo", "echo works", "VST", "Delay", "1.0", false, vst + "echo2.so", 4) });
    ASSERT_TRUE (excludeFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (excludeFile().replaceWithText (vst + "Sleep8.so\n" + vst + utf8 ("\xc3\x89" "cho.so\n") + vst + "Alpha.so\n"));
    auto c = open (4, 3);
    auto& found = UI::found (*c);
    const auto echo = utf8 ("\xc3\x89" "CHO d\xc3\xa9lai");

    const struct
    {
        int column;
        juce::StringArray names;
    } cases[] = {
        { FoundPluginsPage::nameColumn, { "Alpha", "echo", echo, "SLEEP8" } },
        { FoundPluginsPage::makerColumn, { "Alpha", "echo", echo, "SLEEP8" } },
        { FoundPluginsPage::fileColumn, { "Alpha", echo, "echo", "SLEEP8" } },
    };

    for (const auto& sort : cases)
    {
        UI::table (found).getHeader().setSortColumnId (sort.column, true);
        runMessageLoopUntil ([&] { return namesOf (found) == sort.names; }, 2000);
        EXPECT_EQ (namesOf (found), sort.names) << "column " << sort.column;
    }

    auto& excluded = UI::excluded (*c);
    UI::table (excluded).getHeader().setSortColumnId (ExcludedPluginsPage::fileColumn, true);
    const juce::StringArray files { vst + "Alpha.so", vst + utf8 ("\xc3\x89" "cho.so"), vst + "Sleep8.so" };
    runMessageLoopUntil ([&] { return rowsOf (excluded, 1) == files; }, 2000);
    EXPECT_EQ (rowsOf (excluded, 1), files);
}

// Without a file manager to start, "Show in Folder" says why on either page, in place of doing
// nothing.
TEST_F (PluginsWindowTest, ShowInFolderSaysWhyWhenNoFileManagerCanBeStarted)
{
    writeCache (cacheFile(), cacheOfEveryKind (home));
    const auto excluded = writeExclusionsOfEveryReason (excludeFile(), home);
    ASSERT_TRUE (home.getChildFile (".vst3").createDirectory() && home.getChildFile (".vst").createDirectory());
    const auto emptyFolder = home.getChildFile ("bin");
    ASSERT_TRUE (emptyFolder.createDirectory());
    auto c = open (7, 6);
    const ScopedEnvironmentVariable path ("PATH", emptyFolder.getFullPathName());
    const juce::String notInstalled = "Could not open a file manager: xdg-open is not installed (package xdg-utils)";

    UI::table (UI::found (*c)).selectRow (0);
    click (UI::showInFolder (UI::found (*c)));
    EXPECT_EQ (UI::summary (UI::found (*c)).getText(), notInstalled);

    UI::table (UI::excluded (*c)).selectRow (0);
    click (UI::showInFolder (UI::excluded (*c)));
    EXPECT_EQ (UI::status (UI::excluded (*c)).getText(), notInstalled);
    EXPECT_EQ (childProcesses(), juce::StringArray());
}

TEST_F (PluginsWindowTest, ScanAgainTakesBackTheSelectedExclusionsAndScanAgainAllTheRestKeepingWhatTheUserWrote)
{
    const auto excluded = writeExclusionsOfEveryReason (excludeFile(), home);
    auto c = open (0, 6);
    auto& page = UI::excluded (*c);
    auto& table = UI::table (page);

    EXPECT_FALSE (UI::scanAgain (page).isEnabled()) << "nothing is selected";
    EXPECT_TRUE (UI::scanAgainAll (page).isEnabled());

    // The second and the last row, the one added by hand.
    table.selectRow (1);
    table.selectRow (5, false, false);
    ASSERT_EQ (table.getNumSelectedRows(), 2);
    click (UI::scanAgain (page));
    EXPECT_FALSE (UI::scanAgain (page).isEnabled()) << "off until the retry has ended";

    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumRows() == 4; }, 10000));
    EXPECT_EQ (UI::status (page).getText(), "The next scan loads 2 plugins again.");
    const auto entry = [&] (int i, ExcludeList::Reason reason) { return excluded[i] + " (" + ExclusionReasons::describe (reason) + ")"; };
    EXPECT_EQ (exclusions(), strings ({ entry (0, ExcludeList::Reason::crashed), entry (2, ExcludeList::Reason::failedToLoad),
                                        entry (3, ExcludeList::Reason::leftOver), entry (4, ExcludeList::Reason::crashedLater) }));
    const auto text = excludeFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("# my own note\n")) << text;
    EXPECT_TRUE (text.contains ("Trying.so")) << "the trial stays: " << text;
    EXPECT_EQ (UI::tabs (*c).getTabNames()[1], "Excluded (4)");

    click (UI::scanAgainAll (page));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumRows() == 0; }, 10000));
    EXPECT_EQ (UI::status (page).getText(), "The next scan loads 4 plugins again.");
    EXPECT_EQ (exclusions(), juce::StringArray());
    EXPECT_TRUE (excludeFile().loadFileAsString().startsWith ("# my own note\n"));
    EXPECT_FALSE (UI::scanAgainAll (page).isEnabled()) << "nothing is left to take back";
}

// Audio Units are shown by their identifiers, and "Scan Again" takes one back with its record,
// exactly: a unit of the same codes in other letters stays.
TEST_F (PluginsWindowTest, AudioUnitsAreShownAndTakenBackByTheirIdentifiers)
{
    const juce::String delay ("AudioUnit:Effects/aufx,Dly1,Acme"), other ("AudioUnit:Effects/aufx,DLY1,Acme");
    ExcludeList list;
    ExcludeList::Entry entry;
    entry.path = delay;
    entry.hasRecord = true;
    entry.reason = ExcludeList::Reason::timedOut;
    entry.excludedAt = excludedTime (10);
    entry.version = "1.2.3";
    list.add (entry);
    const auto byHand = home.getChildFile (".vst/By Hand.so").getFullPathName();
    ASSERT_TRUE (excludeFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (excludeFile().replaceWithText ("# my own note\n" + list.toText() + other + "\n" + byHand + "\n", false, false, "\n"));

    auto c = open (0, 3);
    auto& page = UI::excluded (*c);
    const auto byHandReason = juce::String (" | no reason recorded (listed by hand, or by an older version) | -");
    EXPECT_EQ (rowsOf (page, 3), strings ({ delay + " | took longer than 15 s to load | " + excludedTime (10).formatted ("%Y-%m-%d %H:%M:%S"),
                                            other + byHandReason, byHand + byHandReason }));

    UI::table (page).selectRow (0);
    click (UI::scanAgain (page));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumRows() == 2; }, 10000));
    EXPECT_EQ (UI::status (page).getText(), "The next scan loads " + delay + " again.");
    EXPECT_EQ (rowsOf (page, 3), strings ({ other + byHandReason, byHand + byHandReason }));
    EXPECT_EQ (excludeFile().loadFileAsString(), "# my own note\n# audio unit: " + other + "\n" + byHand + "\n")
        << "the record went with its unit, and the bare line took the comment form";
}

TEST_F (PluginsWindowTest, ATakenBackPluginIsLoadedByTheNextScanAndAppearsOnTheFoundPage)
{
    const auto plugin = installFixture ("vst2/ZQTestDescribe.so", folder (".vst"));
    ASSERT_TRUE (excludeFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (excludeFile().replaceWithText (plugin.getFullPathName() + "\n"));
    auto c = open (0, 1);

    // Excluded, the scan passes it over.
    {
        ScanRecorder scan;
        scan.run ({ folder (".vst").getFullPathName() });
        EXPECT_EQ (cachedIdentifiers(), juce::StringArray());
    }

    UI::table (UI::excluded (*c)).selectRow (0);
    click (UI::scanAgain (UI::excluded (*c)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::excluded (*c).getNumRows() == 0; }, 10000));
    EXPECT_EQ (UI::status (UI::excluded (*c)).getText(), "The next scan loads " + plugin.getFullPathName() + " again.");

    ScanRecorder scan;
    scan.run ({ folder (".vst").getFullPathName() });
    EXPECT_EQ (cachedIdentifiers(), juce::StringArray (plugin.getFullPathName()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::found (*c).getNumRows() == 1; }, 10000));
    EXPECT_EQ (UI::found (*c).getCellText (0, FoundPluginsPage::fileColumn), plugin.getFullPathName());
}

TEST_F (PluginsWindowTest, DuringAScanNeitherPageChangesAnythingAndBothSayWhy)
{
    writeCache (cacheFile(), cacheOfEveryKind (home));
    writeExclusionsOfEveryReason (excludeFile(), home);
    auto c = open (7, 6);
    auto& page = UI::excluded (*c);
    UI::table (page).selectRow (0);
    const auto before = excludeFile().loadFileAsString();

    // This window's own scan.
    c->setScanRunning (true);
    EXPECT_FALSE (UI::scanAgain (page).isEnabled());
    EXPECT_FALSE (UI::scanAgainAll (page).isEnabled());
    EXPECT_TRUE (UI::showInFolder (page).isEnabled()) << "showing a folder changes nothing";
    EXPECT_EQ (UI::status (page).getText(), "A scan is running: exclusions can be taken back once it has ended.");
    EXPECT_EQ (UI::summary (UI::found (*c)).getText(), "7 plugins in the host's list. A scan is running: plugins appear here as they are found.");

    c->setScanRunning (false);
    EXPECT_TRUE (UI::scanAgain (page).isEnabled());
    EXPECT_EQ (UI::status (page).getText(), "");
    EXPECT_EQ (UI::summary (UI::found (*c)).getText(), "7 plugins in the host's list");

    // A scan elsewhere, as the command-line scanner's, holds the folder: nothing changes.
    {
        const HostFolderLock otherScan (hostDirectory());
        click (UI::scanAgainAll (page));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::status (page).getText().isNotEmpty(); }, 10000));
    }

    EXPECT_EQ (UI::status (page).getText(),
               "Nothing changed: a scan is running (in another window or the command-line scanner). Try again once it has ended.");
    EXPECT_EQ (excludeFile().loadFileAsString(), before);
    EXPECT_EQ (page.getNumRows(), 6);
    EXPECT_TRUE (UI::scanAgainAll (page).isEnabled()) << "it can be tried again";
}

// On a full disk a retry cannot rewrite the list: the page says so, the list keeps its bytes and
// its rows, and either button can be tried again.
TEST_F (PluginsWindowTest, OnAFullDiskScanAgainSaysItFailedAndChangesNothing)
{
    writeExclusionsOfEveryReason (excludeFile(), home);
    auto c = open (0, 6);
    auto& page = UI::excluded (*c);
    const auto before = snapshotHostFolder();

    for (auto* button : { &UI::scanAgain (page), &UI::scanAgainAll (page) })
    {
        SCOPED_TRACE (button->getButtonText());
        UI::table (page).selectRow (1);
        UI::status (page).setText ({}, juce::dontSendNotification);

        {
            const ScopedFileSizeLimit fullDisk (0);
            click (*button);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::status (page).getText().isNotEmpty(); }, 10000));
        }

        EXPECT_EQ (UI::status (page).getText(), "Nothing changed: the exclude list could not be written: " + excludeFile().getFullPathName());
        EXPECT_EQ (page.getNumRows(), 6);
        EXPECT_EQ (snapshotHostFolder(), before);
        EXPECT_TRUE (button->isEnabled());
    }
}

// Each control that Tab reaches wears the focus ring while it has the focus, and none after.
TEST_F (PluginsWindowTest, EveryControlIsReachedWithTabWearsTheFocusRingAndTheRowsAreAnnouncedByTheirContents)
{
    writeCache (cacheFile(), cacheOfEveryKind (home));
    writeExclusionsOfEveryReason (excludeFile(), home);
    PluginsWindow window (hostDirectory());
    window.setVisible (true);
    auto& c = window.getContent();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return UI::found (c).getNumRows() == 7 && UI::excluded (c).getNumRows() == 6; }, 10000));

    // The titles of what Tab reaches, in its order, from the first control on, each given the focus.
    const auto tabOrder = [&]
    {
        juce::StringArray titles;

        for (auto* component : expectTheRingToFollowTheFocus (c))
            titles.add (component->getTitle().isNotEmpty() ? component->getTitle() : component->getName());

        return titles;
    };

    UI::table (UI::found (c)).selectRow (0);
    EXPECT_EQ (tabOrder(), strings ({ "Found (7)", "Excluded (6)", "Filter", "Found plugins", "Show in Folder" }));

    // Return on the focused tab turns the page.
    auto* excludedTab = UI::tabs (c).getTabbedButtonBar().getTabButton (1);
    excludedTab->grabKeyboardFocus();
    static_cast<juce::Component*> (excludedTab)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runMessageLoopUntil ([&] { return UI::tabs (c).getCurrentTabIndex() == 1; }, 2000);
    ASSERT_EQ (UI::tabs (c).getCurrentTabIndex(), 1);

    UI::table (UI::excluded (c)).selectRow (0);
    EXPECT_EQ (tabOrder(), strings ({ "Found (7)", "Excluded (6)", "Excluded plugins", "Exclusion details", "Copy Details", "Scan Again",
                                      "Scan Again All", "Show in Folder" }));

    // A screen reader hears a row's cells, not "Row 1".
    auto* table = UI::table (UI::excluded (c)).getAccessibilityHandler();
    ASSERT_NE (table, nullptr);
    ASSERT_NE (table->getTableInterface(), nullptr);
    ASSERT_NE (table->getTableInterface()->getRowHandler (0), nullptr);
    EXPECT_EQ (table->getTableInterface()->getRowHandler (0)->getTitle(),
               home.getChildFile (".vst/Bad0.so").getFullPathName() + ", crashed while loading, excluded "
                   + excludedTime (10).formatted ("%Y-%m-%d %H:%M:%S"));

    UI::tabs (c).setCurrentTabIndex (0);
    auto* found = UI::table (UI::found (c)).getAccessibilityHandler();
    ASSERT_NE (found->getTableInterface()->getRowHandler (0), nullptr);
    EXPECT_EQ (found->getTableInterface()->getRowHandler (0)->getTitle(),
               "Alpha Synth, Instrument by Zeta Audio, VST3, Instrument|Synth, version 1.10, " + home.getChildFile (".vst3/Alpha.vst3").getFullPathName());
}

// At its minimum size every control of both pages is whole: the page tabs and every button show
// their texts, each table a few rows, and the status lines hold the words a scan and a retry leave
// there, squeezed no more than JUCE squeezes a label's text before it cuts it.
TEST_F (PluginsWindowTest, AtItsMinimumSizeEveryControlOfBothPagesIsWhole)
{
    const auto content = std::make_unique<PluginsComponent> (hostDirectory());
    auto& c = *content;
    c.setSize (PluginsComponent::minimumWidth, PluginsComponent::minimumHeight);
    auto& bar = UI::tabs (c).getTabbedButtonBar();
    UI::tabs (c).setTabName (0, "Found (20000)");
    UI::tabs (c).setTabName (1, "Excluded (20000)");

    for (int i = 0; i < bar.getNumTabs(); ++i)
        EXPECT_GE (bar.getTabButton (i)->getWidth(), bar.getTabButton (i)->getBestTabLength (bar.getThickness())) << i;

    auto& found = UI::found (c);
    auto& excluded = UI::excluded (c);
    UI::tabs (c).setCurrentTabIndex (1);
    ASSERT_EQ (found.getWidth(), excluded.getWidth());

    for (auto* button : { &UI::showInFolder (found), &UI::scanAgain (excluded), &UI::scanAgainAll (excluded), &UI::showInFolder (excluded),
                          &UI::copyDetails (excluded) })
        EXPECT_TRUE (showsItsWholeText (*button)) << button->getButtonText();

    // Room for a cause and a few lines of what the system said.
    EXPECT_GE (UI::details (excluded).getHeight(), 3 * (int) UI::details (excluded).getFont().getHeight());

    for (auto* table : { &UI::table (found), &UI::table (excluded) })
        EXPECT_GE (table->getHeight() - table->getHeaderHeight(), 5 * table->getRowHeight());

    EXPECT_GE (UI::filter (found).getWidth(), UI::table (found).getWidth());
    EXPECT_TRUE (labelHolds (UI::summary (found), "20000 plugins in the host's list", 1.0f));
    EXPECT_TRUE (labelHolds (UI::status (excluded), "A scan is running: exclusions can be taken back once it has ended.", 0.7f));
    EXPECT_TRUE (labelHolds (UI::status (excluded), "The next scan loads 20000 plugins again.", 1.0f));
}

// The Excluded page says why each plugin was excluded, and for the selected one what the system
// said and the plugin printed, which Copy Details puts on the clipboard whole, for a bug report.
TEST_F (PluginsWindowTest, TheSelectedExclusionShowsItsCauseAndDetailsForABugReport)
{
    const auto broken = home.getChildFile (".vst/Needs.so").getFullPathName();
    const auto byHand = home.getChildFile (".vst/By Hand.so").getFullPathName();
    ExcludeList::Entry entry;
    entry.path = broken;
    entry.hasRecord = true;
    entry.reason = ExcludeList::Reason::failedToLoad;
    entry.excludedAt = excludedTime (10);
    entry.causeKey = "missing library";
    entry.cause = "needs libfoo.so.1, which is not installed";
    ExcludeList list;
    list.add (entry);
    ASSERT_TRUE (excludeFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (excludeFile().replaceWithText (list.toText() + byHand + "\n", false, false, "\n"));

    ExclusionDetails details;
    details.set ({ broken, entry.excludedAt, "The system's loader said: libfoo.so.1: cannot open shared object file: No such file or directory",
                   "Needs: starting up\nNeeds: no licence\n" });
    ASSERT_TRUE (details.write (hostFile (HostDataFolder::exclusionDetailsFileName)));

    auto c = open (0, 2);
    auto& page = UI::excluded (*c);
    EXPECT_EQ (page.getCellText (0, ExcludedPluginsPage::causeColumn), entry.cause);
    EXPECT_EQ (page.getCellText (1, ExcludedPluginsPage::causeColumn), "");
    EXPECT_EQ (UI::details (page).getText(), "Select a plugin to see why it was excluded.");
    EXPECT_FALSE (UI::copyDetails (page).isEnabled());

    const auto whole = broken + "\nExcluded " + excludedTime (10).formatted ("%Y-%m-%d %H:%M:%S")
                     + ": failed to load\nCause: needs libfoo.so.1, which is not installed\n\n"
                       "The system's loader said: libfoo.so.1: cannot open shared object file: No such file or directory\n\n"
                       "What it printed while it loaded:\nNeeds: starting up\nNeeds: no licence";
    UI::table (page).selectRow (0);
    EXPECT_EQ (UI::details (page).getText(), whole);

    juce::SystemClipboard::copyTextToClipboard ("something else");
    click (UI::copyDetails (page));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), whole);
    EXPECT_EQ (UI::status (page).getText(), "Copied the details of " + broken + ".");

    UI::table (page).selectRow (1);
    EXPECT_EQ (UI::details (page).getText(), byHand + "\nno reason recorded (listed by hand, or by an older version)");

    UI::table (page).selectRangeOfRows (0, 1);
    EXPECT_EQ (UI::details (page).getText(), "2 plugins selected: select one to see why it was excluded.");
    EXPECT_FALSE (UI::copyDetails (page).isEnabled());

    // A later exclusion of the same plugin does not show the details of the earlier one.
    entry.excludedAt = excludedTime (20);
    ExcludeList again;
    again.add (entry);
    ASSERT_TRUE (excludeFile().replaceWithText (again.toText(), false, false, "\n"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumRows() == 1; }, 10000));
    UI::table (page).selectRow (0);
    EXPECT_EQ (UI::details (page).getText(),
               broken + "\nExcluded " + excludedTime (20).formatted ("%Y-%m-%d %H:%M:%S") + ": failed to load\nCause: " + entry.cause);
}
