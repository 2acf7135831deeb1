#pragma once

#include "ExcludeList.h"
#include "LoadFailure.h"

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
    when, and the plugin's file time then, or an Audio Unit's version; and where it could tell,
    the failure's cause above it, and what the system said and the plugin printed in the
    exclusion details beside the list (ExclusionDetails).

    Threads: message thread.
*/
class Exclusions final
{
public:
    struct Loaded
    {
        /** The lines of the file that name no plugin it can use, as the user wrote them: kept, and
            marked so in the file...
        */
        juce::StringArray unusableLines;
        /** ...but for the mark of a new one, which could not be written. */
        bool markNotWritten = false;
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
        addedWithoutDetails, // on the list, but the exclusion details file could not take its details
        notWritten // excluded for this scan, but the file could not take it
    };

    /** Adds the identifier, with its record and the cause of its failure. One holding a line
        break stays excluded for this scan only: in the file it would become several entries, and
        could name another plugin.
    */
    Outcome add (const juce::String& identifier, ExcludeList::Reason reason, const LoadFailure& failure = {});

    /** Gives an entry added in this scan another reason and cause, in memory and in the files;
        false when a file could not be written. An entry the file does not hold is left alone.
    */
    bool changeReason (const juce::String& identifier, ExcludeList::Reason reason, const LoadFailure& failure);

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
    /** Keeps what the system said and the plugin printed as it was excluded; false when the file
        could not be written. Nothing to keep writes nothing.
    */
    bool keepDetails (const ExcludeList::Entry& entry, const LoadFailure& failure, const ExcludeList& list) const;

    juce::StringArray entries;
    /** The entries as ExcludeList::keyOf keys. */
    std::unordered_set<juce::String> keys;
    std::unordered_map<juce::String, ExcludeList::Entry> records;
};
