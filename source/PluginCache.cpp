#include "PluginCache.h"

#include "PluginCacheXml.h"

size_t PluginCache::KeyHash::operator() (const Key& key) const
{
    const auto ids = ((juce::uint64) (juce::uint32) key.deprecatedUid << 32) | (juce::uint32) key.uniqueId;
    return std::hash<juce::String>() (key.file) ^ (std::hash<juce::uint64>() (ids) * 31);
}

PluginCache::Key PluginCache::keyOf (const juce::PluginDescription& description)
{
    return { description.fileOrIdentifier, description.deprecatedUid, description.uniqueId };
}

void PluginCache::clear()
{
    descriptions.clear();
    elements.clear();
    indexByKey.clear();
    files.clear();
}

void PluginCache::loadFromXml (const juce::XmlElement& xml)
{
    clear();

    if (! xml.hasTagName ("KNOWNPLUGINS"))
        return;

    for (auto* element : xml.getChildIterator())
    {
        juce::PluginDescription description;

        if (! element->hasTagName ("BLACKLISTED") && description.loadFromXml (*element))
            add (description);
    }
}

bool PluginCache::add (const juce::PluginDescription& description)
{
    const auto [position, isNew] = indexByKey.emplace (keyOf (description), descriptions.size());

    if (! isNew)
    {
        descriptions[position->second] = description;
        elements[position->second] = PluginCacheXml::writeElement (description);
        return false;
    }

    descriptions.push_back (description);
    elements.push_back (PluginCacheXml::writeElement (description));
    files.insert (description.fileOrIdentifier);
    return true;
}

int PluginCache::removeIf (const std::function<bool (const juce::PluginDescription&)>& shouldRemove)
{
    size_t kept = 0;

    for (size_t i = 0; i < descriptions.size(); ++i)
    {
        if (shouldRemove (descriptions[i]))
            continue;

        if (kept != i)
        {
            descriptions[kept] = std::move (descriptions[i]);
            elements[kept] = std::move (elements[i]);
        }

        ++kept;
    }

    const auto removed = (int) (descriptions.size() - kept);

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
