#include "PluginCache.h"

#include "PluginCacheXml.h"
#include "TextFile.h"

#include <unordered_set>

size_t PluginCache::KeyHash::operator() (const Key& key) const
{
    const auto ids = ((juce::uint64) (juce::uint32) key.deprecatedUid << 32) | (juce::uint32) key.uniqueId;
    return std::hash<juce::String>() (key.file) ^ (std::hash<juce::uint64>() (ids) * 31);
}

PluginCache::Key PluginCache::keyOf (const juce::PluginDescription& description)
{
    return { description.fileOrIdentifier, description.deprecatedUid, description.uniqueId };
}

void PluginCache::loadFromXml (const juce::XmlElement& xml)
{
    clear();

    if (! xml.hasTagName ("KNOWNPLUGINS"))
        return;

    rootAttributes = PluginCacheXml::writeRootAttributes (xml);

    for (auto* child : xml.getChildIterator())
    {
        if (juce::PluginDescription description; description.loadFromXml (*child))
            put (std::move (description), child);
        else
            (beyond.empty() ? leading : beyond.back().following) += PluginCacheXml::writeChild (*child);
    }
}

PluginCache::FileReading PluginCache::loadFromFile (const juce::File& file)
{
    if (! file.exists())
        return {};

    if (file.isDirectory())
        return { false, "it is a folder" };

    // readTextFile reads a file it may not open as empty; the system says why.
    if (juce::FileInputStream probe (file); probe.failedToOpen())
        return { false, probe.getStatus().getErrorMessage().toLowerCase() };

    const auto text = readTextFile (file);

    if (text.isEmpty())
        return { false, file.getSize() == 0 ? "it is empty" : "it is not XML" };

    std::vector<juce::PluginDescription> read;

    if (PluginCacheXml::readAsWritten (text, read))
    {
        replaceWith (std::move (read));
        return { true, {} };
    }

    const auto xml = PluginCacheXml::isSafeToParse (text) ? juce::XmlDocument (text).getDocumentElement() : nullptr;

    if (xml == nullptr)
        return { false, "it is not XML" };

    if (! xml->hasTagName ("KNOWNPLUGINS"))
        return { false, "it is not a plugin list" };

    loadFromXml (*xml);
    return { true, {} };
}

void PluginCache::clear()
{
    descriptions.clear();
    elements.clear();
    beyond.clear();
    leading.clear();
    rootAttributes.clear();
    indexByKey.clear();
    files.clear();
}

void PluginCache::replaceWith (std::vector<juce::PluginDescription> newDescriptions)
{
    clear();
    descriptions.reserve (newDescriptions.size());
    elements.reserve (newDescriptions.size());
    beyond.reserve (newDescriptions.size());
    indexByKey.reserve (newDescriptions.size());
    files.reserve (newDescriptions.size());

    for (auto& description : newDescriptions)
        add (std::move (description));
}

bool PluginCache::add (juce::PluginDescription description)
{
    return put (std::move (description), nullptr);
}

bool PluginCache::put (juce::PluginDescription description, const juce::XmlElement* asRead)
{
    const auto [position, isNew] = indexByKey.emplace (keyOf (description), descriptions.size());

    std::unique_ptr<juce::XmlElement> element;

    if (asRead != nullptr)
    {
        if (PluginCacheXml::holdsMoreThanADescription (*asRead))
            element = std::make_unique<juce::XmlElement> (*asRead);
    }
    else if (! isNew && beyond[position->second].element != nullptr)
    {
        element = PluginCacheXml::withWhatTheOldElementHeldMore (description, *beyond[position->second].element);
    }

    auto text = element != nullptr ? PluginCacheXml::writeChild (*element) : PluginCacheXml::writeElement (description);

    if (! isNew)
    {
        descriptions[position->second] = std::move (description);
        elements[position->second] = std::move (text);
        beyond[position->second].element = std::move (element);
        return false;
    }

    auto& file = files[description.fileOrIdentifier];

    if (file.count++ == 0)
        file.first = descriptions.size();

    descriptions.push_back (std::move (description));
    elements.push_back (std::move (text));
    beyond.push_back ({ std::move (element), {} });
    return true;
}

int PluginCache::removeIf (const std::function<bool (const juce::PluginDescription&)>& shouldRemove)
{
    size_t kept = 0;

    for (size_t i = 0; i < descriptions.size(); ++i)
    {
        if (shouldRemove (descriptions[i]))
        {
            // The elements that followed it follow what stays before it.
            (kept > 0 ? beyond[kept - 1].following : leading) += beyond[i].following;
            continue;
        }

        if (kept != i)
        {
            descriptions[kept] = std::move (descriptions[i]);
            elements[kept] = std::move (elements[i]);
            beyond[kept] = std::move (beyond[i]);
        }

        ++kept;
    }

    const auto removed = (int) (descriptions.size() - kept);

    if (removed > 0)
    {
        descriptions.resize (kept);
        elements.resize (kept);
        beyond.resize (kept);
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
        auto& file = files[descriptions[i].fileOrIdentifier];

        if (file.count++ == 0)
            file.first = i;
    }
}

bool PluginCache::containsFile (const juce::String& fileOrIdentifier) const
{
    return files.count (fileOrIdentifier) > 0;
}

const juce::PluginDescription* PluginCache::findFirst (const juce::String& fileOrIdentifier) const
{
    const auto found = files.find (fileOrIdentifier);
    return found != files.end() ? &descriptions[found->second.first] : nullptr;
}

int PluginCache::replaceFile (const juce::String& fileOrIdentifier, const std::vector<juce::PluginDescription>& found)
{
    const auto known = files.find (fileOrIdentifier);
    const int before = known != files.end() ? known->second.count : 0;
    int replaced = 0;

    std::unordered_set<Key, KeyHash> keys;

    for (const auto& description : found)
    {
        keys.insert (keyOf (description));

        if (! add (description))
            ++replaced;
    }

    // Only a file that lost descriptions costs a pass over the whole cache.
    if (replaced < before)
        removeIf ([&] (const juce::PluginDescription& d) { return d.fileOrIdentifier == fileOrIdentifier && keys.count (keyOf (d)) == 0; });

    return juce::jmax (0, (int) found.size() - before);
}

std::string PluginCache::toXml() const
{
    std::vector<std::string_view> children;
    children.reserve (2 * elements.size() + 1);
    children.push_back (leading);

    for (size_t i = 0; i < elements.size(); ++i)
    {
        children.push_back (elements[i]);
        children.push_back (beyond[i].following);
    }

    return PluginCacheXml::writeDocument (children, rootAttributes);
}
