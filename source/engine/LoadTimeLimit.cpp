#include "LoadTimeLimit.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The fields of a stat line of /proc from its state on: the command name before them may hold
// spaces and parentheses. The file reports a size of 0, so it is read as it is, not through
// juce::File. Empty when it cannot be read.
[[maybe_unused]] juce::StringArray readStatLine (const char* path)
{
    char line[1024];
    const int descriptor = ::open (path, O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return {};

    const auto length = ::read (descriptor, line, sizeof (line) - 1);
    ::close (descriptor);

    if (length <= 0)
        return {};

    const auto text = juce::String::fromUTF8 (line, (int) length);
    return juce::StringArray::fromTokens (text.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
}
} // namespace

HelperThreadUsage readHelperThreadUsage ([[maybe_unused]] pid_t helper)
{
    HelperThreadUsage usage;

   #if JUCE_LINUX || JUCE_BSD
    if (helper <= 0)
        return usage;

    // The main thread's own line, not the whole process's: threads a plugin left running must
    // not make the one loading look busy.
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/task/%d/stat", (int) helper, (int) helper);
    const auto fields = readStatLine (path);

    // state is field 3 of the line, utime 14 and stime 15.
    if (fields.size() < 13)
        return usage;

    static const auto ticksPerSecond = (juce::int64) ::sysconf (_SC_CLK_TCK);
    const auto milliseconds = [] (const juce::StringArray& line)
    {
        return (line[11].getLargeIntValue() + line[12].getLargeIntValue()) * 1000 / juce::jmax ((juce::int64) 1, ticksPerSecond);
    };

    const auto state = fields[0];
    usage.known = ticksPerSecond > 0;
    usage.process = helper;
    usage.runnable = state == "R";
    usage.stopped = state == "T" || state == "t";
    usage.cpuMs = milliseconds (fields);

    // The whole process's line sums every thread's time.
    std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) helper);
    const auto processLine = readStatLine (path);
    usage.processCpuMs = processLine.size() >= 13 ? milliseconds (processLine) : usage.cpuMs;

    if (! usage.runnable && ! usage.stopped)
    {
        for (const auto& task : juce::File ("/proc/" + juce::String ((int) helper) + "/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (task.getFileName() == juce::String ((int) helper))
                continue;

            const auto line = readStatLine ((task.getFullPathName() + "/stat").toRawUTF8());

            if (! line.isEmpty() && line[0] == "R")
            {
                usage.othersRunnable = true;
                break;
            }
        }
    }
   #endif

    return usage;
}

void LoadTimeLimit::restart (juce::uint32 nowMs)
{
    lastMs = nowMs;
    lastUsage = {};
    usedMs = 0.0;
    clockMs = 0.0;
}

bool LoadTimeLimit::countUntil (juce::uint32 nowMs, const HelperThreadUsage& usage)
{
    // Unsigned arithmetic keeps the difference right when the 32-bit counter wraps mid-load.
    const auto elapsed = (double) (juce::uint32) (nowMs - lastMs);
    const bool sameThread = usage.known && lastUsage.known && usage.process == lastUsage.process;
    const auto grown = [&] (juce::int64 now, juce::int64 before) { return sameThread ? (double) juce::jmax ((juce::int64) 0, now - before) : elapsed; };
    const auto cpu = grown (usage.cpuMs, lastUsage.cpuMs);
    const auto processCpu = grown (usage.processCpuMs, lastUsage.processCpuMs);
    const bool watched = ! watchesGaps || elapsed <= longestWatchedGapMs;

    if (watched)
        clockMs += elapsed;

    if (! watchesGaps)
        usedMs += elapsed;
    else if (! watched)
        usedMs += sameThread ? juce::jmin (elapsed, cpu) : 0.0;
    else if (! sameThread || usage.stopped)
        usedMs += elapsed;
    else if (usage.runnable || usage.othersRunnable)
        usedMs += juce::jmin (elapsed, processCpu);
    else
        usedMs += elapsed;

    lastMs = nowMs;
    lastUsage = usage;
    return usedMs > limitMs || clockMs > clockLimitMs;
}

juce::String LoadTimeLimit::describeEnd() const
{
    if (! wasEndedByTheClock())
        return {};

    return "it was given up after " + juce::String (clockLimitMs / 1000) + " s of the clock, having had only "
         + juce::String (usedMs / 1000.0, 1) + " s of time of its own";
}
