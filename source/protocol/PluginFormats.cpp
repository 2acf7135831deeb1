#include "PluginFormats.h"

#if ZQ_AUDIO_UNIT_STAND_IN
 #include "StandInAudioUnitFormat.h"
 #include "StandInAudioUnits.h"
#endif

void addDefaultFormatsToManager (juce::AudioPluginFormatManager& manager)
{
   #if ZQ_AUDIO_UNIT_STAND_IN
    // First, where macOS has the system's: only when a test names the units' folder, so that
    // every other scan sees the formats of a Linux build.
    if (const auto units = StandInAudioUnits::folderFromEnvironment(); units.isDirectory())
        manager.addFormat (std::make_unique<StandInAudioUnitFormat> (units).release()); // the manager owns it
   #endif

    manager.addDefaultFormats();
}
