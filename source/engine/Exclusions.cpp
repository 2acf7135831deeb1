#include "Exclusions.h"

#include "AudioUnitComponents.h"
#include "ExclusionDetails.h"
#include "HostDataFolder.h"
#include "OwnPlugins.h"
#include "PluginFiles.h"

#include <algorithm>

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
    loaded.unusableLines = list.getUnusableLines();

    if (list.markUnusableLines())
        loaded.markNotWritten = ! list.write (file);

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

Exclusions::Outcome Exclusions::add (const juce::String& identifier, ExcludeList::Reason reason, const LoadFailure& failure)
{
    if (isExcluded (identifier) || ! ExcludeList::isValidEntry (identifier))
        return Outcome::alreadyThere;

    ExcludeList::Entry entry;
    entry.path = identifier;
    entry.hasRecord = true;
    entry.reason = reason;
    entry.excludedAt = juce::Time::getCurrentTime();

    if (failure.summary.isNotEmpty())
    {
        entry.causeKey = LoadFailure::keyOf (failure.cause);
        entry.cause = failure.summary;
    }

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
    list.markUnusableLines();
    list.add (entry);

    if (! list.write (file))
        return Outcome::notWritten;

    return keepDetails (entry, failure, list) ? Outcome::added : Outcome::addedWithoutDetails;
}

bool Exclusions::keepDetails (const ExcludeList::Entry& entry, const LoadFailure& failure, const ExcludeList& list) const
{
    const auto file = HostDataFolder::exclusionDetailsFile();
    const bool toKeep = failure.details.isNotEmpty() || failure.output.isNotEmpty();

    if (! toKeep && ! file.exists())
        return true;

    // An exclusion's earlier details go too, when its new reason has none.
    const auto listed = list.getEntries();
    auto details = ExclusionDetails::read (file);
    details.keepOnly ([&] (const juce::String& plugin)
                      {
                          return ! ExcludeList::same (plugin, entry.path)
                              && std::any_of (listed.begin(), listed.end(), [&] (const ExcludeList::Entry& e) { return ExcludeList::same (e.path, plugin); });
                      });

    if (toKeep)
        details.set ({ entry.path, entry.excludedAt, failure.details, failure.output });

    return details.write (file);
}

bool Exclusions::changeReason (const juce::String& identifier, ExcludeList::Reason reason, const LoadFailure& failure)
{
    const auto applyTo = [&] (ExcludeList::Entry& entry)
    {
        entry.reason = reason;
        entry.causeKey = failure.summary.isNotEmpty() ? LoadFailure::keyOf (failure.cause) : juce::String();
        entry.cause = failure.summary;
    };

    if (const auto record = records.find (ExcludeList::keyOf (identifier)); record != records.end())
        applyTo (record->second);

    const auto file = HostDataFolder::excludeListFile();
    auto list = ExcludeList::read (file);
    list.markUnusableLines();
    auto removed = list.removeIf ([&] (const ExcludeList::Entry& entry) { return ExcludeList::same (entry.path, identifier); });

    // Not in the file: its exclusion could not be written, which was reported then.
    if (removed.empty())
        return true;

    auto entry = removed.front();
    applyTo (entry);
    list.add (entry);
    return list.write (file) && keepDetails (entry, failure, list);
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
