#pragma once

#include "CacheWriter.h"
#include "Exclusions.h"

/**
    The scan's log, as its lines reach the scanner's onLog: through the cache writer, which holds
    back every line while plugins named in one wait for their save. Counts the writes to the host
    data folder that failed, each of which is logged, but for the loading marker's: its rewrites
    come at every load's start and return, so the first failure of a scan is logged, once.

    Threads: message thread.
*/
class ScanLog final
{
public:
    explicit ScanLog (CacheWriter& writer);

    /** Starts a scan: no write has failed. */
    void clear();

    void add (const juce::String& line);

    /** Adds a line saying a plugin is in the cache, or `ifNotSaved` when its save failed. */
    void addSaved (const juce::String& line, const juce::String& ifNotSaved);

    /** Logs a write to the host data folder that failed, and counts it. */
    void writeFailed (const juce::String& line);

    /** Says what the exclude list held as the scan started: its cleaning, and its count of entries. */
    void excludeListLoaded (const Exclusions::Loaded& loaded, int entries);

    /** Counts the loading marker's rewrites that failed; the first of a scan is logged. */
    void markerWritesFailed (int count);

    int getFailedWriteCount() const { return failedWrites; }

private:
    CacheWriter& writer;
    int failedWrites = 0;
    bool markerFailureLogged = false;
};
