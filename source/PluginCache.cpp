#include "PluginCache.h"

#include "PluginCacheXml.h"

size_t PluginCache::KeyHash::operator() (const Key& key) const
{
    // The casts to 32 bits stop a negative id from spreading its sign into the other half: ids 1
    // and -1 pack to 0x00000001ffffffff.
    const auto ids = ((juce::uint64) (juce::uint32) key.deprecatedUid << 32) | (juce::uint32) key.uniqueId;
    return std::hash<juce::String>() (key.file) ^ (std::hash<juce::uint64>() (ids) * 31);
}

PluginCache::Key PluginCache::keyOf (const juce::PluginDescription& description)
{
    return { description.fileOrIdentifier, description.deprecatedUid, description.uniqueId };
}

void PluginCache::loadFromXml (const juce::XmlElement& xml)
{
    std::vector<juce::PluginDescription> read;

    if (xml.hasTagName ("KNOWNPLUGINS"))
    {
        for (auto* element : xml.getChildIterator())
        {
            juce::PluginDescription description;

            if (description.loadFromXml (*element))
                read.push_back (std::move (description));
        }
    }

    replaceWith (std::move (read));
}

void PluginCache::replaceWith (std::vector<juce::PluginDescription> newDescriptions)
{
    descriptions.clear();
    elements.clear();
    indexByKey.clear();
    files.clear();

    descriptions.reserve (newDescriptions.size());
    elements.reserve (newDescriptions.size());
    indexByKey.reserve (newDescriptions.size());
    files.reserve (newDescriptions.size());

    for (auto& description : newDescriptions)
        add (std::move (description));
}

bool PluginCache::add (juce::PluginDescription description)
{
    const auto [position, isNew] = indexByKey.emplace (keyOf (description), descriptions.size());
    auto element = PluginCacheXml::writeElement (description);

    if (! isNew)
    {
        descriptions[position->second] = std::move (description);
        elements[position->second] = std::move (element);
        return false;
    }

    files.insert (description.fileOrIdentifier);
    descriptions.push_back (std::move (description));
    elements.push_back (std::move (element));
    return true;
}

int PluginCache::removeIf (const std::function<bool (const juce::PluginDescription&)>& shouldRemove)
{
    size_t kept = 0;

    for (size_t i = 0; i < descriptions.size(); ++i)
    {
        if (shouldRemove (descriptions[i]))
            continue;

        // Survivors slide down in order: of A, B, C without B, C moves from 2 to 1 and kept ends
        // at 2.
        if (kept != i)
        {
            descriptions[kept] = std::move (descriptions[i]);
            elements[kept] = std::move (elements[i]);
        }

        ++kept;
    }

    const auto removed = (int) (descriptions.size() - kept);

    // With nothing removed, no description moved, so both maps still hold.
    if (removed > 0)
    {
        descriptions.resize (kept);
        elements.resize (kept);
        reindex();
    }

    return removed;
}

void PluginCache::reindex()
{
    indexByKey.clear();
    files.clear();

    for (size_t i = 0; i < descriptions.size(); ++i)
    {
        indexByKey.emplace (keyOf (descriptions[i]), i);
        files.insert (descriptions[i].fileOrIdentifier);
    }
}

bool PluginCache::containsFile (const juce::String& fileOrIdentifier) const
{
    return files.count (fileOrIdentifier) > 0;
}

std::string PluginCache::toXml() const
{
    return PluginCacheXml::writeDocument (elements);
}
