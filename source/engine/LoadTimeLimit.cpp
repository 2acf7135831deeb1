#include "LoadTimeLimit.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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

    // The file reports a size of 0, so it is read as it is, not through juce::File.
    char line[1024];
    const int descriptor = ::open (path, O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return usage;

    const auto length = ::read (descriptor, line, sizeof (line) - 1);
    ::close (descriptor);

    if (length <= 0)
        return usage;

    const auto text = juce::String::fromUTF8 (line, (int) length);

    // The command name may hold spaces and parentheses: the fields start after its last ')'.
    const auto fields = juce::StringArray::fromTokens (text.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

    // state is field 3 of the line, utime 14 and stime 15.
    if (fields.size() < 13)
        return usage;

    static const auto ticksPerSecond = (juce::int64) ::sysconf (_SC_CLK_TCK);
    const auto state = fields[0];
    usage.known = ticksPerSecond > 0;
    usage.process = helper;
    usage.runnable = state == "R";
    usage.stopped = state == "T" || state == "t";
    usage.cpuMs = (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) * 1000 / juce::jmax ((juce::int64) 1, ticksPerSecond);
   #endif

    return usage;
}

void LoadTimeLimit::restart (juce::uint32 nowMs)
{
    lastMs = nowMs;
    lastUsage = {};
    usedMs = 0.0;
}

bool LoadTimeLimit::countUntil (juce::uint32 nowMs, const HelperThreadUsage& usage)
{
    // Unsigned arithmetic keeps the difference right when the 32-bit counter wraps mid-load.
    const auto elapsed = (double) (juce::uint32) (nowMs - lastMs);
    const bool sameThread = usage.known && lastUsage.known && usage.process == lastUsage.process;
    const auto cpu = sameThread ? (double) juce::jmax ((juce::int64) 0, usage.cpuMs - lastUsage.cpuMs) : elapsed;

    if (! watchesGaps)
        usedMs += elapsed;
    else if (elapsed > longestWatchedGapMs)
        usedMs += sameThread ? juce::jmin (elapsed, cpu) : 0.0;
    else if (! sameThread)
        usedMs += elapsed;
    else if (usage.runnable)
        usedMs += juce::jmin (elapsed, cpu);
    else if (! usage.stopped)
        usedMs += elapsed;

    lastMs = nowMs;
    lastUsage = usage;
    return usedMs > limitMs;
}
