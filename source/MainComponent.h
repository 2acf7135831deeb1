#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/**
    The whole content of the main window. Message thread only.
*/
class MainComponent final : public juce::Component
{
public:
    /** Sizes itself to 900 by 600. */
    MainComponent();

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
