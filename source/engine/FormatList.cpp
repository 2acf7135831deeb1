#include "FormatList.h"

#include "LogText.h"
#include "OwnPlugins.h"

#include <unordered_set>

FormatList::FormatList (ScanLog& logToUse, PluginCache& cacheToUse, CacheWriter& writer, FoundPlugins& foundPlugins,
                        Exclusions& exclusionsToUse, LeftoverTrials& trialsToUse, const ResultHandler& resultHandler,
                        juce::File systemLibrariesFile)
    : log (logToUse), cache (cacheToUse), cacheWriter (writer), found (foundPlugins), exclusions (exclusionsToUse),
      trials (trialsToUse), results (resultHandler), systemLibraries (std::move (systemLibrariesFile))
{
}

FormatList::Pending FormatList::take (juce::AudioPluginFormat& format, const PluginCandidates& listing,
                                      const juce::StringArray& searchPaths)
{
    for (const auto& path : listing.notUtf8)
        log.add (LogText::nameNotUtf8 (path));

    for (const auto& path : listing.lineBreaks)
        log.add (LogText::nameHasLineBreak (path));

    for (const auto& path : listing.notFiles)
        log.add (LogText::notAPluginFile (path));

    DiskChanges::ListedPaths listed;

    if (cache.size() > 0 || ! exclusions.getRecords().empty())
        for (size_t i = 0; i < (size_t) listing.paths.size(); ++i)
            listed.emplace (listing.paths[(int) i], i);

    missing = DiskChanges::findMissingPlugins (cache, format, listed, searchPaths);

    if (! missing.gone.isEmpty())
    {
        const std::unordered_set<juce::String> gone (missing.gone.begin(), missing.gone.end());
        cache.removeIf ([&] (const juce::PluginDescription& d) { return gone.count (d.fileOrIdentifier) > 0; });
        cacheWriter.markChanged();
    }

    forgiven = DiskChanges::findChangedExclusions (exclusions, listing, listed);
    mended = DiskChanges::findMendedExclusions (exclusions, listed, systemLibraries, forgiven);

    juce::StringArray takenBack (forgiven);
    takenBack.addArray (mended.bySystem);
    takenBack.addArray (mended.byFolder);

    if (! takenBack.isEmpty() && ! exclusions.forgive (takenBack))
        log.writeFailed (LogText::excludeListNotWritten());

    changed = DiskChanges::findChangedPlugins (cache, format, listing, exclusions);
    found.setChanged (changed);
    candidates = listing.paths;
    return remaining (format, {});
}

void FormatList::reportChanges (juce::AudioPluginFormat& format, const Pending& pending)
{
    if (pending.excludedCount > 0)
        log.add (LogText::excludedFromFormat (pending.excludedCount, format.getName()));

    if (pending.skippedCount > 0)
        log.add (LogText::skippedKnown (pending.skippedCount, format.getName()));

    for (const auto& path : missing.gone)
        log.add (LogText::goneFromCache (path));

    for (const auto& path : missing.unreachable)
        log.add (LogText::keptUnreachable (path));

    for (const auto& path : forgiven)
        log.add (LogText::changedSinceExcluded (path));

    for (const auto& path : mended.bySystem)
        log.add (LogText::systemChangedSinceExcluded (path));

    for (const auto& path : mended.byFolder)
        log.add (LogText::folderChangedSinceExcluded (path));

    for (const auto& path : changed)
        log.add (LogText::changedSinceScanned (path));

    // The lines of the plugins that left the cache wait for the save that drops them.
    if (! missing.gone.isEmpty())
        cacheWriter.saveAndRelease();
}

FormatList::Pending FormatList::remaining (juce::AudioPluginFormat& format, const juce::String& loadFirst) const
{
    Pending pending;
    pending.entries.ensureStorageAllocated (candidates.size());

    // The loader takes the list from its start; the listing is walked from its end.
    for (int i = candidates.size(); --i >= 0;)
    {
        const auto& entry = candidates[i];

        if (exclusions.isExcluded (entry) || OwnPlugins::hasOwnAudioUnitName (format, entry))
            ++pending.excludedCount;
        else if (cache.containsFile (entry) && ! found.isChanged (entry))
            ++pending.skippedCount;
        else if (! results.isGivenUp (entry))
            pending.entries.add (entry);
    }

    juce::StringArray first (trials.getEntries());
    first.insert (0, loadFirst);

    for (int i = first.size(); --i >= 0;)
        if (first[i].isNotEmpty() && pending.entries.contains (first[i]))
            pending.entries.move (pending.entries.indexOf (first[i]), 0);

    return pending;
}
