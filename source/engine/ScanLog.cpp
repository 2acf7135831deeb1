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

void ScanLog::markerWritesFailed (int count)
{
    if (count == 0)
        return;

    failedWrites += count;

    if (! std::exchange (markerFailureLogged, true))
        add (LogText::markerNotWritten());
}
