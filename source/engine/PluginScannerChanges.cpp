// What changed on disk between two scans: the plugin a killed scan was loading, plugins whose files
// changed or went, and exclusions whose plugins changed. Each is found as a format's listing comes
// in, from the times the listing read, so that a rescan with nothing changed costs no more
// questions to the file system than the listing asks anyway.

#include "LoadingMarker.h"
#include "PathCase.h"
#include "PluginFiles.h"
#include "PluginScanner.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

void PluginScanner::handleLeftoverMarker()
{
    const auto marker = HostDataFolder::loadingMarkerFile();

    if (! marker.existsAsFile())
    {
        recordTrial();
        return;
    }

    // Each plugin still loading when the last scan ended, in the order their loads began.
    for (const auto& leftOver : LoadingMarker::read (marker))
    {
        if (! loader->usesHelper())
        {
            // Loaded in this process, the plugin may well have ended the program itself.
            log ("Detected crashed plugin from previous session: " + leftOver);
            addToExcludeList (juce::StringArray (leftOver), ExcludeList::Reason::leftOver);
        }
        else if (previousTrials.contains (leftOver))
        {
            // Twice in a row: whatever ends the program, it must not do so at every scan.
            log ("Was loading when the last two scans ended, excluding: " + leftOver);
            addToExcludeList (juce::StringArray (leftOver), ExcludeList::Reason::leftOver);
        }
        else
        {
            // The helper loaded it, so the plugin did not end the program: it was killed, the
            // user logged out, the power went. Its load is tried again, first, in the helper.
            log ("Was loading when the last scan ended, scanning it first: " + leftOver);
            trialEntries.addIfNotAlreadyThere (leftOver);
        }
    }

    recordTrial();
    marker.deleteFile();
}

void PluginScanner::recordTrial()
{
    juce::StringArray wanted;

    for (const auto& entry : trialEntries)
        if (ExcludeList::isValidEntry (entry) && ! entry.containsAnyOf ("\r\n"))
            wanted.add (entry);

    const auto file = HostDataFolder::excludeListFile();

    // Nothing is written while the file already says what it should.
    if (wanted.isEmpty() && (previousTrials.isEmpty() || ! file.existsAsFile()))
        return;

    auto list = ExcludeList::read (file);

    if (list.getTrials() == wanted)
    {
        previousTrials = wanted;
        return;
    }

    list.setTrials (wanted);
    file.getParentDirectory().createDirectory();

    if (list.write (file))
        previousTrials = wanted;
    else
        reportWriteFailure ("ERROR: Failed to write to exclude list file");
}

void PluginScanner::endTrial (const juce::String& identifier)
{
    if (! trialEntries.contains (identifier))
        return;

    trialEntries.removeString (identifier);
    recordTrial();
}

PluginScanner::MissingPlugins PluginScanner::removeGonePlugins (juce::AudioPluginFormat& format, const ListedPaths& listed)
{
    // Only a search path that is there can tell that a plugin below it is gone: a folder on a
    // drive that is not mounted removes nothing.
    juce::Array<juce::File> presentSearchPaths;

    for (const auto& path : scanPaths)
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

    if (! missing.gone.isEmpty())
    {
        const std::unordered_set<juce::String> gone (missing.gone.begin(), missing.gone.end());
        cache.removeIf ([&] (const juce::PluginDescription& d) { return gone.count (d.fileOrIdentifier) > 0; });
        cacheNeedsSave = true;
    }

    return missing;
}

juce::StringArray PluginScanner::forgiveChangedExclusions (const PluginCandidates& candidates, const ListedPaths& listed)
{
    std::vector<std::pair<size_t, juce::String>> changed;

    // A record names its plugin as the listing did when the scanner excluded it.
    for (const auto& [key, record] : exclusionRecords)
    {
        const auto found = listed.find (record.path);

        if (found == listed.end())
            continue;

        const auto i = found->second;
        const auto times = i < candidates.times.size() ? candidates.times[i] : readPluginFileTimes (record.path);

        if (times.changedSince (record.fileModified, record.excludedAt.toMilliseconds()))
            changed.emplace_back (i, record.path);
    }

    // In listing order, as the lines that name them.
    std::sort (changed.begin(), changed.end());
    juce::StringArray forgiven;

    for (const auto& entry : changed)
        forgiven.add (entry.second);

    if (forgiven.isEmpty())
        return forgiven;

    std::unordered_set<juce::String> keys;

    for (const auto& path : forgiven)
    {
        keys.insert (PathCase::key (path));
        exclusionRecords.erase (PathCase::key (path));
        excludedKeys.erase (PathCase::key (path));
        excludeList.removeString (path, PathCase::ignoresCase());
    }

    const auto file = HostDataFolder::excludeListFile();
    auto list = ExcludeList::read (file);
    list.removeIf ([&] (const ExcludeList::Entry& entry) { return keys.count (PathCase::key (entry.path)) > 0; });

    if (! list.write (file))
        reportWriteFailure ("ERROR: Failed to write to exclude list file");

    return forgiven;
}

juce::StringArray PluginScanner::findChangedPlugins (juce::AudioPluginFormat& format, const PluginCandidates& candidates)
{
    juce::StringArray changed;
    changedEntries.clear();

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

        if (isChanged && ! isPluginExcluded (path) && changedEntries.insert (path).second)
            changed.add (path);
    }

    changedPluginCount += changed.size();
    return changed;
}
