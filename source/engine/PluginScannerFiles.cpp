// The scanner's three files in the host data folder: the plugin cache, the exclude list and the
// loading marker. Every file is addressed afresh at each use and rewritten whole by FileReplacer;
// a missing, unreadable or malformed file counts as empty.

#include "FileReplacer.h"
#include "PathCase.h"
#include "PluginScanner.h"

#include <unordered_set>

namespace
{
// The host maker's own plugins, which the scanner never loads.
constexpr const char* ownBundleBaseNames[] = { "ZQH Single Inst", "ZQH Single FX", "ZQ Utility Server",
                                               "ZQ Utility Client", "ZQH Multi FX", "ZQH Multi Inst",
                                               "ZQ MIDI", "NW-ZQH", "NW-ZQHInst", "NW-ZQHMidi",
                                               "Ableton ZQH" };

constexpr const char* ownAudioUnitManufacturers[] = { "Zqph", "Zqsh", "Zqag", "Zqut", "Zqmd", "Abzq" };

// The last path component, as juce::File::getFileName gives it for an absolute path; worked out
// on the text so that an Audio Unit identifier is never taken for a path.
juce::String fileNameOf (const juce::String& identifier)
{
    return identifier.trimCharactersAtEnd ("/").fromLastOccurrenceOf ("/", false, false);
}

bool isOwnPlugin (const juce::String& identifier)
{
    // Most entries are told apart without building a string: every own plugin is a bundle or an
    // Audio Unit.
    if (! identifier.endsWithIgnoreCase (".vst3") && ! identifier.endsWithIgnoreCase (".component")
        && ! identifier.endsWithChar ('/') && ! identifier.startsWith ("AudioUnit:"))
        return false;

    const auto fileName = fileNameOf (identifier);

    for (const juce::String extension : { ".vst3", ".component" })
    {
        if (fileName.endsWithIgnoreCase (extension))
        {
            const auto baseName = fileName.dropLastCharacters (extension.length());

            for (auto* ownBaseName : ownBundleBaseNames)
                if (baseName.equalsIgnoreCase (ownBaseName))
                    return true;
        }
    }

    if (fileName.startsWith ("Z-") && fileName.endsWithIgnoreCase (".component"))
        return true;

    if (identifier.startsWith ("AudioUnit:") && identifier.containsChar (','))
    {
        const auto manufacturer = identifier.fromLastOccurrenceOf (",", false, false);

        for (auto* code : ownAudioUnitManufacturers)
            if (manufacturer == code)
                return true;
    }

    return false;
}

} // namespace

//==============================================================================
void PluginScanner::clearPluginLoading()
{
    HostDataFolder::loadingMarkerFile().deleteFile();
}

//==============================================================================
bool PluginScanner::isPluginExcluded (const juce::String& identifier) const
{
    return excludedKeys.count (PathCase::key (identifier)) > 0 || isOwnPlugin (identifier);
}

void PluginScanner::noteExclusion (const ExcludeList::Entry& entry)
{
    const auto key = PathCase::key (entry.path);
    excludeList.add (entry.path);
    excludedKeys.insert (key);

    // The first record of a path listed twice is the one its rewrites keep.
    if (entry.hasRecord)
        exclusionRecords.emplace (key, entry);
}

void PluginScanner::addToExcludeList (const juce::StringArray& identifiers, ExcludeList::Reason reason,
                                      const juce::String& linePrefix)
{
    enum class Outcome { alreadyThere, added, notWritten };
    std::vector<Outcome> outcomes ((size_t) identifiers.size(), Outcome::alreadyThere);
    std::vector<ExcludeList::Entry> toWrite;

    for (int i = 0; i < identifiers.size(); ++i)
    {
        const auto& identifier = identifiers[i];

        if (isPluginExcluded (identifier) || ! ExcludeList::isValidEntry (identifier))
            continue;

        const auto times = readPluginFileTimes (identifier);
        ExcludeList::Entry entry { identifier, true, reason, juce::Time::getCurrentTime(), times.modified, times.exists };
        noteExclusion (entry);

        // A path holding a line break would become several entries in the file, and could name
        // another plugin; such an entry stays excluded for this run only.
        const bool writable = ! identifier.containsAnyOf ("\r\n");
        outcomes[(size_t) i] = writable ? Outcome::added : Outcome::notWritten;

        if (writable)
            toWrite.push_back (entry);
    }

    if (! toWrite.empty())
    {
        const auto file = HostDataFolder::excludeListFile();
        file.getParentDirectory().createDirectory();

        // Whatever the file holds now is kept, with the new entries after it.
        auto list = ExcludeList::read (file);
        list.dropInvalidLines();

        for (const auto& entry : toWrite)
            list.add (entry);

        if (! list.write (file))
            for (auto& outcome : outcomes)
                if (outcome == Outcome::added)
                    outcome = Outcome::notWritten;
    }

    for (int i = 0; i < identifiers.size(); ++i)
    {
        if (linePrefix.isNotEmpty())
            log (linePrefix + identifiers[i]);

        if (outcomes[(size_t) i] == Outcome::added)
            log ("Added to exclude list: " + identifiers[i]);
        else if (outcomes[(size_t) i] == Outcome::notWritten)
            reportWriteFailure ("ERROR: Failed to write to exclude list file");
    }

    // A plugin excluded while the cache describes it (a changed one that no longer loads) leaves
    // the cache at once.
    for (int i = 0; i < identifiers.size(); ++i)
    {
        if (outcomes[(size_t) i] != Outcome::alreadyThere && cache.containsFile (identifiers[i]))
        {
            removeExcludedFromCache();
            break;
        }
    }
}

void PluginScanner::changeExclusionReason (const juce::String& identifier, ExcludeList::Reason reason)
{
    if (const auto record = exclusionRecords.find (PathCase::key (identifier)); record != exclusionRecords.end())
        record->second.reason = reason;

    const auto file = HostDataFolder::excludeListFile();
    auto list = ExcludeList::read (file);
    list.dropInvalidLines();
    auto removed = list.removeIf ([&] (const ExcludeList::Entry& entry) { return PathCase::same (entry.path, identifier); });

    // Not on the file: its exclusion could not be written, which was reported then.
    if (removed.empty())
        return;

    auto entry = removed.front();
    entry.reason = reason;
    list.add (entry);

    if (! list.write (file))
        reportWriteFailure ("ERROR: Failed to write to exclude list file");
}

void PluginScanner::loadExcludeList()
{
    excludeList.clear();
    excludedKeys.clear();
    exclusionRecords.clear();
    previousTrials.clear();

    const auto file = HostDataFolder::excludeListFile();

    if (! file.existsAsFile())
        return;

    auto list = ExcludeList::read (file);

    if (list.hasInvalidLines())
    {
        list.dropInvalidLines();

        // Claiming a clean file that was not written would hide the problem from the user.
        if (list.write (file))
            log ("Cleaned invalid entries from exclude list");
        else
            reportWriteFailure ("ERROR: Failed to write to exclude list file");
    }

    for (const auto& entry : list.getEntries())
        noteExclusion (entry);

    previousTrials = list.getTrials();

    if (! excludeList.isEmpty())
        log ("Loaded " + juce::String (excludeList.size()) + " excluded plugins");
}

void PluginScanner::removeExcludedFromCache()
{
    const auto removed = cache.removeIf ([this] (const juce::PluginDescription& type)
                                         { return isPluginExcluded (type.fileOrIdentifier); });

    if (removed > 0)
    {
        // Saved before the line is shown, with any plugins found that wait for a save.
        cacheNeedsSave = true;
        log ("Removed " + juce::String (removed) + " excluded plugins from cache");
        saveCacheAndReleaseLog();
    }
}

//==============================================================================
void PluginScanner::loadPluginCache()
{
    if (cache.loadFromFile (HostDataFolder::pluginCacheFile()))
        log ("Loaded plugin cache: " + juce::String (cache.size()) + " plugins");
}

void PluginScanner::savePluginCache()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    cacheNeedsSave = false;

    const auto text = cache.toXml();
    const auto file = HostDataFolder::pluginCacheFile();
    file.getParentDirectory().createDirectory();

    if (! FileReplacer::replaceContents (file, text.data(), text.size()))
        reportWriteFailure ("ERROR: Failed to write plugin cache file");

    lastSaveEndMs = juce::Time::getMillisecondCounterHiRes();
    lastSaveMs = lastSaveEndMs - start;
    saveTotals.saves += 1;
    saveTotals.bytes += (juce::int64) text.size();
    saveTotals.ms += lastSaveMs;
}

void PluginScanner::saveCacheAndReleaseLog()
{
    const auto held = std::move (heldLogLines);
    heldLogLines.clear();

    // The save's own error comes first, as it happened before any of the held lines was shown.
    savePluginCache();

    for (const auto& line : held)
        log (line);
}

void PluginScanner::saveCacheIfDue()
{
    if (cacheNeedsSave && juce::Time::getMillisecondCounterHiRes() - lastSaveEndMs >= savePauseInSaves * lastSaveMs)
        saveCacheAndReleaseLog();
}

PluginScanner::TakenDescriptions PluginScanner::takeNewDescriptions (const juce::String& identifier,
                                                                     const std::vector<juce::PluginDescription>& found)
{
    TakenDescriptions taken;
    const bool changed = changedEntries.erase (identifier) > 0;

    if (found.empty() && ! changed)
        return taken;

    std::vector<juce::PluginDescription> ofChangedFile;

    for (const auto& description : found)
    {
        if (changed && description.fileOrIdentifier == identifier)
        {
            ofChangedFile.push_back (description);
        }
        else if (cache.add (description))
        {
            ++newPluginCount;
            ++newPluginsByFile[description.fileOrIdentifier];
            taken.described = taken.cacheChanged = true;
        }
    }

    // A plugin scanned again replaces what the cache said of it, also with nothing.
    if (changed)
    {
        const auto gained = cache.replaceFile (identifier, ofChangedFile);
        newPluginCount += gained;
        newPluginsByFile[identifier] += gained;
        taken.described = taken.described || ! ofChangedFile.empty();
        taken.cacheChanged = true;
    }

    return taken;
}
