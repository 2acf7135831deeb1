#pragma once

// JUCE hosts VST2 plugins through the classic SDK headers; these take the ABI from Debian's free
// FST headers instead. FST declares VstSpeakerArrangement with a flexible array of speakers,
// while JUCE sizes its speaker-arrangement allocations on the SDK's struct, which holds eight
// entries: with FST's struct every VST2 load overflows the heap. So FST's struct is renamed out
// of the way and JUCE gets one with eight speaker entries.
#define VstSpeakerArrangement FstFlexibleSpeakerArrangement
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
