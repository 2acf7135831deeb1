// The details file beside the exclude list: what the system said and what a plugin printed as it
// was excluded, kept with that one exclusion.

#include "ExclusionDetails.h"
#include "TestHelpers.h"

namespace
{
const juce::Time excludedAt (2026, 11, 17, 21, 15, 3, 120);
const char* delay = "AudioUnit:Effects/aufx,Dly1,Acme";

ExcludeList::Entry excludedEntry (const juce::String& path, juce::Time at)
{
    return { path, true, ExcludeList::Reason::failedToLoad, at, 0, false, {}, {}, {} };
}

// The plugins the file names, as a reader other than ExclusionDetails would count them.
int pluginsInFile (const juce::File& file)
{
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    const auto* list = parsed.getProperty ("plugins", {}).getArray();
    return list != nullptr ? list->size() : -1;
}

// What find() gives, as the tables write it: the details, or "<none>".
juce::String found (const ExclusionDetails& details, const juce::String& plugin, juce::Time at)
{
    const auto* kept = details.find (plugin, at);
    return kept != nullptr ? kept->details + " | " + kept->output : "<none>";
}
} // namespace

// Whatever the texts hold, each plugin's come back as they were written.
TEST (ExclusionDetailsFile, TextsReadBackAsWritten)
{
    const struct
    {
        const char* plugin;
        const char* details;
        const char* output;
    } cases[] = {
        { "/plugins/Lines.so", "The system's loader said:\nline two\r\nline three\n", "one\ntwo\n" },
        { "/plugins/Quotes.so", "\"quoted\", 'single', a \\ and a tab\there", "{\"looks\": [\"like JSON\"]}" },
        { "/plugins/Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac.so", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xb9", "\xe6\x97\xa5\xe6\x9c\xac" },
        { "AudioUnit:Effects/aufx,Dly1,Acme", "", "" },
    };

    ExclusionDetails written;
    int second = 0;

    for (const auto& c : cases)
        written.set ({ juce::String::fromUTF8 (c.plugin), excludedAt + juce::RelativeTime::seconds (second++),
                       juce::String::fromUTF8 (c.details), juce::String::fromUTF8 (c.output) });

    juce::TemporaryFile file (".json");
    ASSERT_TRUE (written.write (file.getFile()));
    const auto read = ExclusionDetails::read (file.getFile());
    second = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.plugin);
        const auto* kept = read.find (juce::String::fromUTF8 (c.plugin), excludedAt + juce::RelativeTime::seconds (second++));
        ASSERT_NE (kept, nullptr);
        EXPECT_EQ (kept->plugin, juce::String::fromUTF8 (c.plugin));
        EXPECT_EQ (kept->details, juce::String::fromUTF8 (c.details));
        EXPECT_EQ (kept->output, juce::String::fromUTF8 (c.output));
    }
}

// Details belong to one exclusion: those of an earlier exclusion of the same plugin are not shown
// for a later one, and those of a plugin for no other.
TEST (ExclusionDetailsFile, FindMatchesThePluginAndTheExactTime)
{
    ExclusionDetails written;
    written.set ({ "/plugins/A.so", excludedAt, "what the loader said", "what it printed" });
    written.set ({ delay, excludedAt, "the unit's", "" });

    juce::TemporaryFile file (".json");
    ASSERT_TRUE (written.write (file.getFile()));
    const auto read = ExclusionDetails::read (file.getFile());

    const struct
    {
        const char* what;
        const char* plugin;
        juce::Time at;
        const char* found;
    } cases[] = {
        { "its exclusion", "/plugins/A.so", excludedAt, "what the loader said | what it printed" },
        { "a later exclusion", "/plugins/A.so", excludedAt + juce::RelativeTime::days (1), "<none>" },
        { "a millisecond off", "/plugins/A.so", excludedAt + juce::RelativeTime::milliseconds (1), "<none>" },
        { "another plugin at the same time", "/plugins/B.so", excludedAt, "<none>" },
        { "a unit", delay, excludedAt, "the unit's | " },
        { "another unit", "AudioUnit:Effects/aufx,Dly2,Acme", excludedAt, "<none>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (found (read, c.plugin, c.at), c.found);
        EXPECT_EQ (found (written, c.plugin, c.at), c.found) << "before the file";
    }
}

// A plugin has the details of its latest exclusion only, in memory and in the file.
TEST (ExclusionDetailsFile, SetReplacesAPluginsDetails)
{
    const auto later = excludedAt + juce::RelativeTime::hours (2);
    ExclusionDetails details;
    details.set ({ "/plugins/A.so", excludedAt, "first", "" });
    details.set ({ "/plugins/B.so", excludedAt, "the other's", "" });
    details.set ({ "/plugins/A.so", later, "second", "" });

    juce::TemporaryFile file (".json");
    ASSERT_TRUE (details.write (file.getFile()));
    EXPECT_EQ (pluginsInFile (file.getFile()), 2);

    const auto read = ExclusionDetails::read (file.getFile());
    const ExclusionDetails* both[] = { &details, &read };

    for (const auto* kept : both)
    {
        EXPECT_EQ (found (*kept, "/plugins/A.so", excludedAt), "<none>");
        EXPECT_EQ (found (*kept, "/plugins/A.so", later), "second | ");
        EXPECT_EQ (found (*kept, "/plugins/B.so", excludedAt), "the other's | ");
    }
}

// A rewrite keeps only the details of plugins still excluded.
TEST (ExclusionDetailsFile, KeepOnlyDropsTheOthers)
{
    ExclusionDetails details;

    for (const auto* plugin : { "/plugins/A.so", "/plugins/B.so", delay })
        details.set ({ plugin, excludedAt, juce::String (plugin) + "'s", "" });

    details.keepOnly ([] (const juce::String& plugin) { return plugin != "/plugins/B.so"; });

    juce::TemporaryFile file (".json");
    ASSERT_TRUE (details.write (file.getFile()));
    const auto read = ExclusionDetails::read (file.getFile());

    EXPECT_EQ (pluginsInFile (file.getFile()), 2);
    EXPECT_EQ (found (read, "/plugins/A.so", excludedAt), "/plugins/A.so's | ");
    EXPECT_EQ (found (read, "/plugins/B.so", excludedAt), "<none>");
    EXPECT_EQ (found (read, delay, excludedAt), juce::String (delay) + "'s | ");
}

// A file this scanner did not write, or not whole, holds nothing, even where it names a plugin.
TEST (ExclusionDetailsFile, AMissingOrMalformedFileHoldsNothing)
{
    const auto at = excludedAt.toISO8601 (true);
    const auto item = "{ \"plugin\": \"/plugins/A.so\", \"excluded\": \"" + at + "\", \"details\": \"d\", \"output\": \"o\" }";

    const struct
    {
        const char* what;
        FileKind kind;
        juce::String text;
    } cases[] = {
        { "missing", FileKind::missing, {} },
        { "a folder", FileKind::folder, {} },
        { "empty", FileKind::bytes, {} },
        { "no JSON", FileKind::bytes, "plugin /plugins/A.so excluded " + at },
        { "cut short", FileKind::bytes, "{ \"format\": 1, \"plugins\": [ " + item },
        { "a list at the top", FileKind::bytes, "[ " + item + " ]" },
        { "plugins not a list", FileKind::bytes, "{ \"format\": 1, \"plugins\": " + item + " }" },
        { "items without a plugin", FileKind::bytes, "{ \"format\": 1, \"plugins\": [ 7, \"/plugins/A.so\", { \"excluded\": \"" + at + "\" } ] }" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::TemporaryFile file (".json");

        if (c.kind == FileKind::bytes)
        {
            ASSERT_TRUE (file.getFile().replaceWithText (c.text));
        }
        else if (c.kind == FileKind::folder)
        {
            ASSERT_TRUE (file.getFile().createDirectory());
        }

        const auto read = ExclusionDetails::read (file.getFile());
        EXPECT_EQ (found (read, "/plugins/A.so", excludedAt), "<none>");

        juce::TemporaryFile rewritten (".json");
        ASSERT_TRUE (read.write (rewritten.getFile()));
        EXPECT_EQ (pluginsInFile (rewritten.getFile()), 0);
    }
}

//==============================================================================
class ExclusionDetailsHostFolder : public HostFolderTest
{
protected:
    static juce::File excludeList() { return hostFile (HostDataFolder::excludeListFileName); }
    static juce::File detailsFile() { return hostFile (HostDataFolder::exclusionDetailsFileName); }

    // The plugins as readExcludedPlugins gives them: "path: details | output".
    static juce::StringArray excludedPlugins()
    {
        juce::StringArray plugins;

        for (const auto& plugin : readExcludedPlugins (hostDirectory()))
            plugins.add (plugin.entry.path + ": " + plugin.details + " | " + plugin.output);

        return plugins;
    }
};

// Each entry of the exclude list, in its order, with the details of its own exclusion; one without
// a record, or whose exclusion kept none, has none.
TEST_F (ExclusionDetailsHostFolder, EachEntryComesWithTheDetailsOfItsExclusion)
{
    const auto later = excludedAt + juce::RelativeTime::days (3);
    writeBytes (HostDataFolder::excludeListFileName, "/plugins/ByHand.so\n");
    auto list = ExcludeList::read (excludeList());
    list.add (excludedEntry ("/plugins/Kept.so", excludedAt));
    list.add (excludedEntry ("/plugins/Again.so", later));
    list.add (excludedEntry (delay, excludedAt));
    list.add (excludedEntry ("/plugins/Nothing.so", excludedAt));
    ASSERT_TRUE (list.write (excludeList()));

    ExclusionDetails details;
    // An entry without a record has no time: details of that time are not its.
    details.set ({ "/plugins/ByHand.so", juce::Time(), "not the hand entry's", "" });
    details.set ({ "/plugins/Kept.so", excludedAt, "loader: no such symbol", "hello\nworld" });
    details.set ({ "/plugins/Again.so", excludedAt, "of its earlier exclusion", "" });
    details.set ({ delay, excludedAt, "crashed in its constructor", "" });
    details.set ({ "/plugins/Gone.so", excludedAt, "of a plugin no longer excluded", "" });
    ASSERT_TRUE (details.write (detailsFile()));
    ASSERT_NE (ExclusionDetails::read (detailsFile()).find ("/plugins/ByHand.so", juce::Time()), nullptr) << "the file must hold details of no time";

    EXPECT_EQ (excludedPlugins(), juce::StringArray ("/plugins/ByHand.so:  | ",
                                                     "/plugins/Kept.so: loader: no such symbol | hello\nworld",
                                                     "/plugins/Again.so:  | ",
                                                     juce::String (delay) + ": crashed in its constructor | ",
                                                     "/plugins/Nothing.so:  | "));

    const auto plugins = readExcludedPlugins (hostDirectory());
    ASSERT_EQ (plugins.size(), 5u);
    EXPECT_FALSE (plugins[0].entry.hasRecord);
    EXPECT_TRUE (plugins[1].entry.hasRecord);
    EXPECT_EQ (plugins[1].entry.reason, ExcludeList::Reason::failedToLoad);
    EXPECT_EQ (plugins[2].entry.excludedAt, later);
}

// A details file that is missing or broken hides no exclusion: the entries are all there, without
// details.
TEST_F (ExclusionDetailsHostFolder, WithoutADetailsFileTheEntriesAreAllThere)
{
    const struct
    {
        const char* what;
        FileKind kind;
    } cases[] = {
        { "missing", FileKind::missing },
        { "a folder", FileKind::folder },
        { "broken", FileKind::bytes },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        ExcludeList list;
        list.add (excludedEntry ("/plugins/A.so", excludedAt));
        list.add (excludedEntry (delay, excludedAt));
        ASSERT_TRUE (hostDirectory().createDirectory());
        ASSERT_TRUE (list.write (excludeList()));
        layOut (HostDataFolder::exclusionDetailsFileName, c.kind, "{ \"plugins\": [ { \"plugin\": ");

        EXPECT_EQ (excludedPlugins(), juce::StringArray ("/plugins/A.so:  | ", juce::String (delay) + ":  | "));
    }

    SetUp();
    EXPECT_TRUE (readExcludedPlugins (hostDirectory()).empty()) << "no exclude list";
}

// A write that fails says so, and leaves the folder as it was: no file, and no temporary one.
TEST_F (ExclusionDetailsHostFolder, AFailedWriteLeavesNothingBehind)
{
    ASSERT_TRUE (detailsFile().createDirectory());
    ExclusionDetails details;
    details.set ({ "/plugins/A.so", excludedAt, "details", "output" });

    EXPECT_FALSE (details.write (detailsFile()));

    EXPECT_TRUE (detailsFile().isDirectory());
    EXPECT_EQ (detailsFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A temporary file would be hidden, beside the file.
    juce::StringArray inFolder;

    for (const auto& child : hostDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        inFolder.add (child.getFileName());

    EXPECT_EQ (inFolder, juce::StringArray (HostDataFolder::exclusionDetailsFileName));
}
