#include "ExcludeList.h"

#include "AudioUnitComponents.h"
#include "ComponentBundle.h"
#include "FileReplacer.h"
#include "PathCase.h"
#include "TextFile.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr const char* recordPrefix = "# excluded ";
constexpr const char* causePrefix = "# cause [";
constexpr const char* causeKeyEnd = "]: ";
constexpr const char* trialPrefix = "# trying again first, it was loading when the last scan ended: ";
constexpr const char* audioUnitPrefix = "# audio unit: ";
constexpr const char* versionPrefix = "version ";

// How a record names its reason. These keys are fixed for ever, whatever words the window and the command line show (ExclusionReasons):
// records that every earlier version wrote are read back by them, and a record whose key is not
// here is only a comment.
struct ReasonKey
{
    ExcludeList::Reason reason;
    const char* key;
};

constexpr ReasonKey reasonKeys[] = { { ExcludeList::Reason::crashed, "crashed while loading" },
                                     { ExcludeList::Reason::timedOut, "took longer than 15 s to load" },
                                     { ExcludeList::Reason::failedToLoad, "failed to load" },
                                     { ExcludeList::Reason::leftOver, "was loading when an earlier scan ended" },
                                     { ExcludeList::Reason::crashedLater, "crashed after its load returned" } };

const char* reasonKeyOf (ExcludeList::Reason reason)
{
    for (const auto& reasonKey : reasonKeys)
        if (reasonKey.reason == reason)
            return reasonKey.key;

    jassertfalse; // a reason without a key could not be read back
    return "";
}

bool parseTime (const juce::String& text, juce::Time& time)
{
    time = juce::Time::fromISO8601 (text);
    return time.toMilliseconds() != 0 || text.startsWith ("1970-01-01");
}

// An identifier whose three codes JUCE's format could read.
bool isAudioUnitEntry (const juce::String& entry)
{
    return AudioUnitComponents::isAudioUnit (entry) && ComponentBundle::codesOf (entry).has_value();
}

// The unit a comment of the scanner's names after its prefix, exactly as written: a code may end
// in a space, which trimming would take off. Empty when the line is no such comment.
juce::String audioUnitAfter (const juce::String& rawLine, const char* prefix)
{
    const auto line = rawLine.trimStart();

    if (! line.startsWith (prefix))
        return {};

    const auto identifier = line.substring ((int) strlen (prefix));
    return isAudioUnitEntry (identifier) ? identifier : juce::String();
}
} // namespace

bool ExcludeList::isValidEntry (const juce::String& trimmedLine)
{
    return (trimmedLine.length() >= 3 && trimmedLine.startsWithChar ('/')) || isAudioUnitEntry (trimmedLine);
}

juce::String ExcludeList::expandHomeFolder (const juce::String& trimmedLine)
{
    if (! trimmedLine.startsWith ("~/") || trimmedLine.length() < 3)
        return {};

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (trimmedLine.substring (2)).getFullPathName();
}

juce::String ExcludeList::keyOf (const juce::String& entry)
{
    return AudioUnitComponents::isAudioUnit (entry) ? entry : PathCase::key (entry);
}

bool ExcludeList::same (const juce::String& a, const juce::String& b)
{
    return AudioUnitComponents::isAudioUnit (a) || AudioUnitComponents::isAudioUnit (b) ? a == b : PathCase::same (a, b);
}

juce::String ExcludeList::recordLine (const Entry& entry)
{
    juce::String what;

    if (AudioUnitComponents::isAudioUnit (entry.path))
        what = entry.version.isNotEmpty() ? " (" + juce::String (versionPrefix) + entry.version + ")" : juce::String (" (no version)");
    else
        what = entry.fileExisted ? " (file time " + juce::Time (entry.fileModified).toISO8601 (true) + ")" : juce::String (" (no file)");

    return recordPrefix + entry.excludedAt.toISO8601 (true) + ": " + reasonKeyOf (entry.reason) + what;
}

juce::String ExcludeList::causeLine (const Entry& entry)
{
    // One line, whatever the words hold.
    const auto words = entry.cause.replaceCharacters ("\r\n", "  ");
    return causePrefix + entry.causeKey.removeCharacters ("]\r\n") + causeKeyEnd + words;
}

juce::String ExcludeList::entryLine (const juce::String& entry)
{
    return AudioUnitComponents::isAudioUnit (entry) ? audioUnitPrefix + entry : entry;
}

juce::String ExcludeList::trialLine (const juce::String& entry)
{
    return trialPrefix + entry;
}

ExcludeList::Line ExcludeList::parse (const juce::String& rawLine)
{
    const auto trimmed = rawLine.trim();

    if (trimmed.isEmpty())
        return { Kind::blank, {}, {}, {} };

    if (isValidEntry (trimmed))
        return { Kind::entry, trimmed, {}, {} };

    if (const auto below = expandHomeFolder (trimmed); below.isNotEmpty())
        return { Kind::entry, below, trimmed, {} };

    if (trimmed == unusableLineMark)
        return { Kind::unusableMark, rawLine, {}, {} };

    if (! trimmed.startsWithChar ('#'))
        return { Kind::invalid, rawLine, {}, {} };

    if (const auto unit = audioUnitAfter (rawLine, audioUnitPrefix); unit.isNotEmpty())
        return { Kind::entry, unit, {}, {} };

    if (const auto unit = audioUnitAfter (rawLine, trialPrefix); unit.isNotEmpty())
        return { Kind::trial, unit, {}, {} };

    if (trimmed.startsWith (trialPrefix) && isValidEntry (trimmed.substring ((int) strlen (trialPrefix))))
        return { Kind::trial, trimmed.substring ((int) strlen (trialPrefix)), {}, {} };

    // "# cause [<key>]: <words>"
    if (trimmed.startsWith (causePrefix) && trimmed.contains (causeKeyEnd))
    {
        Entry cause;
        const auto rest = trimmed.substring ((int) strlen (causePrefix));
        cause.causeKey = rest.upToFirstOccurrenceOf (causeKeyEnd, false, false);
        cause.cause = rest.fromFirstOccurrenceOf (causeKeyEnd, false, false);
        return { Kind::cause, rawLine, {}, cause };
    }

    // "# excluded <time>: <reason> (file time <time>)" or "... (no file)"; for an Audio Unit
    // "... (version <version>)" or "... (no version)".
    if (trimmed.startsWith (recordPrefix))
    {
        const auto rest = trimmed.substring ((int) strlen (recordPrefix));
        const auto reasonAndFile = rest.fromFirstOccurrenceOf (": ", false, false);
        const auto reasonText = reasonAndFile.upToLastOccurrenceOf (" (", false, false);
        const auto fileText = reasonAndFile.fromLastOccurrenceOf (" (", false, false);

        Entry record;
        record.hasRecord = true;
        bool known = parseTime (rest.upToFirstOccurrenceOf (": ", false, false), record.excludedAt);
        bool reasonFound = false;

        for (const auto& reasonKey : reasonKeys)
        {
            if (reasonText == reasonKey.key)
            {
                record.reason = reasonKey.reason;
                reasonFound = true;
            }
        }

        juce::Time fileTime;
        bool ofAudioUnit = false;

        if (fileText == "no file)")
            record.fileExisted = false;
        else if (fileText.startsWith ("file time ") && fileText.endsWithChar (')')
                 && parseTime (fileText.substring (10).dropLastCharacters (1), fileTime))
            record.fileExisted = true;
        else if (fileText == "no version)")
            ofAudioUnit = true;
        else if (fileText.startsWith (versionPrefix) && fileText.endsWithChar (')') && fileText.length() > (int) strlen (versionPrefix) + 1)
        {
            ofAudioUnit = true;
            record.version = fileText.substring ((int) strlen (versionPrefix)).dropLastCharacters (1);
        }
        else
            known = false;

        record.fileModified = fileTime.toMilliseconds();

        if (known && reasonFound)
            return { Kind::record, rawLine, {}, record, ofAudioUnit };
    }

    return { Kind::comment, rawLine, {}, {} };
}

ExcludeList ExcludeList::read (const juce::File& file)
{
    ExcludeList list;

    for (const auto& line : readTextFileLines (file))
        list.lines.push_back (parse (line));

    list.attachCauses();
    return list;
}

void ExcludeList::attachCauses()
{
    for (size_t i = 1; i < lines.size(); ++i)
    {
        if (lines[i].kind == Kind::record && lines[i - 1].kind == Kind::cause)
        {
            lines[i].entry.causeKey = lines[i - 1].entry.causeKey;
            lines[i].entry.cause = lines[i - 1].entry.cause;
        }
    }
}

bool ExcludeList::hasRecordAbove (size_t i) const
{
    return lines[i].kind == Kind::entry && i > 0 && lines[i - 1].kind == Kind::record
        && lines[i - 1].ofAudioUnit == AudioUnitComponents::isAudioUnit (lines[i].text);
}

ExcludeList::Entry ExcludeList::entryAt (size_t i) const
{
    Entry entry;

    if (hasRecordAbove (i))
        entry = lines[i - 1].entry;

    entry.path = lines[i].text;
    return entry;
}

std::vector<ExcludeList::Entry> ExcludeList::getEntries() const
{
    std::vector<Entry> entries;

    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Kind::entry)
            entries.push_back (entryAt (i));

    return entries;
}

juce::StringArray ExcludeList::getUnusableLines() const
{
    juce::StringArray unusable;

    for (const auto& line : lines)
        if (line.kind == Kind::invalid)
            unusable.add (line.text.trim());

    return unusable;
}

bool ExcludeList::markUnusableLines()
{
    std::vector<Line> marked;
    bool changed = false;

    for (const auto& line : lines)
    {
        if (line.kind == Kind::invalid)
        {
            // A record the scanner wrote above it was its entry's, which is gone.
            if (! marked.empty() && marked.back().kind == Kind::record)
            {
                marked.pop_back();
                changed = true;

                if (! marked.empty() && marked.back().kind == Kind::cause)
                    marked.pop_back();
            }

            if (marked.empty() || marked.back().kind != Kind::unusableMark)
            {
                marked.push_back ({ Kind::unusableMark, unusableLineMark, {}, {} });
                changed = true;
            }
        }

        marked.push_back (line);
    }

    lines = std::move (marked);
    dropStrayRecords();
    return changed;
}

void ExcludeList::dropStrayRecords()
{
    for (size_t i = lines.size(); i-- > 0;)
        if (lines[i].kind == Kind::record && (i + 1 == lines.size() || ! hasRecordAbove (i + 1)))
            lines.erase (lines.begin() + (std::ptrdiff_t) i);

    for (size_t i = lines.size(); i-- > 0;)
        if ((lines[i].kind == Kind::cause && (i + 1 == lines.size() || lines[i + 1].kind != Kind::record))
            || (lines[i].kind == Kind::unusableMark && (i + 1 == lines.size() || lines[i + 1].kind != Kind::invalid)))
            lines.erase (lines.begin() + (std::ptrdiff_t) i);
}

void ExcludeList::add (const Entry& entry)
{
    lines.erase (std::remove_if (lines.begin(), lines.end(), [&] (const Line& line)
                                 { return line.kind == Kind::trial && same (line.text, entry.path); }),
                 lines.end());
    dropStrayRecords();

    if (entry.cause.isNotEmpty())
        lines.push_back ({ Kind::cause, causeLine (entry), {}, entry });

    lines.push_back ({ Kind::record, recordLine (entry), {}, entry, AudioUnitComponents::isAudioUnit (entry.path) });
    lines.push_back ({ Kind::entry, entry.path, {}, {} });
}

std::vector<ExcludeList::Entry> ExcludeList::removeIf (const std::function<bool (const Entry&)>& shouldRemove)
{
    std::vector<Entry> removed;
    std::vector<Line> kept;

    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].kind == Kind::entry)
        {
            if (const auto entry = entryAt (i); shouldRemove (entry))
            {
                // The record above was kept a line ago, and its cause the line before.
                if (hasRecordAbove (i))
                {
                    kept.pop_back();

                    if (i > 1 && lines[i - 2].kind == Kind::cause)
                        kept.pop_back();
                }

                removed.push_back (entry);
                continue;
            }
        }

        kept.push_back (lines[i]);
    }

    lines = std::move (kept);
    return removed;
}

juce::StringArray ExcludeList::getTrials() const
{
    juce::StringArray trials;

    for (const auto& line : lines)
        if (line.kind == Kind::trial)
            trials.add (line.text);

    return trials;
}

void ExcludeList::setTrials (const juce::StringArray& paths)
{
    lines.erase (std::remove_if (lines.begin(), lines.end(), [] (const Line& line) { return line.kind == Kind::trial; }),
                 lines.end());

    for (const auto& path : paths)
        lines.push_back ({ Kind::trial, path, {}, {} });
}

juce::String ExcludeList::toText() const
{
    // A stream grows as it is written; a string appended to line by line, a file of thousands of
    // lines over and over.
    juce::MemoryOutputStream text;

    for (const auto& line : lines)
        text << (line.kind == Kind::trial ? trialLine (line.text)
                 : line.kind == Kind::entry ? (line.written.isNotEmpty() ? line.written : entryLine (line.text))
                                            : line.text)
             << "\n";

    return text.toUTF8();
}

bool ExcludeList::write (const juce::File& file) const
{
    return FileReplacer::replaceContentsWithText (file, toText(), false, false, "\n");
}
