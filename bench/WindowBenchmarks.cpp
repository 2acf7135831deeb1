// How long the plugins window holds the message thread over a cache of 20 000 descriptions: when
// it opens, when a scan's save brings a new reading, and when its table sorts, filters and paints.
// Each hold is timed from inside the message that makes it, so the slices in which the loop runs
// do not blur it. The window's content is never put on the desktop, so no display is needed.

#include "WindowBenchmarks.h"

#include "BenchSupport.h"
#include "HostDataFolder.h"
#include "MessageLoop.h"
#include "PluginCache.h"
#include "PluginScanner.h"
#include "PluginsWindow.h"

#include <algorithm>
#include <tuple>

// The window's classes let a struct of this name in for the tests; the benchmark has its own.
struct PluginsWindowTestAccess
{
    static FoundPluginsPage& found (PluginsComponent& c)   { return c.foundPage; }
    static HostFilesWatcher& watcher (PluginsComponent& c) { return c.watcher; }
    static juce::TextEditor& filter (FoundPluginsPage& p)  { return p.filterBox; }
    static juce::TableListBox& table (FoundPluginsPage& p) { return p.table; }
};

using UI = PluginsWindowTestAccess;

namespace
{
constexpr int descriptionCount = 20000;
constexpr int shellCount = 500;
constexpr int makerCount = 200;

const juce::StringArray adjectives { "Vintage", "Modern", "Warm", "Clean", "Dirty", "Deluxe", "Classic", "Micro", "Mega", "Super",
                                     "Ultra", "Tube", "Tape", "Digital", "Analog", "Spectral", "Granular", "Stereo", "Dual", "Quad",
                                     "Crystal", "Velvet", "Shimmer", "Dusty", "Solid", "Liquid", "Broken", "Glass", "Golden", "Black",
                                     "Studio", "Space", "Retro", "Smart", "Soft", "Hard", "Wide", "Tiny", "Giant", "Cosmic" };

// A kind of plugin, whether it is an instrument, and its VST3 category.
const std::vector<std::tuple<juce::String, bool, juce::String>> kinds {
    { "Compressor", false, "Fx|Dynamics" }, { "Limiter", false, "Fx|Dynamics" }, { "Gate", false, "Fx|Dynamics" },
    { "Expander", false, "Fx|Dynamics" }, { "De-Esser", false, "Fx|Dynamics" }, { "Transient Shaper", false, "Fx|Dynamics" },
    { "Channel Strip", false, "Fx|Dynamics|EQ" }, { "Delay", false, "Fx|Delay" }, { "Echo", false, "Fx|Delay" },
    { "Tape Echo", false, "Fx|Delay" }, { "Reverb", false, "Fx|Reverb" }, { "Plate Verb", false, "Fx|Reverb" },
    { "Room Verb", false, "Fx|Reverb" }, { "Spring Reverb", false, "Fx|Reverb" }, { "Chorus", false, "Fx|Modulation" },
    { "Flanger", false, "Fx|Modulation" }, { "Phaser", false, "Fx|Modulation" }, { "Tremolo", false, "Fx|Modulation" },
    { "Vibrato", false, "Fx|Modulation" }, { "Rotary", false, "Fx|Modulation" }, { "EQ", false, "Fx|EQ" },
    { "Graphic EQ", false, "Fx|EQ" }, { "Filter", false, "Fx|Filter" }, { "Ladder Filter", false, "Fx|Filter" },
    { "Saturator", false, "Fx|Distortion" }, { "Distortion", false, "Fx|Distortion" }, { "Overdrive", false, "Fx|Distortion" },
    { "Bitcrusher", false, "Fx|Distortion" }, { "Exciter", false, "Fx|Mastering" }, { "Stereo Imager", false, "Fx|Spatial" },
    { "Panner", false, "Fx|Spatial" }, { "Pitch Shifter", false, "Fx|Pitch Shift" }, { "Vocoder", false, "Fx|Modulation" },
    { "Analyzer", false, "Fx|Analyzer" }, { "Meter", false, "Fx|Analyzer" }, { "Synth", true, "Instrument|Synth" },
    { "Bass Synth", true, "Instrument|Synth" }, { "Pad Machine", true, "Instrument|Synth" }, { "Polysynth", true, "Instrument|Synth" },
    { "Wavetable", true, "Instrument|Synth" }, { "FM Synth", true, "Instrument|Synth" }, { "Drum Machine", true, "Instrument|Drum" },
    { "Sampler", true, "Instrument|Sampler" }, { "Piano", true, "Instrument|Piano" }, { "Electric Piano", true, "Instrument|Piano" },
    { "Organ", true, "Instrument|Organ" }, { "Strings", true, "Instrument|Sampler" }, { "Brass", true, "Instrument|Sampler" },
    { "Choir", true, "Instrument|Sampler" }, { "Bells", true, "Instrument|Synth" }
};

juce::String makerName (int maker)
{
    static const juce::StringArray words { "Analog", "Bright", "Crystal", "Deep", "Echo", "Fathom", "Granite", "Harbor", "Iron", "Jade",
                                           "Kinetic", "Lunar", "Mono", "Nimbus", "Orbit", "Polar", "Quartz", "Red Hill", "Silver", "Tidal" };
    static const juce::StringArray trades { "Audio", "Sound", "Labs", "DSP", "Instruments", "Music", "Acoustics", "Devices", "Works", "Studio" };
    return words[maker % words.size()] + " " + trades[maker / words.size()];
}

juce::PluginDescription describe (const juce::String& name, const juce::String& maker, bool vst3, int kind, const juce::String& version,
                                  const juce::String& file, int uniqueId)
{
    const auto instrument = std::get<1> (kinds[(size_t) kind]);
    const auto& category = std::get<2> (kinds[(size_t) kind]);

    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = vst3 ? "VST3" : "VST";
    // JUCE's VST2 format knows only a few categories; most plugins call themselves effects.
    d.category = vst3 ? category : (instrument ? "Synth" : "Effect");
    d.version = version;
    d.fileOrIdentifier = file;
    d.uniqueId = uniqueId;
    d.deprecatedUid = vst3 ? uniqueId ^ 0x5a5a5a5a : uniqueId;
    d.isInstrument = instrument;
    d.numInputChannels = instrument ? 0 : 2;
    d.numOutputChannels = 2;
    d.lastFileModTime = juce::Time (2025, 3, 14, 9, 26, 53, 0, false);
    d.lastInfoUpdateTime = juce::Time (2026, 1, 5, 12, 0, 0, 0, false);
    return d;
}

// A well-stocked machine: 200 makers with about a hundred plugins each, VST3 and VST2 mixed, in
// an order that sorts by no column, and a VST2 shell file holding 500 plugins, added together
// as a scan adds them.
std::vector<juce::PluginDescription> makeCollection()
{
    std::vector<juce::PluginDescription> collection;
    collection.reserve (descriptionCount);
    juce::Random random (20261217);
    const int files = descriptionCount - shellCount;
    const auto kindCount = (int) kinds.size();

    for (int i = 0; i < files; ++i)
    {
        if (i == files / 3)
        {
            const juce::String maker = "Undertow Audio";
            const auto shell = "/usr/local/lib/vst/" + maker + "/UndertowShell-VST 14.0_x64.so";

            for (int k = 0; k < shellCount; ++k)
            {
                const auto kind = (k / 2) % kindCount;
                const auto name = "UT " + std::get<0> (kinds[(size_t) kind]) + " " + juce::String (k / (2 * kindCount) + 1)
                                  + (k % 2 == 0 ? " Stereo" : " Mono");
                collection.push_back (describe (name, maker, false, kind, "14.0.12", shell, 0x55540000 + k));
            }
        }

        // Distinct names: each adjective with each kind, then the series again with a number.
        const auto kind = (i / adjectives.size()) % kindCount;
        const auto series = i / (adjectives.size() * kindCount);
        const auto name = adjectives[i % adjectives.size()] + " " + std::get<0> (kinds[(size_t) kind])
                          + (series > 0 ? " " + juce::String (series + 1) : juce::String());
        const auto maker = makerName (random.nextInt (makerCount));
        const auto vst3 = random.nextInt (10) < 6;
        const auto folder = vst3 ? juce::String ("/usr/local/lib/vst3/") : juce::String ("/usr/local/lib/vst/");
        const auto file = folder + maker + "/" + maker.removeCharacters (" ") + " " + name + (vst3 ? ".vst3" : ".so");
        const auto version = juce::String (1 + i % 4) + "." + juce::String ((i / 4) % 13) + "." + juce::String ((i / 52) % 31);
        collection.push_back (describe (name, maker, vst3, kind, version, file, random.nextInt()));
    }

    return collection;
}

void writeCache (const std::vector<juce::PluginDescription>& descriptions)
{
    PluginCache cache;
    cache.replaceWith (descriptions);
    const auto xml = cache.toXml();

    // A new file moved into place, as every writer of the cache does, which the watcher sees.
    if (! HostDataFolder::getZQHostDirectory().createDirectory() || ! cacheFile().replaceWithData (xml.data(), xml.size()))
        fail ("cannot write the window benchmark's cache");
}

// Start and end of the last call of a timed callback.
struct Hold
{
    double start = 0, end = 0;
    int calls = 0;

    double ms() const { return end - start; }
};

// The window's content with every reading of the cache the watcher hands it timed.
struct Window
{
    Window()
    {
        const auto start = nowMs();
        component = std::make_unique<PluginsComponent> (HostDataFolder::getZQHostDirectory());
        constructMs = nowMs() - start;

        // The watcher's posted reading looks its callback up when it arrives, so this one is
        // called even for a reading posted during the construction.
        auto& watcher = UI::watcher (*component);
        watcher.onPluginsChanged = [this, handOver = watcher.onPluginsChanged] (HostFilesWatcher::CacheReading cacheReading)
        {
            reading.start = nowMs();
            handOver (std::move (cacheReading));
            reading.end = nowMs();
            ++reading.calls;
        };

        openedAt = start;
    }

    void waitForReading (int calls)
    {
        if (! runMessageLoopUntil ([&] { return reading.calls >= calls; }, 60000))
            fail ("the plugins window got no reading of the cache");

        if (page().getNumRows() != descriptionCount)
            fail ("the Found page shows " + juce::String (page().getNumRows()) + " rows, not " + juce::String (descriptionCount));
    }

    FoundPluginsPage& page() { return UI::found (*component); }
    juce::TableListBox& table() { return UI::table (page()); }

    Hold reading;
    double openedAt = 0, constructMs = 0;
    // Last, so that it goes first, with the callback that refers to `reading`.
    std::unique_ptr<PluginsComponent> component;
};

// Times the message that sorts the table. The header calls its listeners from the last added, so
// this one runs before the table's, and what it posts runs once that whole message has returned.
class SortTimer final : private juce::TableHeaderComponent::Listener
{
public:
    explicit SortTimer (juce::TableHeaderComponent& headerToWatch) : header (headerToWatch) { header.addListener (this); }
    ~SortTimer() override { header.removeListener (this); }

    double sort (int column, bool forwards)
    {
        hold = {};
        header.setSortColumnId (column, forwards);

        if (! runMessageLoopUntil ([this] { return hold.calls > 0; }, 30000))
            fail ("the table did not sort by column " + juce::String (column));

        return hold.ms();
    }

private:
    void tableColumnsChanged (juce::TableHeaderComponent*) override {}
    void tableColumnsResized (juce::TableHeaderComponent*) override {}

    void tableSortOrderChanged (juce::TableHeaderComponent*) override
    {
        hold.start = nowMs();
        juce::MessageManager::callAsync ([this] { hold.end = nowMs(); ++hold.calls; });
    }

    juce::TableHeaderComponent& header;
    Hold hold;
};

void checkSorted (FoundPluginsPage& page, int column, bool forwards)
{
    for (int row = 1; row < page.getNumRows(); ++row)
    {
        const auto order = page.getCellText (row - 1, column).compareNatural (page.getCellText (row, column));

        if (forwards ? order > 0 : order < 0)
            fail ("column " + juce::String (column) + " is not sorted at row " + juce::String (row));
    }
}

juce::String describeTimes (const std::vector<double>& times)
{
    return "median " + fixed (median (times), 1) + " ms, max " + fixed (*std::max_element (times.begin(), times.end()), 1) + " ms";
}

// A person notices a pause beyond about a tenth of a second.
const juce::String target = "median <= 100 ms";
} // namespace

void benchmarkPluginsWindow()
{
    const juce::String name = "8. Plugins window";
    constexpr int openRounds = 5, readingRounds = 5, sortRounds = 3, filterRounds = 5, paintRounds = 10;

    const auto collection = makeCollection();
    HostDataFolder::getZQHostDirectory().deleteRecursively();
    writeCache (collection);

    {
        const auto vst3 = std::count_if (collection.begin(), collection.end(), [] (const auto& d) { return d.pluginFormatName == "VST3"; });
        const auto instruments = std::count_if (collection.begin(), collection.end(), [] (const auto& d) { return d.isInstrument; });
        double pathLength = 0;

        for (const auto& d : collection)
            pathLength += d.fileOrIdentifier.length();

        addRow (name, "the cache: " + juce::String (descriptionCount) + " descriptions, written by PluginCache",
                juce::String (vst3) + " VST3 and " + juce::String (descriptionCount - (int) vst3) + " VST2 (" + juce::String (shellCount)
                    + " of them in one shell file), " + juce::String ((int) instruments) + " instruments, "
                    + juce::String (makerCount + 1) + " makers; paths of " + fixed (pathLength / descriptionCount, 0)
                    + " characters on average; " + fixed ((double) cacheFile().getSize() / 1.0e6, 1) + " MB");
    }

    // The first text this process paints loads the fonts, which the program's main window has
    // done before the plugins window opens.
    const auto fontStart = nowMs();

    {
        juce::TextEditor editor;
        editor.setSize (200, 24);
        editor.setText ("Filter");
        editor.createComponentSnapshot (editor.getLocalBounds());
    }

    const auto fontMs = nowMs() - fontStart;

    // Opening: the reading runs on the watcher's thread; its callback is what holds the message
    // thread, as does closing, which frees the descriptions.
    std::vector<double> constructTimes, readTimes, holdTimes, openTimes, closeTimes;
    std::unique_ptr<Window> window;

    for (int round = 0; round < openRounds; ++round)
    {
        if (window != nullptr)
        {
            const auto start = nowMs();
            window.reset();
            closeTimes.push_back (nowMs() - start);
        }

        window = std::make_unique<Window>();
        window->waitForReading (1);
        constructTimes.push_back (window->constructMs);
        readTimes.push_back (window->reading.start - window->openedAt);
        holdTimes.push_back (window->reading.ms());
        openTimes.push_back (window->reading.end - window->openedAt);
    }

    const auto rounds = [] (int count) { return " (" + juce::String (count) + " rounds)"; };
    addRow (name, "open: constructing the window's content" + rounds (openRounds),
            describeTimes (constructTimes) + "; before it, the first text editor this process painted took " + fixed (fontMs, 1)
                + " ms, loading the fonts, as the main window does first in the program");
    addRow (name, "open: reading the cache on the watcher's thread, from the construction until its callback arrives" + rounds (openRounds),
            describeTimes (readTimes));
    addRow (name, "open: the callback that hands the reading to the Found page (setPlugins), the longest hold of the message thread"
                + rounds (openRounds),
            describeTimes (holdTimes), target, verdict (median (holdTimes) <= 100));
    addRow (name, "open: from the construction until the Found page holds " + juce::String (descriptionCount) + " rows" + rounds (openRounds),
            describeTimes (openTimes));

    // A scan saves the cache again: the same descriptions in a new file, with a row selected,
    // which the page keeps.
    {
        window->table().selectRow (3);
        std::vector<double> reads, holds;

        for (int round = 0; round < readingRounds; ++round)
        {
            const auto calls = window->reading.calls;
            writeCache (collection);
            const auto start = nowMs();
            UI::watcher (*window->component).checkNow();
            window->waitForReading (calls + 1);
            reads.push_back (window->reading.start - start);
            holds.push_back (window->reading.ms());
        }

        if (window->table().getSelectedRow() != 3)
            fail ("the new readings lost the selected row");

        addRow (name, "new reading during a scan (the cache saved again, a row selected): the watcher's reading until its callback arrives"
                    + rounds (readingRounds),
                describeTimes (reads));
        addRow (name, "new reading during a scan: its callback on the message thread" + rounds (readingRounds), describeTimes (holds),
                target, verdict (median (holds) <= 100));
        window->table().deselectAllRows();
    }

    // Sorting: each column both ways in turn, so that every call changes the order.
    {
        auto& page = window->page();
        SortTimer timer (window->table().getHeader());
        const juce::StringArray columnNames { "Name", "Maker", "Format", "Category", "Version", "Type", "File" };
        std::vector<std::vector<double>> times ((size_t) columnNames.size());

        for (int round = 0; round < sortRounds; ++round)
        {
            for (int column = FoundPluginsPage::nameColumn; column <= FoundPluginsPage::fileColumn; ++column)
            {
                for (const auto forwards : { false, true })
                {
                    times[(size_t) column - 1].push_back (timer.sort (column, forwards));
                    checkSorted (page, column, forwards);
                }
            }
        }

        // Back to the order the window opens with.
        timer.sort (FoundPluginsPage::nameColumn, true);

        juce::StringArray perColumn;
        double slowest = 0;
        juce::String slowestName;

        for (size_t i = 0; i < times.size(); ++i)
        {
            const auto ms = median (times[i]);
            perColumn.add (columnNames[(int) i] + " " + fixed (ms, 1));

            if (ms > slowest)
            {
                slowest = ms;
                slowestName = columnNames[(int) i];
            }
        }

        double longest = 0;

        for (const auto& column : times)
            longest = std::max (longest, *std::max_element (column.begin(), column.end()));

        addRow (name, "sort: the message that sorts " + juce::String (descriptionCount) + " rows, per column, both ways (median of "
                    + juce::String (2 * sortRounds) + " each, ms)",
                perColumn.joinIntoString (", "));
        addRow (name, "sort: the slowest column", slowestName + " " + fixed (slowest, 1) + " ms (longest single sort " + fixed (longest, 1) + " ms)",
                target, verdict (slowest <= 100));
    }

    // Filtering: a search typed a letter at a time, each letter one message; the first letters
    // match every row through the paths.
    {
        auto& page = window->page();
        auto& filter = UI::filter (page);
        const juce::String search = "crystal verb";
        const auto update = filter.onTextChange;
        Hold typed;

        filter.onTextChange = [&typed, update]
        {
            typed.start = nowMs();
            update();
            typed.end = nowMs();
            ++typed.calls;
        };

        const auto type = [&] (const juce::String& text)
        {
            typed = {};
            filter.setText (text, true);

            if (! runMessageLoopUntil ([&] { return typed.calls > 0; }, 30000))
                fail ("the filter did not change for \"" + text + "\"");

            return typed.ms();
        };

        std::vector<std::vector<double>> perKey ((size_t) search.length());
        std::vector<double> clears;
        juce::StringArray counts;

        for (int round = 0; round < filterRounds; ++round)
        {
            for (int length = 1; length <= search.length(); ++length)
            {
                perKey[(size_t) length - 1].push_back (type (search.substring (0, length)));

                if (round == 0)
                    counts.add (juce::String (page.getNumRows()));
            }

            clears.push_back (type ({}));

            if (page.getNumRows() != descriptionCount)
                fail ("clearing the filter left " + juce::String (page.getNumRows()) + " rows");
        }

        filter.onTextChange = update;

        const auto expected = std::count_if (collection.begin(), collection.end(), [] (const juce::PluginDescription& d)
        {
            const auto text = (d.name + "\n" + d.manufacturerName + "\n" + d.fileOrIdentifier).toLowerCase();
            return text.contains ("crystal") && text.contains ("verb");
        });

        if (counts[counts.size() - 1].getIntValue() != (int) expected)
            fail ("the filter \"" + search + "\" kept " + counts[counts.size() - 1] + " rows, not " + juce::String ((int) expected));

        std::vector<double> keyMedians;
        double longest = 0;

        for (const auto& times : perKey)
        {
            keyMedians.push_back (median (times));
            longest = std::max (longest, *std::max_element (times.begin(), times.end()));
        }

        const auto slowestKey = *std::max_element (keyMedians.begin(), keyMedians.end());
        addRow (name, "filter: typing \"" + search + "\" a letter at a time, the message each letter makes (medians of "
                    + juce::String (filterRounds) + " per letter)",
                "median " + fixed (median (keyMedians), 1) + " ms, slowest letter " + fixed (slowestKey, 1) + " ms (longest single "
                    + fixed (longest, 1) + " ms); rows left after each letter: " + counts.joinIntoString (", "),
                "slowest letter's median <= 100 ms", verdict (slowestKey <= 100));
        addRow (name, "filter: clearing it, back to " + juce::String (descriptionCount) + " rows" + rounds (filterRounds), describeTimes (clears),
                target, verdict (median (clears) <= 100));
    }

    // Painting: the whole content as its window shows it, the first paint with cold caches apart.
    {
        auto& component = *window->component;
        std::vector<double> times;

        for (int round = 0; round < paintRounds; ++round)
        {
            const auto start = nowMs();
            const auto image = component.createComponentSnapshot (component.getLocalBounds());
            times.push_back (nowMs() - start);

            if (image.getWidth() != 960 || image.getHeight() != 560)
                fail ("the window's content painted at " + juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()));
        }

        const auto first = times.front();
        times.erase (times.begin());
        addRow (name, "paint: the whole content at 960x560, the table's visible rows included (" + juce::String (paintRounds) + " paints)",
                "first " + fixed (first, 1) + " ms; then " + describeTimes (times), "every paint <= 100 ms",
                verdict (std::max (first, *std::max_element (times.begin(), times.end())) <= 100));
    }

    {
        const auto start = nowMs();
        window.reset();
        closeTimes.push_back (nowMs() - start);
    }

    addRow (name, "close: destroying the window's content, which frees the reading" + rounds ((int) closeTimes.size()),
            describeTimes (closeTimes));
    HostDataFolder::getZQHostDirectory().deleteRecursively();
}
