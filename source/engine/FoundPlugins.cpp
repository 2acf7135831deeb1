#include "FoundPlugins.h"

FoundPlugins::FoundPlugins (PluginCache& cacheToFill)
    : cache (cacheToFill)
{
}

void FoundPlugins::clear()
{
    newCount = 0;
    newByFile.clear();
    changedCount = 0;
    changed.clear();
}

void FoundPlugins::setChanged (const juce::StringArray& identifiers)
{
    changed.clear();
    changed.insert (identifiers.begin(), identifiers.end());
    changedCount += identifiers.size();
}

FoundPlugins::Taken FoundPlugins::take (const juce::String& identifier, const std::vector<juce::PluginDescription>& found)
{
    Taken taken;
    const bool wasChanged = changed.erase (identifier) > 0;

    if (found.empty() && ! wasChanged)
        return taken;

    std::vector<juce::PluginDescription> ofChangedFile;

    for (const auto& description : found)
    {
        if (wasChanged && description.fileOrIdentifier == identifier)
        {
            ofChangedFile.push_back (description);
        }
        else if (cache.add (description))
        {
            ++newCount;
            ++newByFile[description.fileOrIdentifier];
            taken.described = taken.cacheChanged = true;
        }
    }

    // A plugin scanned again replaces what the cache said of it, also with nothing.
    if (wasChanged)
    {
        const auto gained = cache.replaceFile (identifier, ofChangedFile);
        newCount += gained;
        newByFile[identifier] += gained;
        taken.described = taken.described || ! ofChangedFile.empty();
        taken.cacheChanged = true;
    }

    return taken;
}

void FoundPlugins::takeBack (const juce::String& identifier)
{
    if (const auto found = newByFile.find (identifier); found != newByFile.end())
    {
        newCount -= found->second;
        newByFile.erase (found);
    }
}
