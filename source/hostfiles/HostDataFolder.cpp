#include "HostDataFolder.h"

juce::File HostDataFolder::getZQHostDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("ZQ")
        .getChildFile ("Host");
}

juce::File HostDataFolder::pluginCacheFile()
{
    return getZQHostDirectory().getChildFile (pluginCacheFileName);
}

juce::File HostDataFolder::excludeListFile()
{
    return getZQHostDirectory().getChildFile (excludeListFileName);
}

juce::File HostDataFolder::loadingMarkerFile()
{
    return getZQHostDirectory().getChildFile (loadingMarkerFileName);
}

juce::File HostDataFolder::exclusionDetailsFile()
{
    return getZQHostDirectory().getChildFile (exclusionDetailsFileName);
}
