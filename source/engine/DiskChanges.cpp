#include "DiskChanges.h"

#include "AudioUnitComponents.h"
#include "LoadFailure.h"
#include "PluginBinary.h"
#include "PluginFiles.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

DiskChanges::MissingPlugins DiskChanges::findMissingPlugins (const PluginCache& cache, juce::AudioPluginFormat& format,
                                                             const ListedPaths& listed, const juce::StringArray& searchPaths)
{
    juce::Array<juce::File> presentSearchPaths;

    for (const auto& path : searchPaths)
        if (juce::File (path).isDirectory())
            presentSearchPaths.add (juce::File (path));

    std::unordered_set<juce::String> seen;
    MissingPlugins missing;

    for (const auto& description : cache.getDescriptions())
    {
        const auto& file = description.fileOrIdentifier;

        if (description.pluginFormatName != format.getName() || listed.count (file) > 0 || ! seen.insert (file).second)
            continue;

        if (! file.startsWithChar ('/'))
        {
            if (! format.doesPluginStillExist (description))
                missing.gone.add (file);

            continue;
        }

        const juce::File plugin (file);

        if (std::none_of (presentSearchPaths.begin(), presentSearchPaths.end(),
                          [&] (const juce::File& folder) { return plugin.isAChildOf (folder); }))
            continue;

        // Only what is known to be missing is gone; what cannot be reached may well be there.
        const auto presence = findPluginPresence (file);

        if (presence == PluginPresence::missing)
            missing.gone.add (file);
        else if (presence == PluginPresence::unreachable)
            missing.unreachable.add (file);
    }

    return missing;
}

juce::StringArray DiskChanges::findChangedExclusions (const Exclusions& exclusions, const PluginCandidates& candidates,
                                                      const ListedPaths& listed)
{
    std::vector<std::pair<size_t, juce::String>> changed;

    // A record names its plugin as the listing did when the scanner excluded it.
    for (const auto& [key, record] : exclusions.getRecords())
    {
        const auto found = listed.find (record.path);

        if (found == listed.end())
            continue;

        const auto i = found->second;

        if (AudioUnitComponents::isAudioUnit (record.path))
        {
            // A unit whose version was not known then, or cannot be found now, cannot tell.
            const auto installed = AudioUnitComponents::findVersion (record.path);

            if (record.version.isNotEmpty() && installed.isNotEmpty() && installed != record.version)
                changed.emplace_back (i, record.path);

            continue;
        }

        const auto times = i < candidates.times.size() ? candidates.times[i] : readPluginFileTimes (record.path);

        if (times.changedSince (record.fileModified, record.excludedAt.toMilliseconds()))
            changed.emplace_back (i, record.path);
    }

    std::sort (changed.begin(), changed.end());
    juce::StringArray inListingOrder;

    for (const auto& entry : changed)
        inListingOrder.add (entry.second);

    return inListingOrder;
}

DiskChanges::MendedExclusions DiskChanges::findMendedExclusions (const Exclusions& exclusions, const ListedPaths& listed,
                                                                const juce::File& systemLibraries, const juce::StringArray& changed)
{
    std::vector<std::pair<size_t, juce::String>> bySystem, byFolder;
    // To the millisecond, as the exclusion's time is: juce::File reads whole seconds here.
    const auto now = juce::Time::currentTimeMillis();
    const auto changedSince = [now] (const juce::File& file, juce::Time excludedAt)
    {
        FileStatus status;

        if (! readFileStatus (file.getFullPathName().toStdString(), status))
            return false;

        const auto modified = (juce::int64) status.modified.tv_sec * 1000 + status.modified.tv_nsec / 1000000;
        return modified > excludedAt.toMilliseconds() && modified <= now;
    };

    for (const auto& [key, record] : exclusions.getRecords())
    {
        const auto found = listed.find (record.path);

        if (found == listed.end() || changed.contains (record.path)
            || ! LoadFailure::mayBeMendedOutsideThePlugin (LoadFailure::causeOfKey (record.causeKey)))
            continue;

        if (changedSince (systemLibraries, record.excludedAt))
            bySystem.emplace_back (found->second, record.path);
        else if (changedSince (PluginBinary::ofPlugin (juce::File (record.path)).getParentDirectory(), record.excludedAt))
            byFolder.emplace_back (found->second, record.path);
    }

    const auto inListingOrder = [] (std::vector<std::pair<size_t, juce::String>>& entries)
    {
        std::sort (entries.begin(), entries.end());
        juce::StringArray paths;

        for (const auto& entry : entries)
            paths.add (entry.second);

        return paths;
    };

    return { inListingOrder (bySystem), inListingOrder (byFolder) };
}

juce::StringArray DiskChanges::findChangedPlugins (const PluginCache& cache, juce::AudioPluginFormat& format,
                                                   const PluginCandidates& candidates, const Exclusions& exclusions)
{
    juce::StringArray changed;
    std::unordered_set<juce::String> seen;

    for (int i = 0; i < candidates.paths.size(); ++i)
    {
        const auto& path = candidates.paths[i];
        const auto* description = cache.findFirst (path);

        if (description == nullptr)
            continue;

        // The formats' own rule compares the modification time alone, which an update that keeps
        // the packaged file's time or writes inside a bundle passes by; Audio Units, which are not
        // listed as files, have nothing else.
        const bool hasTimes = (size_t) i < candidates.times.size();
        const bool isChanged = hasTimes ? candidates.times[(size_t) i].changedSince (description->lastFileModTime.toMilliseconds(),
                                                                                   description->lastInfoUpdateTime.toMilliseconds())
                                        : format.pluginNeedsRescanning (*description);

        if (isChanged && ! exclusions.isExcluded (path) && seen.insert (path).second)
            changed.add (path);
    }

    return changed;
}
