#pragma once

// What every benchmark shares: the clock, the table the run prints, whole scans in this process,
// and children of this program that run one scan each.

#include "PluginScanner.h"

#include <vector>

double nowMs();
double median (std::vector<double> values);

/** The value with this many decimals; 0 rounds to a whole number. */
juce::String fixed (double value, int decimals);

/** The high-water mark of this process's resident memory. */
long peakResidentKilobytes();

/** Reports the failure on standard error and ends the run. */
[[noreturn]] void fail (const juce::String& message);

/** The plugin cache file of the host data folder under the current HOME. */
juce::File cacheFile();

/** One row of the table; standard error gets it too, as it is taken. */
void addRow (const juce::String& benchmark, const juce::String& measure, const juce::String& value,
             const juce::String& target = "-", const juce::String& verdict = "-");
juce::String verdict (bool met);

/** The table in Markdown, on standard output. */
void printTable();

struct ScanRun
{
    double ms = 0;
    int examined = 0;
    int newPlugins = 0;
    int failed = 0;
    /** The cache saves of the whole scan, the one at its end included. */
    int saves = 0;
    juce::int64 bytesWritten = 0;
    double saveMs = 0;
    juce::StringArray log;

    int totalInCache() const;
};

/** One whole scan by the scanner, from startScan to onFinished, over what the host data folder
    holds. With `inDispatchLoop` the message loop is the program's own, which sleeps until a
    message comes; it runs once per process, so such a scan runs in a child process. Otherwise
    the loop is polled. `jobs` plugins load at once, or the scanner's default for 0; the plugins
    load in `helper`, or in the helper beside this program when it is none.
*/
ScanRun runScanner (const juce::StringArray& paths, bool inDispatchLoop, int timeoutMs = 600000, int jobs = 0,
                    const juce::File& helper = {});

/** The high-water mark of the resident memory of the largest child this process has reaped. */
long peakChildResidentKilobytes();

/** The processor time, user and system, of the children this process has reaped. */
double childCpuSeconds();

/** Runs this program again with the arguments and returns the fields of its line that starts with
    the keyword; fails unless there are `expectedFields`.
*/
juce::StringArray runChild (const juce::StringArray& arguments, const juce::String& keyword, int expectedFields);
