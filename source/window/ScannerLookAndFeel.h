#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The look both windows share: JUCE's own, but the control that has keyboard focus wears a clear
    ring, so that Tab and Return never act on a control the user cannot see.

    A window's content sets this as its look and feel, then calls outlineFocusedControls once its
    controls are made.

    Threads: message thread only.
*/
class ScannerLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** The ring's colour: opaque, and bright against the dark controls and the blue selection. */
    static constexpr juce::uint32 focusRingColour = 0xffffd54f;
    /** The ring lies inside the control's edge, where no neighbour and no parent's edge can cut it. */
    static constexpr float focusRingThickness = 2.0f;

    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override;

    /** Gives every control below `content` the ring for when it has keyboard focus. */
    static void outlineFocusedControls (juce::Component& content);
};
