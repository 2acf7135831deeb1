#include "CacheWriter.h"

#include "FileReplacer.h"
#include "HostDataFolder.h"
#include "LogText.h"

#include <utility>

CacheWriter::CacheWriter (const PluginCache& cacheToWrite, double pause)
    : cache (cacheToWrite), pauseInSaves (pause)
{
}

void CacheWriter::log (const juce::String& line)
{
    logSaved (line, {});
}

void CacheWriter::logSaved (const juce::String& line, const juce::String& ifNotSaved)
{
    if (saveWaiting)
        heldLines.push_back ({ line, ifNotSaved });
    else if (onLine)
        onLine (lastSaveFailed && ifNotSaved.isNotEmpty() ? ifNotSaved : line);
}

bool CacheWriter::save()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    saveWaiting = false;

    const auto text = cache.toXml();
    const auto file = HostDataFolder::pluginCacheFile();
    file.getParentDirectory().createDirectory();

    const auto written = FileReplacer::replaceContents (file, text.data(), text.size());

    if (! written && onSaveFailed)
        onSaveFailed();

    // What the failed saves left out is on disk now; the lines that said otherwise were true then.
    if (written && std::exchange (lastSaveFailed, false))
        log (LogText::cacheWrittenAfterFailures());

    lastSaveFailed = ! written;

    lastSaveEndMs = juce::Time::getMillisecondCounterHiRes();
    lastSaveMs = lastSaveEndMs - start;
    totals.saves += 1;
    totals.bytes += (juce::int64) text.size();
    totals.ms += lastSaveMs;
    return written;
}

void CacheWriter::saveAndRelease()
{
    const auto held = std::move (heldLines);
    heldLines.clear();

    // The save's own error comes first, as it happened before any of the held lines was shown.
    save();

    for (const auto& [line, ifNotSaved] : held)
        logSaved (line, ifNotSaved);
}

void CacheWriter::saveIfDue()
{
    if (saveWaiting && juce::Time::getMillisecondCounterHiRes() - lastSaveEndMs >= pauseInSaves * lastSaveMs)
        saveAndRelease();
}
