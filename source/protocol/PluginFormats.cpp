#include "PluginFormats.h"

void addDefaultFormatsToManager (juce::AudioPluginFormatManager& manager)
{
    manager.addDefaultFormats();
}
