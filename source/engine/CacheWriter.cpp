#include "CacheWriter.h"

#include "FileReplacer.h"
#include "HostDataFolder.h"

CacheWriter::CacheWriter (const PluginCache& cacheToWrite, double pause)
    : cache (cacheToWrite), pauseInSaves (pause)
{
}

void CacheWriter::log (const juce::String& line)
{
    if (saveWaiting)
        heldLines.add (line);
    else if (onLine)
        onLine (line);
}

void CacheWriter::save()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    saveWaiting = false;

    const auto text = cache.toXml();
    const auto file = HostDataFolder::pluginCacheFile();
    file.getParentDirectory().createDirectory();

    if (! FileReplacer::replaceContents (file, text.data(), text.size()) && onSaveFailed)
        onSaveFailed();

    lastSaveEndMs = juce::Time::getMillisecondCounterHiRes();
    lastSaveMs = lastSaveEndMs - start;
    totals.saves += 1;
    totals.bytes += (juce::int64) text.size();
    totals.ms += lastSaveMs;
}

void CacheWriter::saveAndRelease()
{
    const auto held = std::move (heldLines);
    heldLines.clear();

    // The save's own error comes first, as it happened before any of the held lines was shown.
    save();

    for (const auto& line : held)
        log (line);
}

void CacheWriter::saveIfDue()
{
    if (saveWaiting && juce::Time::getMillisecondCounterHiRes() - lastSaveEndMs >= pauseInSaves * lastSaveMs)
        saveAndRelease();
}
