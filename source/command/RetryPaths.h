#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    The plugins given to the command line's --retry, matched with the exclude list's entries. An
    entry matches a plugin when their paths are the same or lead to the same file once symbolic
    links are resolved, so that a plugin excluded through a linked folder is found by its real
    path too, and the other way round. A path is resolved as far as it exists, so that a plugin
    deleted since it was excluded still matches through its folder. Paths compare by PathCase.
    An Audio Unit's identifier is no path: it matches only the same identifier, exactly.

    Threads: any, one at a time; it only reads the file system.
*/
class RetryPaths final
{
public:
    /** Absolute paths and Audio Unit identifiers, as given. */
    explicit RetryPaths (const juce::StringArray& givenPaths);

    /** Whether the entry is one of the given plugins: ExclusionRetry::takeBack's isAsked, which
        it calls once for each entry of the list.
    */
    bool matches (const juce::String& entryPath);

    struct Unmatched
    {
        juce::String path;
        /** The entries left on the list whose file name is the plugin's (for a unit, whose codes
            are its codes): how it may be listed.
        */
        juce::StringArray listedAs;
    };

    /** The given plugins that no entry matched, in their order. */
    std::vector<Unmatched> getUnmatched() const;

private:
    struct Given
    {
        juce::String path, resolved;
        bool matched = false;
    };

    std::vector<Given> given;
    juce::StringArray leftOnTheList;
};
