#include "Exclusions.h"

#include "AudioUnitComponents.h"
#include "HostDataFolder.h"
#include "OwnPlugins.h"
#include "PluginFiles.h"

Exclusions::Loaded Exclusions::load()
{
    entries.clear();
    keys.clear();
    records.clear();

    Loaded loaded;
    const auto file = HostDataFolder::excludeListFile();

    if (! file.existsAsFile())
        return loaded;

    auto list = ExcludeList::read (file);

    if (list.hasInvalidLines())
    {
        list.dropInvalidLines();

        // Claiming a clean file that was not written would hide the problem from the user.
        loaded.cleaned = list.write (file);
        loaded.cleanNotWritten = ! loaded.cleaned;
    }

    for (const auto& entry : list.getEntries())
        note (entry);

    loaded.trials = list.getTrials();
    return loaded;
}

bool Exclusions::isExcluded (const juce::String& identifier) const
{
    return keys.count (ExcludeList::keyOf (identifier)) > 0 || OwnPlugins::isOwnPlugin (identifier);
}

void Exclusions::note (const ExcludeList::Entry& entry)
{
    const auto key = ExcludeList::keyOf (entry.path);
    entries.add (entry.path);
    keys.insert (key);

    // The first record of a path listed twice is the one its rewrites keep.
    if (entry.hasRecord)
        records.emplace (key, entry);
}

Exclusions::Outcome Exclusions::add (const juce::String& identifier, ExcludeList::Reason reason)
{
    if (isExcluded (identifier) || ! ExcludeList::isValidEntry (identifier))
        return Outcome::alreadyThere;

    ExcludeList::Entry entry;
    entry.path = identifier;
    entry.hasRecord = true;
    entry.reason = reason;
    entry.excludedAt = juce::Time::getCurrentTime();

    // What tells a later scan that the plugin changed since: a unit's version, a file's times.
    if (AudioUnitComponents::isAudioUnit (identifier))
    {
        entry.version = AudioUnitComponents::findVersion (identifier);
    }
    else
    {
        const auto times = readPluginFileTimes (identifier);
        entry.fileModified = times.modified;
        entry.fileExisted = times.exists;
    }

    note (entry);

    if (identifier.containsAnyOf ("\r\n"))
        return Outcome::notWritten;

    const auto file = HostDataFolder::excludeListFile();
    file.getParentDirectory().createDirectory();

    // Whatever the file holds now is kept, with the new entry after it.
    auto list = ExcludeList::read (file);
    list.dropInvalidLines();
    list.add (entry);
    return list.write (file) ? Outcome::added : Outcome::notWritten;
}

bool Exclusions::changeReason (const juce::String& identifier, ExcludeList::Reason reason)
{
    if (const auto record = records.find (ExcludeList::keyOf (identifier)); record != records.end())
        record->second.reason = reason;

    const auto file = HostDataFolder::excludeListFile();
    auto list = ExcludeList::read (file);
    list.dropInvalidLines();
    auto removed = list.removeIf ([&] (const ExcludeList::Entry& entry) { return ExcludeList::same (entry.path, identifier); });

    // Not in the file: its exclusion could not be written, which was reported then.
    if (removed.empty())
        return true;

    auto entry = removed.front();
    entry.reason = reason;
    list.add (entry);
    return list.write (file);
}

bool Exclusions::forgive (const juce::StringArray& paths)
{
    std::unordered_set<juce::String> forgiven;

    for (const auto& path : paths)
    {
        const auto key = ExcludeList::keyOf (path);
        forgiven.insert (key);
        records.erase (key);
        keys.erase (key);
    }

    for (int i = entries.size(); --i >= 0;)
        if (forgiven.count (ExcludeList::keyOf (entries[i])) > 0)
            entries.remove (i);

    const auto file = HostDataFolder::excludeListFile();
    auto list = ExcludeList::read (file);
    list.removeIf ([&] (const ExcludeList::Entry& entry) { return forgiven.count (ExcludeList::keyOf (entry.path)) > 0; });
    return list.write (file);
}
