// Measures the scanner in one run: its overhead over a bare loop of JUCE's directory scanner and
// against other hosts' scanners, rescans and first scans of machines with many plugins, cache
// saves, the threads and processes a scan leaves behind, and the plugins window over a large
// cache. scripts/bench.sh runs it and writes the table it prints to BENCHMARKS.md.
//
//   zq_bench [--only=<names>] [--baseline-helper=<helper>] <test plugin folder> <VST2 folder> [<plugin folder>...]
//                                                       runs everything, or the benchmarks named
//                                                       (overhead, rescan, saves, first-scan,
//                                                       listing, threads, jobs, window,
//                                                       stay-loaded), and prints the table; the
//                                                       baseline helper (built from an earlier
//                                                       commit) is timed in stay-loaded too
//   zq_bench --scan <home> <plugin folder>...           one scan in the program's own message loop,
//   zq_bench --rescan <home> <plugin folder>            which runs once per process, so the parent
//   zq_bench --first-scan <home> <plugin folder>        starts these as children, like the bare
//   zq_bench --listing <home> <plugin folder>           loop they are compared with; a child's peak
//   zq_bench --stay-loaded-scan <home> <helper> <plugin folder>   memory is then its own too
//   zq_bench --bare <plugin folder>...

#include "BenchSupport.h"
#include "HostDataFolder.h"
#include "LoadingMarker.h"
#include "MessageLoop.h"
#include "PeerScanners.h"
#include "PluginScanner.h"
#include "ProcessCounts.h"
#include "ScaleBenchmarks.h"
#include "ScanHelper.h"
#include "WindowBenchmarks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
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

// What a scan does per plugin beside the load, each timed on its own, so that the overhead over
// the bare loop can be told apart. Reads the cache a scan of the corpus left in `scanHome`.
void benchmarkOverheadParts (const juce::File& scratch, const juce::File& scanHome)
{
    const juce::String name = "1. Scan overhead";
    const auto medianOf = [] (int rounds, auto&& work)
    {
        std::vector<double> times;

        for (int i = 0; i < rounds; ++i)
        {
            const auto start = nowMs();
            work();
            times.push_back (nowMs() - start);
        }

        return median (times);
    };

    // As the loader writes the marker: the whole file, flushed to the disk, renamed into place.
    const auto marker = scratch.getChildFile ("marker.txt");
    const auto markerMs = medianOf (100, [&] { LoadingMarker::write (marker, juce::StringArray ("/usr/lib/vst/3BandEQ-vst.so")); });

    const auto cache = scanHome.getChildFile (".config/Application Support/ZQ/Host").getChildFile (HostDataFolder::pluginCacheFileName);
    HostDataFolder::getZQHostDirectory().createDirectory();
    cache.copyFileTo (cacheFile());
    PluginCache known;
    known.loadFromFile (cacheFile());
    CacheWriter writer (known);
    const auto descriptions = known.size();
    const auto saveMs = medianOf (50, [&] { writer.save(); });

    const auto threadMs = medianOf (200, [] { std::thread ([] {}).join(); });

    // A file the helper cannot load: the round trip and nothing else; the first load of a new
    // helper starts it, as after a crash or a kill.
    juce::OwnedArray<juce::PluginDescription> found;
    const auto startMs = medianOf (20, [&] { ScanHelper (ScanHelper::findExecutable()).load ("VST", "/nonexistent.so", found); });
    ScanHelper helper (ScanHelper::findExecutable());
    helper.load ("VST", "/nonexistent.so", found);
    const auto roundTripMs = medianOf (200, [&] { helper.load ("VST", "/nonexistent.so", found); });

    addRow (name, "per plugin beside the load (medians of repeated runs)",
            "two loading-marker writes " + fixed (2 * markerMs, 2) + " ms, cache save of " + juce::String (descriptions)
                + " descriptions " + fixed (saveMs, 2) + " ms (at most once per new plugin), worker thread " + fixed (threadMs, 2)
                + " ms, round trip to the helper " + fixed (roundTripMs, 2) + " ms");
    addRow (name, "starting the helper (once per scan, after each crash or timeout, and after every 64 loads), on the worker thread",
            fixed (startMs - roundTripMs, 1) + " ms from its start to its first answer (median of 20)");
}

// Times of one contender over the rounds.
struct Times
{
    std::vector<double> ms;

    double min() const { return *std::min_element (ms.begin(), ms.end()); }
    double max() const { return *std::max_element (ms.begin(), ms.end()); }
    double mid() const { return median (ms); }

    juce::String describe (int files) const
    {
        return "min " + fixed (min(), 0) + " / median " + fixed (mid(), 0) + " / max " + fixed (max(), 0) + " ms; median "
               + fixed (mid() / files, 1) + " ms per file";
    }
};

void benchmarkScanOverhead (const juce::File& scratch, const juce::StringArray& paths, const juce::String& debianFolder)
{
    const juce::String name = "1. Scan overhead";
    // Loads of the same plugins vary by a tenth from run to run on this shared machine, so every
    // contender runs in every round, the rounds one after the other.
    constexpr int roundCount = 7;

    juce::String missingPeer;

    if (! peerScannersInstalled (missingPeer))
        fail (missingPeer + " is missing: scripts/setup.sh --bench installs the other hosts' scanners");

    // The peers take VST2 files; all four contenders get the same ones, as JUCE lists them.
    const auto debianFiles = juce::VSTPluginFormat().searchPathsForPlugins (juce::FileSearchPath (debianFolder), true, false);

    // Each of ours starts in a fresh process, as the program does; the first run, unmeasured,
    // brings every plugin file into the page cache.
    const auto withPaths = [] (juce::StringArray arguments, const juce::StringArray& folders)
    {
        arguments.addArray (folders);
        return arguments;
    };

    const auto descriptions = runChild (withPaths ({ "--bare" }, paths), "bare", 2)[1];
    const auto defaultJobs = juce::String (ParallelLoader::getDefaultJobs());

    Times scanner, scannerOneAtATime, bare, debianScanner, debianBare, ardour, qtractor;
    juce::StringArray last, lastOneAtATime;
    PeerRun lastArdour, lastQtractor;
    long programPeakKb = 0, helperPeakKb = 0;

    for (int round = 0; round < roundCount; ++round)
    {
        const auto home = scratch.getChildFile ("scan-" + juce::String (round));
        last = runChild (withPaths ({ "--scan", home.getFullPathName(), defaultJobs }, paths), "scan", 9);
        scanner.ms.push_back (last[0].getDoubleValue());
        programPeakKb = std::max (programPeakKb, (long) last[7].getLargeIntValue());
        helperPeakKb = std::max (helperPeakKb, (long) last[8].getLargeIntValue());

        const auto oneAtATimeHome = scratch.getChildFile ("scan-one-" + juce::String (round));
        lastOneAtATime = runChild (withPaths ({ "--scan", oneAtATimeHome.getFullPathName(), "1" }, paths), "scan", 9);
        scannerOneAtATime.ms.push_back (lastOneAtATime[0].getDoubleValue());
        bare.ms.push_back (runChild (withPaths ({ "--bare" }, paths), "bare", 2)[0].getDoubleValue());

        if (last[2] != descriptions || lastOneAtATime[2] != descriptions)
            fail ("the scanner found " + last[2] + " and " + lastOneAtATime[2] + " descriptions, the bare loop " + descriptions);

        if (oneAtATimeHome.getChildFile (".config/Application Support/ZQ/Host/scannedplugins.xml").getSize()
            != home.getChildFile (".config/Application Support/ZQ/Host/scannedplugins.xml").getSize())
            fail ("the caches of one load at a time and of " + defaultJobs + " differ");

        const auto debianHome = scratch.getChildFile ("debian-" + juce::String (round));
        debianScanner.ms.push_back (runChild ({ "--scan", debianHome.getFullPathName(), defaultJobs, debianFolder }, "scan", 9)[0].getDoubleValue());
        debianBare.ms.push_back (runChild ({ "--bare", debianFolder }, "bare", 2)[0].getDoubleValue());

        lastArdour = runArdourScanner (debianFiles, scratch);
        ardour.ms.push_back (lastArdour.ms);
        lastQtractor = runQtractorScanner (debianFiles);
        qtractor.ms.push_back (lastQtractor.ms);
    }

    const auto examined = last[1].getIntValue();
    const auto ratio = scanner.mid() / bare.mid();
    const auto ratioOneAtATime = scannerOneAtATime.mid() / bare.mid();
    const auto rounds = juce::String (roundCount) + " rounds";

    addRow (name, "corpus: the test plugins that load and Debian's /usr/lib/vst",
            last[1] + " entries examined, " + last[2] + " descriptions, " + last[3] + " failed");
    addRow (name, "PluginScanner, " + defaultJobs + " loads at once (the default here), startScan to onFinished in the program's message loop (" + rounds + ")",
            scanner.describe (examined));
    addRow (name, "PluginScanner, one load at a time (--jobs 1) (" + rounds + ")", scannerOneAtATime.describe (examined));
    addRow (name, "bare PluginDirectoryScanner loop, on the message thread of a process of its own (" + rounds + ")", bare.describe (examined));
    addRow (name, "ratio of the medians, " + defaultJobs + " loads at once", fixed (ratio, 3), "<= 0.60", verdict (ratio <= 0.60));
    addRow (name, "ratio of the medians, one load at a time", fixed (ratioOneAtATime, 3), "<= 1.10", verdict (ratioOneAtATime <= 1.10));
    addRow (name, "overhead per examined entry, one load at a time (medians)", fixed ((scannerOneAtATime.mid() - bare.mid()) / examined, 2) + " ms");
    addRow (name, "peak resident memory of a scan at " + defaultJobs + " loads at once (largest of the rounds)",
            "program " + juce::String (programPeakKb / 1024) + " MB; largest helper " + juce::String (helperPeakKb / 1024)
                + " MB; together at most " + juce::String ((programPeakKb + ParallelLoader::getDefaultJobs() * helperPeakKb) / 1024) + " MB");

    const auto files = debianFiles.size();
    const juce::String peers = "1b. Other hosts' scanners";
    addRow (peers, "the same " + juce::String (files) + " VST2 files of /usr/lib/vst for each (" + rounds + ")",
            "described: Ardour " + juce::String (lastArdour.described) + ", Qtractor " + juce::String (lastQtractor.described)
                + "; Qtractor's scanner died " + juce::String (lastQtractor.crashes) + " times in the last round, Ardour's "
                + juce::String (lastArdour.crashes));
    addRow (peers, "PluginScanner, " + defaultJobs + " loads at once", debianScanner.describe (files));
    addRow (peers, "bare JUCE loop", debianBare.describe (files));
    addRow (peers, "Ardour: ardour-vst-scanner, one process per file", ardour.describe (files));
    addRow (peers, "Qtractor: qtractor_plugin_scan, one process fed a file per line", qtractor.describe (files));
    addRow (peers, "PluginScanner against Qtractor's, per file (medians)", fixed (qtractor.mid() / debianScanner.mid(), 2) + " times faster",
            ">= 1.6", verdict (qtractor.mid() >= 1.6 * debianScanner.mid()));
    addRow (peers, "PluginScanner against Ardour's, per file (medians)", fixed (ardour.mid() / debianScanner.mid(), 2) + " times faster",
            ">= 1.8", verdict (ardour.mid() >= 1.8 * debianScanner.mid()));

    benchmarkOverheadParts (scratch, scratch.getChildFile ("scan-0"));

    addRow ("3. Cache saves", "bytes written by a scan finding " + last[2] + " descriptions",
            last[5] + " bytes in " + last[4] + " saves; final cache " + last[6] + " bytes");
}

// How the time of a first scan falls with the number of loads at once: over plugins that wait
// while loading, as plugins waiting on their disk or licence do, which leave the cores idle; and
// over Debian's plugins, whose loads keep a core busy.
void benchmarkParallelLoads (const juce::File& testPlugins, const juce::File& scratch, const juce::String& debianFolder)
{
    const juce::String name = "7. Loads at once";
    constexpr int roundCount = 7;
    constexpr int copies = 40;

    const auto waiting = scratch.getChildFile ("waiting");
    const auto source = testPlugins.getChildFile ("vst2/ZQTestWait.so");

    for (int i = 0; i < copies; ++i)
        if (! waiting.createDirectory() || ! source.copyFileTo (waiting.getChildFile ("ZQTestWait" + juce::String (i).paddedLeft ('0', 2) + ".so")))
            fail ("cannot copy " + source.getFullPathName());

    const std::vector<int> waitingJobs { 1, 2, 4, 8 }, debianJobs { 1, 2, 4 };
    std::vector<Times> waitingTimes (waitingJobs.size()), debianTimes (debianJobs.size());
    int run = 0;

    const auto scan = [&] (const juce::File& folder, int jobs)
    {
        const auto home = scratch.getChildFile ("jobs-" + juce::String (run++));
        const auto fields = runChild ({ "--scan", home.getFullPathName(), juce::String (jobs), folder.getFullPathName() }, "scan", 9);
        home.deleteRecursively();
        return fields[0].getDoubleValue();
    };

    for (int round = 0; round < roundCount; ++round)
    {
        for (size_t i = 0; i < waitingJobs.size(); ++i)
            waitingTimes[i].ms.push_back (scan (waiting, waitingJobs[i]));

        for (size_t i = 0; i < debianJobs.size(); ++i)
            debianTimes[i].ms.push_back (scan (juce::File (debianFolder), debianJobs[i]));
    }

    const auto rounds = " (" + juce::String (roundCount) + " rounds)";

    for (size_t i = 0; i < waitingJobs.size(); ++i)
    {
        const auto jobs = waitingJobs[i];
        const auto share = waitingTimes[i].mid() / waitingTimes.front().mid();
        addRow (name, juce::String (copies) + " plugins that wait 250 ms each, " + juce::String (jobs) + " at once" + rounds,
                waitingTimes[i].describe (copies) + "; " + fixed (share, 3) + " of one at a time",
                jobs == 1 ? juce::String ("-") : "close to 1/" + juce::String (jobs) + " = " + fixed (1.0 / jobs, 3),
                jobs == 1 ? juce::String ("-") : verdict (share <= 1.25 / jobs));
    }

    const auto debianFiles = juce::VSTPluginFormat().searchPathsForPlugins (juce::FileSearchPath (debianFolder), true, false).size();

    for (size_t i = 0; i < debianJobs.size(); ++i)
        addRow (name, "Debian's /usr/lib/vst, " + juce::String (debianJobs[i]) + " at once" + rounds,
                debianTimes[i].describe (debianFiles) + "; " + fixed (debianTimes[i].mid() / debianTimes.front().mid(), 3) + " of one at a time");
}

// The children's side: one scan over a fresh host data folder, or one bare loop, reported on one line.
int bareLoopInThisProcess (const juce::StringArray& paths)
{
    const auto run = runBareLoop (paths);
    std::cout << "bare " << run.ms << " " << run.descriptions << std::endl;
    return 0;
}

int scanInThisProcess (const juce::StringArray& paths, int jobs)
{
    const auto run = runScanner (paths, true, 600000, jobs);
    std::cout << "scan " << run.ms << " " << run.examined << " " << run.newPlugins << " " << run.failed << " "
              << run.saves << " " << run.bytesWritten << " " << cacheFile().getSize() << " "
              << peakResidentKilobytes() << " " << peakChildResidentKilobytes() << std::endl;
    return 0;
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
    const juce::String name = "4. Threads and processes";

    for (const int hangs : { 0, 1, 3 })
    {
        const auto folder = scratch.getChildFile ("threads-" + juce::String (hangs));
        makeCorpus (testPlugins, folder);

        // A bundle keeps its name, so each hanging copy goes into a folder of its own.
        for (int i = 0; i < hangs; ++i)
        {
            const auto bundle = folder.getChildFile ("hang" + juce::String (i)).getChildFile ("ZQTestHang3.vst3");

            if (! bundle.getParentDirectory().createDirectory() || ! testPlugins.getChildFile ("vst3/ZQTestHang3.vst3").copyDirectoryTo (bundle))
                fail ("cannot copy the hanging test plugin");
        }

        HostDataFolder::getZQHostDirectory().deleteRecursively();
        const auto idle = countThreads();
        int peak = 0;
        ScanRun run;

        {
            ThreadSampler sampler;
            run = runScanner ({ folder.getFullPathName() }, false, 120000);
            peak = sampler.getPeak();
        }

        // The scanner is gone, and JUCE's timer thread with it.
        runMessageLoopUntil ([&] { return countThreads() <= idle; }, 2000);
        const auto afterScan = countThreads();
        const auto helpers = (int) runningHelpers().size();

        addRow (name, juce::String (hangs) + (hangs == 1 ? " hanging plugin (" : " hanging plugins (") + juce::String (run.failed) + " timed out)",
                "threads: idle " + juce::String (idle) + ", peak " + juce::String (peak) + ", after the scan "
                    + juce::String (afterScan) + "; helper processes after the scan " + juce::String (helpers),
                "peak at most idle + JUCE's timer thread + " + juce::String (ParallelLoader::getDefaultJobs())
                    + " loads; after the scan idle threads and no helper",
                verdict (peak <= idle + 1 + ParallelLoader::getDefaultJobs() && afterScan == idle && helpers == 0 && run.failed == hangs));

        folder.deleteRecursively();
    }
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.size() >= 2 && arguments[0] == "--bare")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return bareLoopInThisProcess (juce::StringArray (arguments.begin() + 1, arguments.size() - 1));
    }

    // A child's run: a HOME of the parent's choosing, then one scan.
    if (arguments.size() >= 3 && (arguments[0] == "--scan" || arguments[0] == "--rescan" || arguments[0] == "--first-scan"
                                  || arguments[0] == "--listing" || arguments[0] == "--stay-loaded-scan"))
    {
        setenv ("HOME", arguments[1].toRawUTF8(), 1);
        juce::ScopedJuceInitialiser_GUI juce;
        const juce::StringArray paths (arguments.begin() + 2, arguments.size() - 2);

        if (arguments[0] == "--scan")
            return scanInThisProcess (juce::StringArray (paths.begin() + 1, paths.size() - 1), paths[0].getIntValue());

        if (arguments[0] == "--listing")
            return listingRescanInThisProcess (paths[0]);

        if (arguments[0] == "--stay-loaded-scan")
            return stayLoadedScanInThisProcess (paths[0], paths[1]);

        return arguments[0] == "--rescan" ? rescanInThisProcess (paths[0]) : firstScanInThisProcess (paths[0]);
    }

    // All benchmarks, or those named.
    juce::StringArray only;

    juce::File baselineHelper;

    for (bool optionsLeft = true; optionsLeft && ! arguments.isEmpty();)
    {
        if (arguments[0].startsWith ("--only="))
            only.addTokens (arguments[0].fromFirstOccurrenceOf ("=", false, false), ",", {});
        else if (arguments[0].startsWith ("--baseline-helper="))
            baselineHelper = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0].fromFirstOccurrenceOf ("=", false, false));
        else
            optionsLeft = false;

        if (optionsLeft)
            arguments.remove (0);
    }

    if (arguments.size() < 2 || (baselineHelper != juce::File() && ! baselineHelper.existsAsFile()))
    {
        std::cerr << "usage: zq_bench [--only=overhead,rescan,saves,first-scan,listing,threads,jobs,window,stay-loaded]"
                     " [--baseline-helper=<helper>] <test plugin folder> <VST2 folder> [<plugin folder>...]"
                  << std::endl;
        return 2;
    }

    const auto wanted = [&only] (const char* benchmark) { return only.isEmpty() || only.contains (benchmark); };

    // Never the user's own host data folder.
    char scratchPath[] = "/tmp/zq-bench-XXXXXX";

    if (mkdtemp (scratchPath) == nullptr)
        fail ("cannot make a scratch folder");

    const juce::File scratch (scratchPath);
    setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::File testPlugins (arguments[0]);
    juce::StringArray paths { makeCorpus (testPlugins, scratch.getChildFile ("corpus")).getFullPathName() };
    paths.addArray (arguments, 1);

    if (wanted ("overhead"))
        benchmarkScanOverhead (scratch, paths, arguments[1]);

    if (wanted ("rescan"))
        benchmarkRescan (scratch);

    if (wanted ("saves"))
        benchmarkCacheSaves (scratch);

    if (wanted ("first-scan"))
        benchmarkFirstScan (testPlugins, scratch, { 2000, 20000 });

    if (wanted ("listing"))
        benchmarkListing (scratch);

    if (wanted ("threads"))
        benchmarkThreads (testPlugins, scratch);

    if (wanted ("jobs"))
        benchmarkParallelLoads (testPlugins, scratch, arguments[1]);

    if (wanted ("window"))
        benchmarkPluginsWindow();

    if (wanted ("stay-loaded"))
        benchmarkStayingLoaded (testPlugins, scratch, baselineHelper);

    printTable();
    scratch.deleteRecursively();
    return 0;
}
