#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Registers the plugin formats this program scans, in the order they are scanned: Audio Units
    (macOS only, or in the test builds the stand-in's, when ZQ_TEST_AUDIO_UNITS names their
    folder), VST, then VST3. The scanner and its helper both call it, so that a format name
    in a load request names the same format on both sides.

    Threads: the thread the formats are used on; the scanner and the helper call it on their
    message threads.
*/
void addDefaultFormatsToManager (juce::AudioPluginFormatManager& manager);
