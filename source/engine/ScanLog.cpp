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

void ScanLog::addSaved (const juce::String& line, const juce::String& ifNotSaved)
{
    writer.logSaved (line, ifNotSaved);
}

void ScanLog::writeFailed (const juce::String& line)
{
    ++failedWrites;
    add (line);
}

void ScanLog::excludeListLoaded (const Exclusions::Loaded& loaded, int entries)
{
    // A few by name; a file of thousands such lines would flood the log.
    constexpr int named = 5;

    for (int i = 0; i < juce::jmin (named, loaded.unusableLines.size()); ++i)
        add (LogText::unusableExcludeLine (loaded.unusableLines[i]));

    if (loaded.unusableLines.size() > named)
        add (LogText::moreUnusableExcludeLines (loaded.unusableLines.size() - named));

    if (loaded.markNotWritten)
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
