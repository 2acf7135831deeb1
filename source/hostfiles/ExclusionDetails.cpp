#include "ExclusionDetails.h"

#include "FileReplacer.h"
#include "HostDataFolder.h"
#include "TextFile.h"

#include <algorithm>

namespace
{
constexpr int formatVersion = 1;
} // namespace

ExclusionDetails ExclusionDetails::read (const juce::File& file)
{
    ExclusionDetails read;
    const auto parsed = juce::JSON::parse (readTextFile (file));

    if (const auto* list = parsed.getProperty ("plugins", {}).getArray())
    {
        for (const auto& item : *list)
        {
            Details details;
            details.plugin = item.getProperty ("plugin", {}).toString();
            details.excludedAt = juce::Time::fromISO8601 (item.getProperty ("excluded", {}).toString());
            details.details = item.getProperty ("details", {}).toString();
            details.output = item.getProperty ("output", {}).toString();

            if (details.plugin.isNotEmpty())
                read.plugins.push_back (std::move (details));
        }
    }

    return read;
}

const ExclusionDetails::Details* ExclusionDetails::find (const juce::String& plugin, juce::Time excludedAt) const
{
    for (const auto& details : plugins)
        if (details.excludedAt == excludedAt && ExcludeList::same (details.plugin, plugin))
            return &details;

    return nullptr;
}

void ExclusionDetails::set (Details details)
{
    keepOnly ([&] (const juce::String& plugin) { return ! ExcludeList::same (plugin, details.plugin); });
    plugins.push_back (std::move (details));
}

void ExclusionDetails::keepOnly (const std::function<bool (const juce::String&)>& isExcluded)
{
    plugins.erase (std::remove_if (plugins.begin(), plugins.end(), [&] (const Details& details) { return ! isExcluded (details.plugin); }),
                   plugins.end());
}

bool ExclusionDetails::write (const juce::File& file) const
{
    juce::Array<juce::var> list;

    for (const auto& details : plugins)
    {
        auto item = std::make_unique<juce::DynamicObject>();
        item->setProperty ("plugin", details.plugin);
        item->setProperty ("excluded", details.excludedAt.toISO8601 (true));
        item->setProperty ("details", details.details);
        item->setProperty ("output", details.output);
        list.add (juce::var (item.release()));
    }

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("format", formatVersion);
    root->setProperty ("plugins", list);
    const auto text = juce::JSON::toString (juce::var (root.release())) + "\n";
    return FileReplacer::replaceContentsWithText (file, text, false, false, "\n");
}

std::vector<ExcludedPlugin> readExcludedPlugins (const juce::File& hostFolder)
{
    const auto details = ExclusionDetails::read (hostFolder.getChildFile (HostDataFolder::exclusionDetailsFileName));
    std::vector<ExcludedPlugin> excluded;

    for (auto& entry : ExcludeList::read (hostFolder.getChildFile (HostDataFolder::excludeListFileName)).getEntries())
    {
        ExcludedPlugin plugin { std::move (entry), {}, {} };

        if (const auto* kept = plugin.entry.hasRecord ? details.find (plugin.entry.path, plugin.entry.excludedAt) : nullptr)
        {
            plugin.details = kept->details;
            plugin.output = kept->output;
        }

        excluded.push_back (std::move (plugin));
    }

    return excluded;
}
