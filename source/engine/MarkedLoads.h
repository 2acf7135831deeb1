#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

class PluginLoad;

/**
    The loads the loading marker names, in the order they began, and the marker's rewrites (see
    LoadingMarker). A load is named before its plugin's code runs, and taken off once it has
    returned. Failed rewrites are counted, for the scan's log.

    Threads: message thread.
*/
class MarkedLoads final
{
public:
    explicit MarkedLoads (juce::File markerFile);

    /** Names the load last, and rewrites the file at once: on disk before the plugin's code runs. */
    void add (std::shared_ptr<const PluginLoad> load);

    /** Takes the load off the list; true when it was on it. The file is not written, so that
        loads that returned together cost one rewrite.
    */
    bool remove (const PluginLoad& load);

    /** Rewrites the file with the loads named now. */
    void write();

    /** The loads named, in the order they began. */
    const std::vector<std::shared_ptr<const PluginLoad>>& getLoads() const { return loads; }

    /** How many rewrites failed since the last call. */
    int takeFailedWrites() { return std::exchange (failedWrites, 0); }

private:
    const juce::File file;
    std::vector<std::shared_ptr<const PluginLoad>> loads;
    int failedWrites = 0;
};
