// Measures the scanner in one run: its overhead over a bare loop of JUCE's directory scanner,
// rescans of machines with many known plugins, cache saves, and the threads a scan leaves behind.
// scripts/bench.sh runs it and writes the table it prints to BENCHMARKS.md.
//
//   zq_bench <test plugin folder> <plugin folder>...   runs everything, prints the table
//   zq_bench --rescan <home> <plugin folder>            one rescan, in a process of its own so
//                                                       that its peak memory is its own

#include "PluginScannerTestAccess.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
constexpr double timerPeriodMs = 10.0;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

template <typename Condition>
bool runMessageLoopUntil (Condition&& done, double timeoutMs)
{
    const auto end = nowMs() + timeoutMs;

    while (! done() && nowMs() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    return done();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

juce::String fixed (double value, int decimals)
{
    return juce::String (value, decimals);
}

// The high-water mark of this process's resident memory. Not getrusage's ru_maxrss: that keeps
// the parent's figure across fork and exec.
long peakResidentKilobytes()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).getLargeIntValue();

    return 0;
}

int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "zq_bench: " << message << std::endl;
    std::exit (1);
}

juce::File cacheFile()
{
    return PluginScannerTestAccess::hostDirectory().getChildFile (PluginScanner::pluginCacheFileName);
}

//==============================================================================
struct Row
{
    juce::String benchmark, measure, value, target, verdict;
};

std::vector<Row> rows;

void addRow (const juce::String& benchmark, const juce::String& measure, const juce::String& value,
             const juce::String& target = "-", const juce::String& verdict = "-")
{
    rows.push_back ({ benchmark, measure, value, target, verdict });
    std::cerr << benchmark << " | " << measure << " | " << value << std::endl;
}

juce::String verdict (bool met)
{
    return met ? "met" : "NOT MET";
}

//==============================================================================
struct ScanRun
{
    double ms = 0;
    int examined = 0;
    int newPlugins = 0;
    int failed = 0;
    int saves = 0;
    juce::int64 bytesWritten = 0;
    juce::StringArray log;

    int totalInCache() const
    {
        const juce::String prefix = "Total plugins in cache: ";

        for (const auto& line : log)
            if (line.startsWith (prefix))
                return line.substring (prefix.length()).getIntValue();

        return -1;
    }
};

// One whole scan by the scanner, from startScan to onFinished, over what the host data folder holds.
ScanRun runScanner (const juce::StringArray& paths, double timeoutMs = 600000)
{
    ScanRun run;
    bool finished = false;
    bool saved = false;
    PluginScanner scanner;

    // The cache is saved between a "Scanned: " line and the progress report that follows it.
    scanner.onLog = [&] (const juce::String& line)
    {
        run.log.add (line);
        saved = saved || line.startsWith ("Scanned: ");
    };
    scanner.onProgress = [&] (float, const juce::String&)
    {
        ++run.examined;

        if (std::exchange (saved, false))
        {
            ++run.saves;
            run.bytesWritten += cacheFile().getSize();
        }
    };
    scanner.onFinished = [&] (int newPlugins, int failed)
    {
        finished = true;
        run.newPlugins = newPlugins;
        run.failed = failed;
    };

    const auto start = nowMs();
    scanner.startScan (paths);

    if (! runMessageLoopUntil ([&] { return finished; }, timeoutMs))
        fail ("a scan did not finish:\n" + run.log.joinIntoString ("\n"));

    run.ms = nowMs() - start;
    // The save at the end of the scan.
    ++run.saves;
    run.bytesWritten += cacheFile().getSize();
    return run;
}

// The same folders through nothing but JUCE: one directory scanner per format, no marker file.
struct BareRun
{
    double ms = 0;
    int descriptions = 0;
};

BareRun runBareLoop (const juce::StringArray& paths)
{
    juce::AudioPluginFormatManager formats;
    addDefaultFormatsToManager (formats);
    juce::KnownPluginList list;

    juce::FileSearchPath searchPath;
    for (const auto& path : paths)
        searchPath.add (juce::File (path));

    const auto start = nowMs();

    for (auto* format : formats.getFormats())
    {
        juce::PluginDirectoryScanner scanner (list, *format, searchPath, true, {});
        juce::String name;

        while (scanner.scanNextFile (true, name))
        {
        }
    }

    return { nowMs() - start, list.getNumTypes() };
}

juce::File makeCorpus (const juce::File& testPlugins, const juce::File& into)
{
    // The test plugins that load and describe themselves.
    for (const juce::String relative : { "vst2/ZQTestDescribe.so", "vst3/ZQTestDescribe3.vst3",
                                         "vst3/ZQTestMulti3.vst3", "vst3/ZQTestFast3.vst3" })
    {
        const auto source = testPlugins.getChildFile (relative);
        const auto target = into.getChildFile (source.getFileName());

        if (! into.createDirectory() || ! (source.isDirectory() ? source.copyDirectoryTo (target) : source.copyFileTo (target)))
            fail ("cannot copy " + source.getFullPathName());
    }

    return into;
}

void benchmarkScanOverhead (const juce::StringArray& paths)
{
    const juce::String name = "1. Scan overhead";

    // Once unmeasured, so that every plugin file is in the page cache for both contenders.
    const auto warmUp = runBareLoop (paths);

    std::vector<double> scannerTimes, bareTimes;
    ScanRun last;

    for (int round = 0; round < 3; ++round)
    {
        PluginScannerTestAccess::hostDirectory().deleteRecursively();
        last = runScanner (paths);
        scannerTimes.push_back (last.ms);
        bareTimes.push_back (runBareLoop (paths).ms);

        if (last.newPlugins != warmUp.descriptions)
            fail ("the scanner found " + juce::String (last.newPlugins) + " descriptions, the bare loop "
                  + juce::String (warmUp.descriptions));
    }

    const auto scannerMs = median (scannerTimes);
    const auto bareMs = median (bareTimes);
    const auto ratio = scannerMs / bareMs;
    const auto perEntry = (scannerMs - bareMs) / last.examined;

    addRow (name, "corpus", juce::String (last.examined) + " entries examined, " + juce::String (last.newPlugins)
                                + " descriptions, " + juce::String (last.failed) + " failed");
    addRow (name, "PluginScanner, startScan to onFinished (median of 3)", fixed (scannerMs, 0) + " ms");
    addRow (name, "bare PluginDirectoryScanner loop (median of 3)", fixed (bareMs, 0) + " ms");
    addRow (name, "ratio", fixed (ratio, 3), "<= 1.35", verdict (ratio <= 1.35));
    addRow (name, "overhead per examined entry", fixed (perEntry, 2) + " ms = " + fixed (perEntry / timerPeriodMs, 2) + " timer periods",
            "<= 2 periods", verdict (perEntry <= 2 * timerPeriodMs));

    addRow ("3. Cache saves", "bytes written by a scan finding " + juce::String (last.newPlugins) + " descriptions",
            juce::String (last.bytesWritten) + " bytes in " + juce::String (last.saves) + " saves; final cache "
                + juce::String (cacheFile().getSize()) + " bytes");
}

//==============================================================================
// A machine with `count` plugin files, all in the cache and every tenth one in the exclude list.
juce::File makeKnownMachine (const juce::File& root, int count)
{
    const auto plugins = root.getChildFile ("plugins");
    auto cache = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    juce::StringArray excluded;

    // Prepended from the last, as appending walks the whole list of children each time.
    for (int i = count; --i >= 0;)
    {
        const auto file = plugins.getChildFile ("vendor" + juce::String (i / 100)).getChildFile ("Bench Plugin " + juce::String (i) + ".so");

        if (! file.getParentDirectory().createDirectory() || ! file.create())
            fail ("cannot create " + file.getFullPathName());

        juce::PluginDescription description;
        description.name = description.descriptiveName = file.getFileNameWithoutExtension();
        description.pluginFormatName = "VST";
        description.category = "Effect";
        description.manufacturerName = "Bench Maker " + juce::String (i / 100);
        description.version = "1.0." + juce::String (i);
        description.fileOrIdentifier = file.getFullPathName();
        description.uniqueId = description.deprecatedUid = 0x10000 + i;
        description.lastFileModTime = description.lastInfoUpdateTime = juce::Time::getCurrentTime();
        description.numInputChannels = description.numOutputChannels = 2;
        cache->prependChildElement (description.createXml().release());

        if (i % 10 == 0)
            excluded.add (file.getFullPathName());
    }

    const auto host = root.getChildFile ("home/.config/Application Support/ZQ/Host");

    if (! host.createDirectory() || ! cache->writeTo (host.getChildFile (PluginScanner::pluginCacheFileName))
        || ! host.getChildFile (PluginScanner::excludeListFileName).replaceWithText (excluded.joinIntoString ("\n") + "\n", false, false, "\n"))
        fail ("cannot write the host data folder in " + root.getFullPathName());

    return plugins;
}

// The child's side: one rescan over the prepared host data folder, reported on one line.
int rescanInThisProcess (const juce::String& plugins)
{
    const auto baseKb = peakResidentKilobytes();
    const auto run = runScanner ({ plugins }, 120000);
    std::cout << "rescan " << run.ms << " " << peakResidentKilobytes() << " " << baseKb << " " << run.newPlugins
              << " " << run.failed << " " << run.totalInCache() << std::endl;
    return 0;
}

void benchmarkRescan (const juce::File& scratch, const juce::String& self)
{
    const juce::String name = "2. Rescan, nothing new";
    std::vector<std::pair<int, double>> times;

    for (const int count : { 1000, 5000, 20000 })
    {
        const auto root = scratch.getChildFile ("machine-" + juce::String (count));
        const auto plugins = makeKnownMachine (root, count);

        juce::ChildProcess child;
        const juce::StringArray command { self, "--rescan", root.getChildFile ("home").getFullPathName(), plugins.getFullPathName() };

        if (! child.start (command))
            fail ("cannot start " + self);

        const auto output = child.readAllProcessOutput().fromFirstOccurrenceOf ("rescan ", false, false);
        const auto fields = juce::StringArray::fromTokens (output, false);

        if (fields.size() < 6)
            fail ("the rescan of " + juce::String (count) + " files reported: " + output);

        const auto ms = fields[0].getDoubleValue();
        const auto peakKb = fields[1].getLargeIntValue();
        const auto baseKb = fields[2].getLargeIntValue();
        const auto expectedTotal = count - count / 10;

        if (fields[3].getIntValue() != 0 || fields[4].getIntValue() != 0 || fields[5].getIntValue() != expectedTotal)
            fail ("the rescan of " + juce::String (count) + " files did not end with 0 new, 0 failed and "
                  + juce::String (expectedTotal) + " known: " + output);

        times.emplace_back (count, ms);
        addRow (name, juce::String (count) + " files, " + juce::String (count / 10) + " excluded",
                fixed (ms, 0) + " ms; peak memory " + juce::String (peakKb / 1024) + " MiB (+"
                    + juce::String ((peakKb - baseKb) / 1024) + " MiB over the idle process)",
                count == 20000 ? "< 2000 ms" : "-", count == 20000 ? verdict (ms < 2000) : "-");

        root.deleteRecursively();
    }

    const auto exponent = std::log (times.back().second / times.front().second) / std::log (20.0);
    addRow (name, "growth exponent from 1 000 to 20 000 (time ~ n^k)", "k = " + fixed (exponent, 2),
            "close to 1", verdict (exponent < 1.2));
}

//==============================================================================
void benchmarkCacheSaves (const juce::File& scratch)
{
    const juce::String name = "3. Cache saves";

    for (const int count : { 1000, 5000, 20000 })
    {
        const auto root = scratch.getChildFile ("saves-" + juce::String (count));
        makeKnownMachine (root, count);
        PluginScannerTestAccess::hostDirectory().deleteRecursively();
        root.getChildFile ("home/.config/Application Support/ZQ/Host").copyDirectoryTo (PluginScannerTestAccess::hostDirectory());

        PluginScanner scanner;
        PluginScannerTestAccess::loadPluginCache (scanner);

        if (PluginScannerTestAccess::knownPlugins (scanner).getNumTypes() != count)
            fail ("the save benchmark's cache did not load");

        std::vector<double> times;

        for (int round = 0; round < 5; ++round)
        {
            const auto start = nowMs();
            PluginScannerTestAccess::savePluginCache (scanner);
            times.push_back (nowMs() - start);
        }

        const auto ms = median (times);
        addRow (name, "one savePluginCache of " + juce::String (count) + " descriptions (median of 5)",
                fixed (ms, 1) + " ms, " + juce::String (cacheFile().getSize()) + " bytes",
                count == 20000 ? "<= 150 ms" : "-", count == 20000 ? verdict (ms <= 150) : "-");

        root.deleteRecursively();
    }
}

//==============================================================================
// Samples the number of threads every millisecond, not counting its own.
class ThreadSampler
{
public:
    ThreadSampler()
        : sampler ([this]
                   {
                       while (! done)
                       {
                           peak = std::max (peak.load(), countThreads() - 1);
                           std::this_thread::sleep_for (std::chrono::milliseconds (1));
                       }
                   })
    {
    }

    ~ThreadSampler()
    {
        done = true;
        sampler.join();
    }

    int getPeak() const { return peak; }

private:
    std::atomic<bool> done { false };
    std::atomic<int> peak { 0 };
    std::thread sampler;
};

void benchmarkThreads (const juce::File& testPlugins, const juce::File& scratch)
{
    const juce::String name = "4. Threads";

    for (const int hangs : { 0, 1, 3 })
    {
        const auto folder = scratch.getChildFile ("threads-" + juce::String (hangs));
        makeCorpus (testPlugins, folder);
        juce::Array<juce::File> releaseFiles;

        // A bundle keeps its name, so each hanging copy goes into a folder of its own.
        for (int i = 0; i < hangs; ++i)
        {
            const auto bundle = folder.getChildFile ("hang" + juce::String (i)).getChildFile ("ZQTestHang3.vst3");

            if (! bundle.getParentDirectory().createDirectory() || ! testPlugins.getChildFile ("vst3/ZQTestHang3.vst3").copyDirectoryTo (bundle))
                fail ("cannot copy the hanging test plugin");

            releaseFiles.add (bundle.getChildFile ("Contents/x86_64-linux/ZQTestHang3.so.release"));
        }

        PluginScannerTestAccess::hostDirectory().deleteRecursively();
        const auto idle = countThreads();
        int peak = 0;
        ScanRun run;

        {
            ThreadSampler sampler;
            run = runScanner ({ folder.getFullPathName() }, 120000);
            peak = sampler.getPeak();
        }

        const auto afterScan = countThreads();

        for (auto& file : releaseFiles)
            file.create();

        runMessageLoopUntil ([&] { return countThreads() <= idle; }, 10000);
        const auto afterRelease = countThreads();

        addRow (name, juce::String (hangs) + " hanging plugins (" + juce::String (run.failed) + " timed out)",
                "idle " + juce::String (idle) + ", peak " + juce::String (peak) + ", after the scan "
                    + juce::String (afterScan) + ", after the hangs return " + juce::String (afterRelease),
                "peak = idle + JUCE's timer thread + 1 worker + hangs; after the scan idle + hangs",
                verdict (peak == idle + 2 + hangs && afterScan == idle + hangs && afterRelease == idle));

        folder.deleteRecursively();
    }
}

void printTable()
{
    std::cout << "| Benchmark | Measure | Value | Target | Met |\n|---|---|---|---|---|\n";

    for (const auto& row : rows)
        std::cout << "| " << row.benchmark << " | " << row.measure << " | " << row.value << " | " << row.target
                  << " | " << row.verdict << " |\n";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && juce::String (argv[1]) == "--rescan")
    {
        setenv ("HOME", argv[2], 1);
        juce::ScopedJuceInitialiser_GUI juce;
        return rescanInThisProcess (argv[3]);
    }

    if (argc < 3)
    {
        std::cerr << "usage: zq_bench <test plugin folder> <plugin folder>..." << std::endl;
        return 2;
    }

    // Never the user's own host data folder.
    char scratchPath[] = "/tmp/zq-bench-XXXXXX";

    if (mkdtemp (scratchPath) == nullptr)
        fail ("cannot make a scratch folder");

    const juce::File scratch (scratchPath);
    setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::File testPlugins (juce::String::fromUTF8 (argv[1]));
    juce::StringArray paths { makeCorpus (testPlugins, scratch.getChildFile ("corpus")).getFullPathName() };

    for (int i = 2; i < argc; ++i)
        paths.add (juce::String::fromUTF8 (argv[i]));

    benchmarkScanOverhead (paths);
    benchmarkRescan (scratch, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    benchmarkCacheSaves (scratch);
    benchmarkThreads (testPlugins, scratch);

    printTable();
    scratch.deleteRecursively();
    return 0;
}
