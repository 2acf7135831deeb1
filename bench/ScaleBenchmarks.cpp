// How the scanner grows with the plugins a machine holds: rescans of machines whose plugins are
// all known, single saves of large caches, first scans of machines whose plugins are all new,
// and one helper's scan of thousands of plugins that stay loaded.

#include "ScaleBenchmarks.h"

#include "BenchSupport.h"
#include "HostDataFolder.h"
#include "PluginCacheXml.h"
#include "PluginScanner.h"
#include "ProcessCounts.h"
#include "ScanHelper.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
// A machine with `count` plugin files, all in the cache, or with every tenth one in the exclude list
// instead, as the scan that excluded them leaves them. Each folder holds `perFolder` of them and
// `otherFiles` files that are not plugins, as presets and manuals.
juce::File makeKnownMachine (const juce::File& root, int count, bool withExclusions, int perFolder = 100, int otherFiles = 0)
{
    const auto plugins = root.getChildFile ("plugins");
    auto cache = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    juce::StringArray excluded;

    // Prepended from the last, as appending walks the whole list of children each time.
    for (int i = count; --i >= 0;)
    {
        const auto file = plugins.getChildFile ("vendor" + juce::String (i / perFolder)).getChildFile ("Bench Plugin " + juce::String (i) + ".so");

        if (! file.getParentDirectory().createDirectory() || ! file.create())
            fail ("cannot create " + file.getFullPathName());

        if (i % perFolder == 0)
            for (int k = 0; k < otherFiles; ++k)
                if (! file.getSiblingFile ("Preset " + juce::String (k) + ".fxp").create())
                    fail ("cannot create the presets beside " + file.getFullPathName());

        juce::PluginDescription description;
        description.name = description.descriptiveName = file.getFileNameWithoutExtension();
        description.pluginFormatName = "VST";
        description.category = "Effect";
        description.manufacturerName = "Bench Maker " + juce::String (i / 100);
        description.version = "1.0." + juce::String (i);
        description.fileOrIdentifier = file.getFullPathName();
        description.uniqueId = description.deprecatedUid = 0x10000 + i;
        // As a scan of the file just made would have described it, so that a rescan finds it
        // unchanged.
        description.lastFileModTime = file.getLastModificationTime();
        description.lastInfoUpdateTime = juce::Time::getCurrentTime();
        description.numInputChannels = description.numOutputChannels = 2;

        if (withExclusions && i % 10 == 0)
            excluded.add (file.getFullPathName());
        else
            cache->prependChildElement (description.createXml().release());
    }

    const auto host = root.getChildFile ("home/.config/Application Support/ZQ/Host");

    if (! host.createDirectory() || ! cache->writeTo (host.getChildFile (HostDataFolder::pluginCacheFileName))
        || ! host.getChildFile (HostDataFolder::excludeListFileName).replaceWithText (excluded.joinIntoString ("\n") + "\n", false, false, "\n"))
        fail ("cannot write the host data folder in " + root.getFullPathName());

    return plugins;
}

} // namespace

// The child's side: one rescan over the prepared host data folder, reported on one line.
int rescanInThisProcess (const juce::String& plugins)
{
    // Read before the scan: the high-water mark cannot fall, so what it gains from here on is the
    // scan's share.
    const auto baseKb = peakResidentKilobytes();
    const auto run = runScanner ({ plugins }, true);
    // benchmarkRescan reads these six fields by position: time, peak memory, memory before the
    // scan, new, failed, total in the cache. A change of order or number has to be made on both
    // sides.
    std::cout << "rescan " << fixed (run.ms, 1) << " " << peakResidentKilobytes() << " " << baseKb << " " << run.newPlugins
              << " " << run.failed << " " << run.totalInCache() << std::endl;
    return 0;
}

void benchmarkRescan (const juce::File& scratch)
{
    const juce::String name = "2. Rescan, nothing new";
    std::vector<std::pair<int, double>> times;

    for (const int count : { 1000, 5000, 20000 })
    {
        const auto root = scratch.getChildFile ("machine-" + juce::String (count));
        // Built by this process before the child starts, so that the making of the files is not in
        // the measured time.
        const auto plugins = makeKnownMachine (root, count, true);

        const auto fields = runChild ({ "--rescan", root.getChildFile ("home").getFullPathName(), plugins.getFullPathName() }, "rescan", 6);
        const auto ms = fields[0].getDoubleValue();
        const auto peakKb = fields[1].getLargeIntValue();
        const auto baseKb = fields[2].getLargeIntValue();
        // 20000 files leave 18000 known.
        const auto expectedTotal = count - count / 10;

        // A time counts only if the scan did the intended work. A file taken for new or changed
        // would be loaded, and the figure would then measure loading instead of the rescan.
        if (fields[3].getIntValue() != 0 || fields[4].getIntValue() != 0 || fields[5].getIntValue() != expectedTotal)
            fail ("the rescan of " + juce::String (count) + " files did not end with 0 new, 0 failed and "
                  + juce::String (expectedTotal) + " known: " + fields.joinIntoString (" "));

        times.emplace_back (count, ms);
        // The memory figures are whole MiB, rounded down. Only the largest machine has a target;
        // the smaller ones serve the growth exponent below.
        addRow (name, juce::String (count) + " files, " + juce::String (count / 10) + " excluded",
                fixed (ms, 0) + " ms; peak memory " + juce::String (peakKb / 1024) + " MiB (+"
                    + juce::String ((peakKb - baseKb) / 1024) + " MiB over the idle process)",
                count == 20000 ? "< 500 ms" : "-", count == 20000 ? verdict (ms < 500) : "-");

        root.deleteRecursively();
    }

    // The slope between the two ends on a logarithmic scale. The 20 is 20000 / 1000 and has to
    // follow the first and last counts of the loop. Twenty times the time gives k = 1, forty times
    // gives about 1.23.
    const auto exponent = std::log (times.back().second / times.front().second) / std::log (20.0);
    addRow (name, "growth exponent from 1 000 to 20 000 (time ~ n^k)", "k = " + fixed (exponent, 2),
            "<= 1.1", verdict (exponent <= 1.1));
}

//==============================================================================
void benchmarkCacheSaves (const juce::File& scratch)
{
    const juce::String name = "3. Cache saves";

    for (const int count : { 1000, 5000, 20000 })
    {
        const auto root = scratch.getChildFile ("saves-" + juce::String (count));
        makeKnownMachine (root, count, false);
        HostDataFolder::getZQHostDirectory().deleteRecursively();
        root.getChildFile ("home/.config/Application Support/ZQ/Host").copyDirectoryTo (HostDataFolder::getZQHostDirectory());

        PluginCache cache;
        cache.loadFromFile (HostDataFolder::pluginCacheFile());
        CacheWriter writer (cache);

        if (cache.size() != count)
            fail ("the save benchmark's cache did not load");

        std::vector<double> times;

        for (int round = 0; round < 5; ++round)
        {
            const auto start = nowMs();
            writer.save();
            times.push_back (nowMs() - start);
        }

        const auto ms = median (times);
        addRow (name, "one cache save of " + juce::String (count) + " descriptions (median of 5)",
                fixed (ms, 1) + " ms, " + juce::String (cacheFile().getSize()) + " bytes",
                count == 20000 ? "<= 150 ms" : "-", count == 20000 ? verdict (ms <= 150) : "-");

        root.deleteRecursively();
    }
}

//==============================================================================
namespace
{
// `count` copies of a small test plugin, a hundred to a folder, none of them known.
juce::File addNewPlugins (const juce::File& plugin, const juce::File& plugins, int count)
{
    for (int i = 0; i < count; ++i)
    {
        // The index in the name keeps the copies apart, and they are numbered from 0 in each call.
        // Two calls therefore need different target folders, such as good and bad below.
        const auto file = plugins.getChildFile ("new" + juce::String (i / 100)).getChildFile (plugin.getFileNameWithoutExtension() + " " + juce::String (i) + ".so");

        if (! file.getParentDirectory().createDirectory() || ! plugin.copyFileTo (file))
            fail ("cannot copy " + plugin.getFullPathName() + " to " + file.getFullPathName());
    }

    // Hands the folder back so that a call can stand where the path is needed.
    return plugins;
}

juce::String megabytes (double bytes)
{
    // Decimal megabytes, with one decimal below ten: 2500000 bytes give 2.5 MB and 25000000 give
    // 25 MB.
    return fixed (bytes / 1.0e6, bytes < 1.0e7 ? 1 : 0) + " MB";
}
} // namespace

// The child's side: one first scan into an empty host data folder, reported on one line.
int firstScanInThisProcess (const juce::String& plugins)
{
    const auto baseKb = peakResidentKilobytes();
    const auto run = runScanner ({ plugins }, true);
    // Ten fields, read by position in benchmarkFirstScan: time, examined, new, failed, saves,
    // bytes written, time in saves, size of the final cache, peak memory, memory before the scan.
    // The size is read after the scan has ended, so it is that of the last save.
    std::cout << "first " << fixed (run.ms, 1) << " " << run.examined << " " << run.newPlugins << " " << run.failed << " "
              << run.saves << " " << run.bytesWritten << " " << fixed (run.saveMs, 1) << " " << cacheFile().getSize() << " "
              << peakResidentKilobytes() << " " << baseKb << std::endl;
    return 0;
}

// The first and last counts are the ends of the growth exponent, so they have to differ: with
// equal ends the logarithm it divides by would be 0. The counts are expected in rising order, as
// the last one carries the target.
void benchmarkFirstScan (const juce::File& testPlugins, const juce::File& scratch, const std::vector<int>& counts)
{
    const juce::String name = "5. First scan, everything new";
    std::vector<std::pair<int, double>> times;

    for (const auto count : counts)
    {
        const auto root = scratch.getChildFile ("new-" + juce::String (count));
        const auto plugins = addNewPlugins (testPlugins.getChildFile ("vst2/ZQTestDescribe.so"), root.getChildFile ("plugins"), count);

        // Nothing has been put into home, so the child starts without a known plugin.
        const auto fields = runChild ({ "--first-scan", root.getChildFile ("home").getFullPathName(), plugins.getFullPathName() }, "first", 10);
        const auto ms = fields[0].getDoubleValue();
        const auto saves = fields[4].getIntValue();
        const auto bytes = fields[5].getDoubleValue();
        const auto saveMs = fields[6].getDoubleValue();
        const auto finalBytes = fields[7].getDoubleValue();
        const auto peakKb = fields[8].getLargeIntValue();
        const auto baseKb = fields[9].getLargeIntValue();

        // Examined, new and failed are checked together: a file examined twice or left out shows
        // in the first even when the number of new plugins is right.
        if (fields[1].getIntValue() != count || fields[2].getIntValue() != count || fields[3].getIntValue() != 0)
            fail ("the first scan of " + juce::String (count) + " files did not find each once: " + fields.joinIntoString (" "));

        // A save after every plugin writes a cache of 1, 2, ... `count` descriptions.
        const auto emptyBytes = (double) PluginCacheXml::writeDocument ({}).size();
        // Takes the size of a document without descriptions off the final cache and spreads the
        // rest evenly over the plugins.
        const auto perDescription = (finalBytes - emptyBytes) / count;
        // The sum over k from 1 to count of emptyBytes + k * perDescription. With 3 plugins, 100
        // empty bytes and 50 per description the saves would be 150, 200 and 250 bytes; the
        // formula gives 300 + 50 * 3 * 4 / 2 = 600. Each product starts with a double, so none is
        // formed in int.
        const auto everyPluginBytes = count * emptyBytes + perDescription * count * (count + 1) / 2.0;
        const auto share = 100.0 * saveMs / ms;
        const auto last = count == counts.back();

        times.emplace_back (count, ms);
        const auto what = juce::String (count) + " new files";
        addRow (name, what + ": the scan", fixed (ms / 1000.0, 1) + " s, " + fixed (ms / count, 2) + " ms per plugin; peak memory "
                + juce::String (peakKb / 1024) + " MiB (+" + juce::String ((peakKb - baseKb) / 1024) + " MiB over the idle process)");
        addRow (name, what + ": cache saves", juce::String (saves) + " saves wrote " + megabytes (bytes) + "; the final cache is "
                + megabytes (finalBytes) + "; a save after every plugin would have written " + megabytes (everyPluginBytes));
        addRow (name, what + ": time in saves on the message thread (the next plugin loads meanwhile)",
                fixed (saveMs, 0) + " ms, " + fixed (share, 2) + "% of the scan", last ? "< 5%" : "-", last ? verdict (share < 5.0) : "-");

        root.deleteRecursively();
    }

    // The cast makes the ratio of the counts a real division: 2500 to 1000 has to give 2.5, not 2.
    const auto exponent = std::log (times.back().second / times.front().second) / std::log ((double) times.back().first / times.front().first);
    addRow (name, "growth exponent from " + juce::String (counts.front()) + " to " + juce::String (counts.back()) + " (time ~ n^k)",
            "k = " + fixed (exponent, 2), "<= 1.1", verdict (exponent <= 1.1));

    // The same plugins, new to a machine that knows 20 000 and excludes 2 000, half of them
    // failing, so that each is filtered against the cache and the exclude list, checked by the
    // directory scanner, and either added to the cache or excluded.
    const auto root = scratch.getChildFile ("known-and-new");
    // The new files go below the same plugins folder as the known ones, so one search path covers
    // both and every known file is met again.
    const auto plugins = makeKnownMachine (root, 20000, true);
    addNewPlugins (testPlugins.getChildFile ("vst2/ZQTestDescribe.so"), plugins.getChildFile ("good"), 500);
    addNewPlugins (testPlugins.getChildFile ("vst2/ZQTestGarbage.so"), plugins.getChildFile ("bad"), 500);

    const auto fields = runChild ({ "--first-scan", root.getChildFile ("home").getFullPathName(), plugins.getFullPathName() }, "first", 10);
    const auto ms = fields[0].getDoubleValue();

    // The known files must count neither as new nor as failed. Any of them loaded again would move
    // one of the two figures away from 500.
    if (fields[2].getIntValue() != 500 || fields[3].getIntValue() != 500)
        fail ("the scan of 1 000 new files beside 20 000 known did not find 500 and fail 500: " + fields.joinIntoString (" "));

    // ms is divided by 1000 twice for different reasons: once to give seconds, once to share it
    // among the 1000 new files. 3000 ms reads as 3.0 s and as 3.00 ms per file.
    addRow (name, "1000 new files (500 load, 500 fail and are excluded) beside 20000 known and 2000 excluded",
            fixed (ms / 1000.0, 1) + " s, " + fixed (ms / 1000, 2) + " ms per new file, against " + fixed (times.front().second / times.front().first, 2)
                + " ms per file in the first scan of " + juce::String (times.front().first) + "; " + fields[4] + " saves, "
                + fixed (fields[6].getDoubleValue(), 0) + " ms in saves");
    root.deleteRecursively();
}

//==============================================================================
namespace
{
// The gaps between ticks of a 1 ms timer on the message thread, each how long the thread was held
// at once, to within a tick. Made before startScan, whose hold is the first gap.
class BlockTimer final : private juce::Timer
{
public:
    // The timer needs the message loop to deliver its ticks, so none arrives while startScan holds
    // the thread. The time until the first tick therefore contains that hold.
    BlockTimer() { startTimer (1); }
    // Stops the ticks while gaps still exists, as the callback writes to it.
    ~BlockTimer() override { stopTimer(); }

    double getFirstGapMs() const { return gaps.empty() ? 0.0 : gaps.front(); }
    // Leaves out the first gap, which belongs to startScan. Gaps of 40, 1, 7 and 2 ms give 7;
    // fewer than two gaps mean that no later hold was measured, and give 0.
    double getLongestLaterGapMs() const { return gaps.size() < 2 ? 0.0 : *std::max_element (gaps.begin() + 1, gaps.end()); }

private:
    void timerCallback() override
    {
        const auto now = nowMs();
        gaps.push_back (now - last);
        // Each gap starts where the one before it ended, so together they cover the time from
        // construction to the last tick without holes.
        last = now;
    }

    // Set before the constructor's body starts the timer, so the first gap counts from the
    // construction.
    double last = nowMs();
    std::vector<double> gaps;
};
} // namespace

// The child's side: one rescan, timing the holds of the message thread: startScan's, and the
// longest after it.
int listingRescanInThisProcess (const juce::String& plugins)
{
    // Has to exist before runScanner calls startScan, or the first gap would not contain that
    // call.
    BlockTimer blocks;
    const auto run = runScanner ({ plugins }, true);
    // Six fields for benchmarkListing: time, first hold, longest later hold, new, failed, total in
    // the cache.
    std::cout << "listing " << fixed (run.ms, 1) << " " << fixed (blocks.getFirstGapMs(), 1) << " " << fixed (blocks.getLongestLaterGapMs(), 1)
              << " " << run.newPlugins << " " << run.failed << " " << run.totalInCache() << std::endl;
    return 0;
}

void benchmarkListing (const juce::File& scratch)
{
    const juce::String name = "6. Listing the folders";
    const int folders = 10000, filesPerFolder = 10;
    const auto root = scratch.getChildFile ("listing");
    // One plugin to a folder and nine other files beside it: 10000 folders of 10 files make 100000
    // files, of which a tenth are plugins.
    const auto plugins = makeKnownMachine (root, folders, false, 1, filesPerFolder - 1);
    const auto what = juce::String (folders * filesPerFolder) + " files in " + juce::String (folders)
                      + " folders, a known plugin and 9 presets in each";

    // The listing alone, on this thread, as the scan makes it on a thread of its own.
    juce::FileSearchPath searchPath;
    searchPath.add (plugins);
    // Stays false, so each listing runs to its end.
    const std::atomic<bool> notCancelled { false };
    juce::StringArray perFormat;

    juce::VSTPluginFormat vst;
    juce::VST3PluginFormat vst3;

    // The casts give both pointers the one type that a braced list in a range loop needs.
    for (auto* format : { static_cast<juce::AudioPluginFormat*> (&vst), static_cast<juce::AudioPluginFormat*> (&vst3) })
    {
        std::vector<double> times;

        for (int round = 0; round < 3; ++round)
        {
            const auto start = nowMs();
            const auto found = listPluginCandidates (*format, searchPath, notCancelled);
            times.push_back (nowMs() - start);

            // The plugin files all end in .so and the others in .fxp, so the VST listing has to
            // find one per folder and the VST3 listing none. It walks the same folders all the
            // same, and that is what its time shows.
            if (found.paths.size() != (format->getName() == "VST" ? folders : 0))
                fail ("the " + format->getName() + " listing found " + juce::String (found.paths.size()) + " candidates");
        }

        perFormat.add (format->getName() + " " + fixed (median (times), 0) + " ms");
    }

    addRow (name, what + ": listing each format, off the message thread (median of 3)", perFormat.joinIntoString (", "));

    const auto fields = runChild ({ "--listing", root.getChildFile ("home").getFullPathName(), plugins.getFullPathName() }, "listing", 6);
    const auto startHold = fields[1].getDoubleValue();
    const auto laterHold = fields[2].getDoubleValue();

    // Nothing is excluded on this machine, so the total is the full number of folders, without the
    // tenth that benchmarkRescan takes off.
    if (fields[3].getIntValue() != 0 || fields[4].getIntValue() != 0 || fields[5].getIntValue() != folders)
        fail ("the listing rescan did not end with 0 new, 0 failed and " + juce::String (folders) + " known: " + fields.joinIntoString (" "));

    addRow (name, what + ": the rescan", fixed (fields[0].getDoubleValue(), 0) + " ms");
    addRow (name, what + ": hold of the message thread by startScan, which reads the cache of " + juce::String (folders) + " and the exclude list",
            fixed (startHold, 0) + " ms");
    // The figure is to within a tick of the timer, so a few milliseconds are its floor and not a
    // hold by the scanner.
    addRow (name, what + ": longest hold of the message thread after it, while the folders are listed, filtered and scanned (1 ms timer)",
            fixed (laterHold, 0) + " ms", "<= 100 ms", verdict (laterHold <= 100));
    root.deleteRecursively();
}

//==============================================================================
namespace
{
// The most memory mappings any helper of this process had while it ran, sampled every 50 ms, and
// how many helpers there were: the scanner may start a fresh one at any time.
class HelperMappingSampler final
{
public:
    // The thread starts within the initialiser and samples at once, so a sampler made before a
    // scan watches it from its start.
    HelperMappingSampler()
        : sampler ([this]
                   {
                       while (! done)
                       {
                           sample();
                           std::this_thread::sleep_for (std::chrono::milliseconds (50));
                       }
                   })
    {
    }

    // A thread still joinable at its destruction would end the program, so leaving the scope early
    // has to stop it too.
    ~HelperMappingSampler() { stop(); }

    /** Takes a last sample and ends the sampling; the figures are read after it. */
    void stop()
    {
        // Makes a second call harmless: the destructor calls this again after an explicit stop.
        if (! sampler.joinable())
            return;

        // The order matters: the flag lets the loop end, the join waits for it, for up to a pause
        // of 50 ms and a sample, and only then may this thread touch the figures. They have no
        // lock; the join is what hands them over.
        done = true;
        sampler.join();
        sample();
    }

    // Like getHelpers, valid only after stop(), as the sampling thread writes the figure until
    // then.
    int getPeak() const { return peak; }
    int getHelpers() const { return (int) helpers.size(); }

private:
    void sample()
    {
        for (const auto helper : runningHelpers())
        {
            // A set of process ids, so a helper met in many samples counts once. One that starts
            // and ends between two samples is not counted.
            helpers.insert (helper);
            // The largest single helper, not the sum over those that run at the same time: 300 and
            // 500 mappings give 500.
            peak = std::max (peak, countMappings (helper));
        }
    }

    // The lines of the process's maps, as far as they could be read before it ended.
    static int countMappings (int pid)
    {
        // A helper may end between being listed and being opened here. The descriptor is then
        // negative, the loop does not run and the result is 0, which leaves the peak as it was.
        const auto maps = ::open (("/proc/" + std::to_string (pid) + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
        int lines = 0;
        char buffer[65536];

        // The kernel writes one mapping to a line. Counting line ends instead of parsing lines
        // means that a line split between two reads still counts once.
        for (ssize_t size; maps >= 0 && (size = ::read (maps, buffer, sizeof (buffer))) > 0;)
            lines += (int) std::count (buffer, buffer + size, '\n');

        if (maps >= 0)
            ::close (maps);

        return lines;
    }

    std::atomic<bool> done { false };
    int peak = 0;
    std::set<int> helpers;
    // Declared last, as members are initialised in this order: the flag, the peak and the set have
    // to exist before the thread that uses them starts.
    std::thread sampler; // the only one to touch the figures until stop()
};

// Holds the figures of one scan, and also the summary of several, where the times are medians and
// the rest maxima.
struct StayLoadedRun
{
    double ms = 0, helperCpuSeconds = 0;
    int mappings = 0, helpers = 0;
    long helperKb = 0;
};
} // namespace

// The child's side: one scan of a folder one load at a time, in the given helper, with the
// helpers' peak mappings sampled.
int stayLoadedScanInThisProcess (const juce::String& helper, const juce::String& plugins)
{
    HelperMappingSampler sampler;
    // The timeout is the default, written out to reach the arguments behind it. One job means that
    // one plugin loads at a time.
    const auto run = runScanner ({ plugins }, true, 600000, 1, juce::File (helper));
    sampler.stop();

    // The children's memory and processor time cover only those already waited for, so they are
    // read after runScanner has returned and its scanner is gone. Seven fields, read by position
    // in benchmarkStayingLoaded: time, new, failed, peak mappings, helpers, kilobytes, processor
    // seconds.
    std::cout << "stay " << fixed (run.ms, 1) << " " << run.newPlugins << " " << run.failed << " " << sampler.getPeak() << " "
              << sampler.getHelpers() << " " << peakChildResidentKilobytes() << " " << fixed (childCpuSeconds(), 2) << std::endl;
    return 0;
}

void benchmarkStayingLoaded (const juce::File& testPlugins, const juce::File& scratch, const juce::File& baselineHelper)
{
    const juce::String name = "9. Plugins that stay loaded";
    // As a constant expression it can be used in the describe lambda below without a capture.
    constexpr int count = 3000;
    constexpr int roundCount = 5;
    const auto root = scratch.getChildFile ("stay-loaded");
    // The same number of files in the same layout, so the two scans differ in the plugin that was
    // copied. The order matters: index 0 unloads and index 1 stays, here and in Contender::runs.
    const juce::File folders[] = { addNewPlugins (testPlugins.getChildFile ("vst2/ZQTestDescribe.so"), root.getChildFile ("unloading"), count),
                                   addNewPlugins (testPlugins.getChildFile ("vst2/ZQTestResident.so"), root.getChildFile ("staying"), count) };

    struct Contender
    {
        juce::File helper;
        juce::String whose;
        std::vector<StayLoadedRun> runs[2]; // over folders[0] and folders[1]
    };

    std::vector<Contender> contenders { { ScanHelper::findExecutable(), "this build's helper", {} } };

    // Without a baseline helper the table has the rows of this build's helper alone.
    if (baselineHelper != juce::File())
        contenders.push_back ({ baselineHelper, "the baseline helper", {} });

    // Every scan once in every round, for the machine's noise to fall on all alike.
    for (int round = 0, run = 0; round < roundCount; ++round)
    {
        for (auto& contender : contenders)
        {
            for (int kind = 0; kind < 2; ++kind)
            {
                // Each scan gets a new home, numbered through all rounds, so that no scan finds
                // the plugins already known from the one before. One contender makes 10 homes and
                // two make 20.
                const auto home = root.getChildFile ("home-" + juce::String (run++));
                const auto fields = runChild ({ "--stay-loaded-scan", home.getFullPathName(), contender.helper.getFullPathName(),
                                                folders[kind].getFullPathName() }, "stay", 7);

                // A plugin that failed or was missed would shorten the scan and spoil the
                // comparison, so the run ends instead.
                if (fields[1].getIntValue() != count || fields[2].getIntValue() != 0)
                    fail ("the scan of " + folders[kind].getFullPathName() + " did not find " + juce::String (count) + ": " + fields.joinIntoString (" "));

                // The order is that of the struct's members, not of the printed line: the
                // processor time is the last field but the second member.
                contender.runs[kind].push_back ({ fields[0].getDoubleValue(), fields[6].getDoubleValue(), fields[3].getIntValue(),
                                                  fields[4].getIntValue(), (long) fields[5].getLargeIntValue() });
                // Only the home goes; the plugin folders serve all rounds.
                home.deleteRecursively();
            }
        }
    }

    // The medians of the times, and the largest of the other figures.
    const auto summary = [] (const std::vector<StayLoadedRun>& runs)
    {
        std::vector<double> times, cpu;
        // Starts at zeros, so the first run sets each maximum. The maxima may come from different
        // runs, so the summary need not match one of them.
        StayLoadedRun largest;

        for (const auto& run : runs)
        {
            times.push_back (run.ms);
            cpu.push_back (run.helperCpuSeconds);
            largest.mappings = std::max (largest.mappings, run.mappings);
            largest.helpers = std::max (largest.helpers, run.helpers);
            largest.helperKb = std::max (largest.helperKb, run.helperKb);
        }

        largest.ms = median (times);
        largest.helperCpuSeconds = median (cpu);
        return largest;
    };

    const auto describe = [] (const StayLoadedRun& result)
    {
        return fixed (result.ms / 1000.0, 2) + " s, " + fixed (result.ms / count, 2) + " ms per plugin, " + fixed (result.helperCpuSeconds, 1)
               + " s of the helpers' CPU; " + juce::String (result.helpers) + (result.helpers == 1 ? " helper" : " helpers")
               + ", the largest at " + juce::String (result.mappings) + " memory mappings and " + juce::String (result.helperKb / 1024)
               + " MiB resident at its peak";
    };

    for (const auto& contender : contenders)
    {
        const auto unloading = summary (contender.runs[0]), staying = summary (contender.runs[1]);
        // Both sides are medians of the same helper over the same number of plugins, so what
        // loading costs in either case cancels out in part and the price of staying loaded shows.
        // 9 s over 6 s gives 1.5, which still meets the target.
        const auto ratio = staying.ms / unloading.ms;
        const auto what = juce::String (count) + " new plugins, one load at a time, " + contender.whose + " (median of " + juce::String (roundCount) + ")";
        // Compares addresses to recognise the first contender, this build's helper, so the loop
        // has to go by reference; a copy would have an address of its own. The baseline gets its
        // ratio without a verdict.
        const bool withTarget = &contender == &contenders.front();

        addRow (name, what + ": plugins that unload", describe (unloading));
        addRow (name, what + ": plugins that stay loaded", describe (staying));
        addRow (name, contender.whose + ": time of those that stay loaded over those that unload", fixed (ratio, 2),
                withTarget ? "<= 1.5" : "-", withTarget ? verdict (ratio <= 1.5) : "-");
    }

    root.deleteRecursively();
}
