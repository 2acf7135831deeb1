#pragma once

#include "PluginCache.h"

#include <functional>
#include <vector>

/**
    Writes the plugin cache to the host data folder, spaced out, and holds back the log lines that
    must not be seen before the plugins they name are on disk.

    The cache is rewritten whole, so a save costs in proportion to the plugins known. A save after
    each plugin found would make a first scan of N plugins write N times and spend time in
    N-squared; instead a plugin found within a short pause after the last save waits for the next
    one, the pause being 39 times as long as that save took, so that saving takes at most a
    fortieth of the scan's time. Until the save, every line logged after the change (the plugin's
    "Scanned: " line first) is held back, so that a plugin named in a line is always in the cache
    on disk, and the lines keep their order.

    Threads: message thread.
*/
class CacheWriter final
{
public:
    /** What the saves cost, for measuring. */
    struct SaveTotals
    {
        int saves = 0;
        juce::int64 bytes = 0;
        double ms = 0.0;
    };

    /** Writes `cache`, which must outlive this, spacing the saves by `pauseInSaves` times the
        last save's duration.
    */
    explicit CacheWriter (const PluginCache& cache, double pauseInSaves = 39.0);

    /** A line passed on, now or once the save it waited for is done. */
    std::function<void (const juce::String&)> onLine;
    /** A save failed: the file on disk is the one before. Called before the held lines go on. */
    std::function<void()> onSaveFailed;

    /** Passes a line on, or holds it while a change waits for its save. */
    void log (const juce::String& line);

    /** As log, for a line that says a plugin is in the cache: `ifNotSaved` goes on in its place
        when the save that was to keep the plugin failed.
    */
    void logSaved (const juce::String& line, const juce::String& ifNotSaved);

    /** False from a failed save until a save works: the file on disk lacks changes since. */
    bool isOnDisk() const { return ! lastSaveFailed; }

    /** The cache changed: the next save writes it, and lines wait for that save. */
    void markChanged() { saveWaiting = true; }
    bool isSaveWaiting() const { return saveWaiting; }

    /** Saves when a change waits and the pause after the last save is over. */
    void saveIfDue();

    /** Saves now, then passes on the lines held back until this save. */
    void saveAndRelease();

    /** Saves now; lines held stay held. True when the file was written. */
    bool save();

    SaveTotals getTotals() const { return totals; }

private:
    const PluginCache& cache;
    const double pauseInSaves;
    bool saveWaiting = false, lastSaveFailed = false;

    struct HeldLine
    {
        juce::String line, ifNotSaved;
    };

    std::vector<HeldLine> heldLines;
    /** The last save's duration and end, on the high-resolution clock. */
    double lastSaveMs = 0.0, lastSaveEndMs = 0.0;
    SaveTotals totals;
};
