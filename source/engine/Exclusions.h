#pragma once

#include "ExcludeList.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

/**
    The plugins this scan must not load: the exclude list as the scan started, with what the scan
    added and took back, and the host maker's own plugins (see OwnPlugins). Every change is written
    to the exclude list of the host data folder at once, built from the file as it is then (see
    ExcludeList), so that what the user wrote there meanwhile stays.

    Entries are compared as ExcludeList::same does: paths by the file system's case rule
    (PathCase), Audio Unit identifiers exactly. Each entry the scanner added has a record: why and
    when, and the plugin's file time then, or an Audio Unit's version.

    Threads: message thread.
*/
class Exclusions final
{
public:
    struct Loaded
    {
        /** The file held invalid lines, which were dropped from it... */
        bool cleaned = false;
        /** ...or would have been, but the file could not be written. */
        bool cleanNotWritten = false;
        /** The plugins the file says were being tried again (see LeftoverTrials). */
        juce::StringArray trials;
    };

    /** Forgets everything and reads the exclude list afresh. */
    Loaded load();

    /** On the list, or one of the host maker's own plugins. */
    bool isExcluded (const juce::String& identifier) const;

    enum class Outcome
    {
        alreadyThere, // excluded already, or neither an absolute path nor an Audio Unit: passed over
        added,
        notWritten // excluded for this scan, but the file could not take it
    };

    /** Adds the identifier, with its record. One holding a line break stays excluded for this
        scan only: in the file it would become several entries, and could name another plugin.
    */
    Outcome add (const juce::String& identifier, ExcludeList::Reason reason);

    /** Gives an entry added in this scan another reason, in memory and in the file; false when
        the file could not be written. An entry the file does not hold is left alone.
    */
    bool changeReason (const juce::String& identifier, ExcludeList::Reason reason);

    /** Takes these entries off the list, in memory and in the file; false when the file could not
        be written.
    */
    bool forgive (const juce::StringArray& paths);

    /** The entries that have a record, by their ExcludeList::keyOf. */
    const std::unordered_map<juce::String, ExcludeList::Entry>& getRecords() const { return records; }

    /** The entries, in the file's order, then as they were added. */
    const juce::StringArray& getEntries() const { return entries; }

private:
    void note (const ExcludeList::Entry& entry);

    juce::StringArray entries;
    /** The entries as ExcludeList::keyOf keys. */
    std::unordered_set<juce::String> keys;
    std::unordered_map<juce::String, ExcludeList::Entry> records;
};
