#pragma once

// What a stand-in Audio Unit's binary exports: the one function the stand-in format calls to make
// the unit, in place of the system's AudioComponent factory. C only, as a plugin's entry is.

extern "C"
{
struct ZQStandInAudioUnitBuses
{
    int numInputChannels;
    int numOutputChannels;
};

/** Makes the unit and fills in its buses; zero when the unit could not be made. */
typedef int (*ZQStandInAudioUnitEntry) (struct ZQStandInAudioUnitBuses* buses);
}

#define ZQ_STAND_IN_AUDIO_UNIT_ENTRY_NAME "ZQStandInAudioUnitMain"
