#include "SearchPaths.h"

#include "PathCase.h"
#include "PluginFormats.h"

#include <unordered_set>

juce::StringArray SearchPaths::getDefaults()
{
    juce::AudioPluginFormatManager formats;
    addDefaultFormatsToManager (formats);

    juce::StringArray paths;

    for (auto* format : formats.getFormats())
    {
        const auto locations = format->getDefaultLocationsToSearch();

        for (int i = 0; i < locations.getNumPaths(); ++i)
            paths.addIfNotAlreadyThere (locations[i].getFullPathName());

       #if JUCE_LINUX || JUCE_BSD
        // Debian and other distributions install VST2 plugins into lxvst folders too, which Linux
        // hosts search beside the vst ones; JUCE's defaults do not name them.
        if (format->getName() == juce::VSTPluginFormat::getFormatName())
            for (const auto* folder : { "~/.lxvst", "/usr/local/lib/lxvst", "/usr/lib/lxvst" })
                paths.addIfNotAlreadyThere (juce::File (folder).getFullPathName());
       #endif
    }

    for (int i = paths.size(); --i >= 0;)
    {
        const auto& path = paths[i];

        if (path.equalsIgnoreCase ("C:\\Program Files\\Cakewalk\\Vstplugins")
            || path.containsIgnoreCase ("\\AppData\\Local\\Programs\\Common\\VST3")
            || path.startsWith ("/Users/"))
        {
            paths.remove (i);
        }
    }

    return paths;
}

juce::StringArray SearchPaths::withoutRepeats (const juce::StringArray& paths)
{
    juce::StringArray distinct;
    std::unordered_set<juce::String> seen;

    for (const auto& path : paths)
        if (const auto folder = withoutDotSegments (path); seen.insert (PathCase::key (folder)).second)
            distinct.add (folder);

    return distinct;
}

juce::String SearchPaths::withoutDotSegments (const juce::String& absolutePath)
{
    juce::StringArray segments;

    for (const auto& segment : juce::StringArray::fromTokens (absolutePath, "/", ""))
    {
        if (segment == "..")
            segments.remove (segments.size() - 1);
        else if (segment.isNotEmpty() && segment != ".")
            segments.add (segment);
    }

    return "/" + segments.joinIntoString ("/");
}
