#include "BenchSupport.h"
#include "HostDataFolder.h"
#include "MessageLoop.h"
#include "PluginScanner.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

double median (std::vector<double> values)
{
    // Sorts its own copy, so the caller's order stays. An even count gives the upper of the two
    // middle values: 4 values give index 2. The vector must hold at least one value.
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

juce::String fixed (double value, int decimals)
{
    // juce::String takes 0 decimals to mean as many as needed.
    return decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);
}

// The high-water mark of this process's resident memory. Not getrusage's ru_maxrss: that keeps
// the parent's figure across fork and exec.
long peakChildResidentKilobytes()
{
    rusage usage {};
    // Linux gives ru_maxrss in kilobytes already, so nothing is converted. A failed call reads as
    // 0.
    return getrusage (RUSAGE_CHILDREN, &usage) == 0 ? usage.ru_maxrss : 0;
}

double childCpuSeconds()
{
    rusage usage {};

    if (getrusage (RUSAGE_CHILDREN, &usage) != 0)
        return 0;

    // 2 seconds and 500000 microseconds give 2.5.
    const auto seconds = [] (const timeval& time) { return (double) time.tv_sec + (double) time.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

long peakResidentKilobytes()
{
    // The kernel writes the figure with padding before it and a unit after it; the integer parse
    // skips the blanks and stops at the unit.
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).getLargeIntValue();

    return 0;
}

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "zq_bench: " << message << std::endl;
    std::exit (1);
}

juce::File cacheFile()
{
    return HostDataFolder::getZQHostDirectory().getChildFile (HostDataFolder::pluginCacheFileName);
}

//==============================================================================
namespace
{
struct Row
{
    juce::String benchmark, measure, value, target, verdict;
};

std::vector<Row> rows;
} // namespace

void addRow (const juce::String& benchmark, const juce::String& measure, const juce::String& value,
             const juce::String& target, const juce::String& verdict)
{
    rows.push_back ({ benchmark, measure, value, target, verdict });
    std::cerr << benchmark << " | " << measure << " | " << value << std::endl;
}

juce::String verdict (bool met)
{
    return met ? "met" : "NOT MET";
}

//==============================================================================
int ScanRun::totalInCache() const
{
    const juce::String prefix = "Total plugins in cache: ";

    // Takes the figure from the scanner's log, at the first line with the prefix. The -1 tells a
    // scan that logged no total from one that counted 0.
    for (const auto& line : log)
        if (line.startsWith (prefix))
            return line.substring (prefix.length()).getIntValue();

    return -1;
}

ScanRun runScanner (const juce::StringArray& paths, bool inDispatchLoop, int timeoutMs, int jobs, const juce::File& helper)
{
    ScanRun run;
    bool finished = false;
    PluginScanner::Setup setup;

    if (helper != juce::File())
        setup.helperExecutable = helper;

    PluginScanner scanner (setup);

    if (jobs > 0)
        scanner.setJobs (jobs);

    scanner.onLog = [&] (const juce::String& line) { run.log.add (line); };
    scanner.onProgress = [&] (float, const juce::String&) { ++run.examined; };
    scanner.onFinished = [&] (int newPlugins, int failed)
    {
        finished = true;
        run.newPlugins = newPlugins;
        run.failed = failed;

        if (inDispatchLoop)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    };

    const auto start = nowMs();
    scanner.startScan (paths);

    if (inDispatchLoop)
        juce::MessageManager::getInstance()->runDispatchLoop();
    else if (! runMessageLoopUntil ([&] { return finished; }, timeoutMs))
        fail ("a scan did not finish:\n" + run.log.joinIntoString ("\n"));

    run.ms = nowMs() - start;

    const auto saves = scanner.getCacheSaveTotals();
    run.saves = saves.saves;
    run.bytesWritten = saves.bytes;
    run.saveMs = saves.ms;
    return run;
}


// Runs this program again with the arguments and returns the fields of its line that starts
// with the keyword.
juce::StringArray runChild (const juce::StringArray& arguments, const juce::String& keyword, int expectedFields)
{
    juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() };
    command.addArray (arguments);

    // Files just made for the child would still be on their way to the disk while it runs, and
    // slow down every flush it makes.
    sync();

    // Standard error, with the plugins' own chatter, stays this process's.
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut))
        fail ("cannot start " + command[0]);

    // Blocks until the child's output ends, so the line is complete when it is split.
    const auto output = child.readAllProcessOutput();
    // Keeps what follows the keyword up to the end of that line and splits it at white space:
    // "rescan 12.3 40 30" gives three fields. Without the keyword there are none, and the count
    // check below fails the run.
    const auto fields = juce::StringArray::fromTokens (output.fromFirstOccurrenceOf (keyword + " ", false, false)
                                                           .upToFirstOccurrenceOf ("\n", false, false), false);

    if (fields.size() != expectedFields)
        fail (command.joinIntoString (" ") + " reported: " + output);

    return fields;
}

void printTable()
{
    std::cout << "| Benchmark | Measure | Value | Target | Met |\n|---|---|---|---|---|\n";

    for (const auto& row : rows)
        std::cout << "| " << row.benchmark << " | " << row.measure << " | " << row.value << " | " << row.target
                  << " | " << row.verdict << " |\n";
}
