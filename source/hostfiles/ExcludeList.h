#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/**
    The exclude list file, "Plugin-Exclude-List.txt": the plugins a scan must not load, one
    absolute path a line; a line a user wrote starting "~/" names a path below the home folder.
    Lines that begin with "#" are comments to every reader, and empty lines count for nothing;
    anything else names no plugin this scanner can use. Such a line stays in the file as the user
    wrote it, marked by a comment above it that says so (markUnusableLines).

    An Audio Unit has no path: the host's readers, which take one absolute path a line and skip
    comments, would take its identifier for an invalid line. So a unit is written as a comment
    that only this scanner reads as an entry, below its record:

        # excluded 2027-01-03T06:20:00.000+00:00: crashed while loading (version 1.2.3)
        # audio unit: AudioUnit:Effects/aufx,Dly1,Acme

    Its record names the unit's version then, or "(no version)" when it could not be found. A
    bare identifier on a line of its own (written by hand) is an entry too, and is written as such
    a comment when the file is next rewritten.

    The scanner writes a comment above each entry it adds, its record: why and when the plugin was
    excluded, and the plugin's modification time then, so that a later scan can tell whether the
    file has changed since and try the plugin again:

        # excluded 2026-12-17T21:15:03.120+01:00: crashed while loading (file time 2026-11-02T09:00:00.000+01:00)
        /home/me/.vst/Broken.so

    Where the scanner could tell why, a line above the record names the cause, by a key of its
    own (see LoadFailure) and in words; readers that know only records pass it over as a comment:

        # cause [missing library]: needs libfoo.so.1, which is not installed
        # excluded 2026-12-17T21:15:03.120+01:00: failed to load (file time 2026-11-02T09:00:00.000+01:00)
        /home/me/.vst/Broken.so

    An entry without a record (added by hand, or by an older version) is excluded until the user
    takes it out. The scanner also keeps a comment naming a plugin it is trying again because that
    plugin was loading when the last scan ended (see PluginScanner), so that the next scan can
    tell a second such end from a first.

    Every rewrite is built from the file as it is then and keeps all that the user wrote (entries,
    comments, empty lines) as it stands; only the lines an edit is about change, and a record
    whose entry is gone goes with it.

    Threads: a plain value with no shared state; use each object on one thread.
*/
class ExcludeList final
{
public:
    enum class Reason
    {
        crashed,
        timedOut,
        failedToLoad,
        leftOver,  // was loading when an earlier scan ended
        crashedLater // a thread it left running crashed after its load returned
    };

    struct Entry
    {
        /** The entry's path as the file holds it, trimmed, or an Audio Unit's identifier. */
        juce::String path;
        /** False for an entry without a record: its reason and times are unknown. */
        bool hasRecord = false;
        Reason reason = Reason::failedToLoad;
        /** When it was excluded. */
        juce::Time excludedAt;
        /** The plugin's modification time in milliseconds when it was excluded, as
            PluginFileTimes::modified; 0 when there was no such file.
        */
        juce::int64 fileModified = 0;
        bool fileExisted = false;
        /** An Audio Unit's version when it was excluded (see AudioUnitComponents::findVersion);
            empty when it could not be found.
        */
        juce::String version;
        /** Why it failed, when the scanner could tell: the cause's key (LoadFailure::keyOf) and
            words; both empty otherwise.
        */
        juce::String causeKey;
        juce::String cause;
    };

    /** Reads the file; a missing or unreadable file is an empty list. */
    static ExcludeList read (const juce::File& file);

    /** The valid entries, in file order. */
    std::vector<Entry> getEntries() const;

    /** Lines that are neither entries, comments nor empty, trimmed, in file order. */
    juce::StringArray getUnusableLines() const;

    /** Puts the comment that says so above each unusable line that has none yet, and drops a
        scanner's record above one (its entry is gone); true when that changed the text.
    */
    bool markUnusableLines();

    /** Appends an entry with its record. A trial of the same path ends. */
    void add (const Entry& entry);

    /** Removes the entries for which `shouldRemove` holds, with their records; returns them. */
    std::vector<Entry> removeIf (const std::function<bool (const Entry&)>& shouldRemove);

    /** The plugins being tried again because they were loading when the last scan ended. */
    juce::StringArray getTrials() const;

    /** Replaces the trial comments with one for each of these paths, at the end of the file. */
    void setTrials (const juce::StringArray& paths);

    /** The file's text: UTF-8, each line ended by LF. */
    juce::String toText() const;

    /** Replaces the file with toText() (FileReplacer: the old file stays whole when that fails, and
        a link stays a link); false when it failed.
    */
    bool write (const juce::File& file) const;

    /** An exclude-list entry is an absolute path of a plugin file or bundle, or an Audio Unit's
        identifier: "AudioUnit:", then its three codes after the last "/" or ":", as JUCE's format
        reads them.
    */
    static bool isValidEntry (const juce::String& trimmedLine);

    /** A line a user wrote as "~/" and a path: that path below the home folder; empty otherwise. */
    static juce::String expandHomeFolder (const juce::String& trimmedLine);

    /** The comment the scanner puts above a line it cannot use. */
    static constexpr const char* unusableLineMark = "# the scanner cannot use the next line: a plugin is named by its absolute path, "
                                                    "or by ~/ and its path below the home folder";

    /** An entry as a key: two entries have equal keys exactly when they name the same plugin.
        Paths compare by PathCase; Audio Unit identifiers exactly, since their codes are
        case-sensitive.
    */
    static juce::String keyOf (const juce::String& entry);
    static bool same (const juce::String& a, const juce::String& b);

private:
    enum class Kind { blank, comment, unusableMark, cause, record, trial, entry, invalid };

    struct Line
    {
        Kind kind = Kind::blank;
        /** The line as written, or for an entry or a trial the path or identifier it names. */
        juce::String text;
        /** For an entry the user wrote in another form than its path ("~/"), that form. */
        juce::String written;
        /** For a record, what it says (with the cause above it); for a cause, its key and words. */
        Entry entry;
        /** For a record, whether it names a version rather than a file time: an Audio Unit's. */
        bool ofAudioUnit = false;
    };

    static Line parse (const juce::String& rawLine);
    static juce::String recordLine (const Entry& entry);
    static juce::String causeLine (const Entry& entry);
    static juce::String entryLine (const juce::String& entry);
    static juce::String trialLine (const juce::String& entry);

    /** Whether lines[i] is an entry, and lines[i - 1] its record: a file's record above a path,
        a version's above a unit.
    */
    bool hasRecordAbove (size_t i) const;
    /** The entry lines[i] names, with its record when it has one. */
    Entry entryAt (size_t i) const;

    /** Drops record lines that are not directly above an entry of their kind, cause lines that
        are not directly above a record, and marks of unusable lines above none.
    */
    void dropStrayRecords();
    /** Gives each record the cause written above it. */
    void attachCauses();

    std::vector<Line> lines;
};
