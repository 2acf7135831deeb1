#include "ScannerLookAndFeel.h"

std::unique_ptr<juce::FocusOutline> ScannerLookAndFeel::createFocusOutlineForComponent (juce::Component&)
{
    struct Ring final : public juce::FocusOutline::OutlineWindowProperties
    {
        juce::Rectangle<int> getOutlineBounds (juce::Component& focused) override
        {
            return focused.getScreenBounds();
        }

        void drawOutline (juce::Graphics& g, int width, int height) override
        {
            g.setColour (juce::Colour (focusRingColour));
            const auto half = focusRingThickness / 2.0f;
            g.drawRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height).reduced (half), 3.0f, focusRingThickness);
        }
    };

    return std::make_unique<juce::FocusOutline> (std::make_unique<Ring>());
}

void ScannerLookAndFeel::outlineFocusedControls (juce::Component& content)
{
    // Every component: one that never takes the focus never shows the ring, and JUCE cannot say
    // whether a disabled control (Stop, while idle) will take it once enabled.
    content.setHasFocusOutline (true);

    for (auto* child : content.getChildren())
        outlineFocusedControls (*child);
}
