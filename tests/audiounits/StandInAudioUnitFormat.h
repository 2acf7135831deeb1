#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AudioUnitComponents.h"

/**
    An Audio Unit format for the test builds off macOS, so that every path an Audio Unit takes
    through the scanner runs there: the units are the ".component" bundles of one folder
    (StandInAudioUnits), and each of its answers is the one JUCE's AudioUnitPluginFormat gives for
    the system's units. Describing a unit loads its bundle's binary with dlopen, from this code,
    which the helper links, so that the helper's record of plugin libraries sees it as it sees
    JUCE's loads, and calls the entry the binary exports (StandInAudioUnitEntry.h).

    It never makes instances: the scanner only describes.

    Threads: any; it keeps nothing but the folder, and reads the bundles afresh at every call.
*/
class StandInAudioUnitFormat final : public juce::AudioPluginFormat
{
public:
    explicit StandInAudioUnitFormat (juce::File unitsFolder);

    juce::String getName() const override { return AudioUnitComponents::formatName; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& identifier) override;
    bool fileMightContainThisPluginType (const juce::String& identifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription& description) override;
    bool doesPluginStillExist (const juce::PluginDescription& description) override;
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool recursive, bool allowAsync) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription& description, double, int, PluginCreationCallback callback) override;

    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (StandInAudioUnitFormat)
};
