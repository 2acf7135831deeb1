#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    The plugins that were loading when the last scan ended, as the loading marker names them.

    With the helper, no plugin can end this program, so such a plugin was most likely cut short
    from outside (the scan was killed, the user logged out, the power went): it is loaded again,
    first in its format, and the exclude list notes it as being tried again. Only a plugin that was
    loading when two scans in a row ended is excluded: whatever ends the program, it must not do
    so at every scan. Without the helper the plugin may well have ended the program itself, and is
    excluded at once.

    Threads: message thread.
*/
class LeftoverTrials final
{
public:
    enum class Verdict
    {
        tryFirst,
        excludeLoadedInThisProcess,
        excludeSecondEnd
    };

    struct Leftover
    {
        juce::String identifier;
        Verdict verdict;
    };

    /** Starts a scan with what the exclude list said was being tried again; no trial runs yet. */
    void start (const juce::StringArray& trialsInFile);

    /** What each plugin the marker names, in its order, comes to; those to try first are
        remembered until they have loaded.
    */
    std::vector<Leftover> judge (const juce::StringArray& markerEntries, bool loadsInHelper);

    /** Makes the exclude list's trial comments name the plugins still to try, writing only when
        they differ; false when the file could not be written.
    */
    bool record();

    /** The plugin has been loaded, whatever came of it: its trial ends, and the file says so.
        False when the file could not be written.
    */
    bool end (const juce::String& identifier);

    /** The plugins to load first in their format, in the marker's order. */
    const juce::StringArray& getEntries() const { return entries; }

private:
    juce::StringArray entries;
    /** What the exclude list's trial comments say. */
    juce::StringArray previous;
};
