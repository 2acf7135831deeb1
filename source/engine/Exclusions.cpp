#include "Exclusions.h"

#include "HostDataFolder.h"
#include "OwnPlugins.h"
#include "PathCase.h"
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
    return keys.count (PathCase::key (identifier)) > 0 || OwnPlugins::isOwnPlugin (identifier);
}

void Exclusions::note (const ExcludeList::Entry& entry)
{
    const auto key = PathCase::key (entry.path);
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

    const auto times = readPluginFileTimes (identifier);
    const ExcludeList::Entry entry { identifier, true, reason, juce::Time::getCurrentTime(), times.modified, times.exists };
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
    if (const auto record = records.find (PathCase::key (identifier)); record != records.end())
        record->second.reason = reason;

    const auto file = HostDataFolder::excludeListFile();
    auto list = ExcludeList::read (file);
    list.dropInvalidLines();
    auto removed = list.removeIf ([&] (const ExcludeList::Entry& entry) { return PathCase::same (entry.path, identifier); });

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
        const auto key = PathCase::key (path);
        forgiven.insert (key);
        records.erase (key);
        keys.erase (key);
        entries.removeString (path, PathCase::ignoresCase());
    }

    const auto file = HostDataFolder::excludeListFile();
    auto list = ExcludeList::read (file);
    list.removeIf ([&] (const ExcludeList::Entry& entry) { return forgiven.count (PathCase::key (entry.path)) > 0; });
    return list.write (file);
}
