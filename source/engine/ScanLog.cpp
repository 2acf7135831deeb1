#include "ScanLog.h"

#include "LogText.h"

#include <utility>

ScanLog::ScanLog (CacheWriter& writerToUse)
    : writer (writerToUse)
{
}

void ScanLog::clear()
{
    failedWrites = 0;
    markerFailureLogged = false;
}

void ScanLog::add (const juce::String& line)
{
    writer.log (line);
}

void ScanLog::writeFailed (const juce::String& line)
{
    ++failedWrites;
    add (line);
}

void ScanLog::excludeListLoaded (const Exclusions::Loaded& loaded, int entries)
{
    if (loaded.cleaned)
        add (LogText::cleanedExcludeList());
    else if (loaded.cleanNotWritten)
        writeFailed (LogText::excludeListNotWritten());

    if (entries > 0)
        add (LogText::loadedExcludeList (entries));
}

void ScanLog::markerWritesFailed (int count)
{
    if (count == 0)
        return;

    failedWrites += count;

    if (! std::exchange (markerFailureLogged, true))
        add (LogText::markerNotWritten());
}
