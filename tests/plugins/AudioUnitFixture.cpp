// A stand-in Audio Unit's binary (tests/audiounits): the entry the stand-in format calls to make
// the unit, with stereo buses; what it does before that is chosen by ZQ_FIXTURE_BEHAVIOUR (see
// FixtureBehaviour.h). The unit's codes, name and version are its bundle's Info.plist's, which
// the tests write.

#include "FixtureBehaviour.h"
#include "StandInAudioUnitEntry.h"

// The noEntry fixture is the same library with its entry left hidden.
#if ZQ_FIXTURE_IS (noEntry)
    #define ZQ_AUDIO_UNIT_ENTRY
#else
    #define ZQ_AUDIO_UNIT_ENTRY ZQ_FIXTURE_EXPORT
#endif

extern "C" ZQ_AUDIO_UNIT_ENTRY int ZQStandInAudioUnitMain (ZQStandInAudioUnitBuses* buses)
{
    zq::fixture::misbehaveOnEntry();

    if (! zq::fixture::givesPlugin)
        return 0;

    buses->numInputChannels = 2;
    buses->numOutputChannels = 2;
    return 1;
}
