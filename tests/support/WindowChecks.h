#pragma once

// What the tests of both windows check on their controls: the focus ring, and texts that fit.

#include "MessageLoop.h"
#include "ScannerLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

// Whether a button shows its whole text unsqueezed: JUCE's text buttons draw it between indents of
// at most six tenths of the font's height, and squeeze or cut a text that does not fit.
inline bool showsItsWholeText (juce::TextButton& button)
{
    const auto font = button.getLookAndFeel().getTextButtonFont (button, button.getHeight());
    const auto indents = 2 * juce::roundToInt (font.getHeight() * 0.6f);
    return juce::GlyphArrangement::getStringWidth (font, button.getButtonText()) <= (float) (button.getWidth() - indents);
}

// Whether a label shows this text on one line, squeezed no narrower than `squeeze` of its width,
// as JUCE's labels squeeze a text (to 0.7 by default) before they cut it.
inline bool labelHolds (juce::Label& label, const juce::String& text, float squeeze)
{
    const auto room = label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
    return juce::GlyphArrangement::getStringWidth (label.getFont(), text) * squeeze <= (float) room;
}

// A window on the desktop around content the test owns, as the program shows its windows.
inline std::unique_ptr<juce::DocumentWindow> windowAround (juce::Component& content)
{
    auto window = std::make_unique<juce::DocumentWindow> ("Test", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window->setUsingNativeTitleBar (true);
    window->setContentNonOwned (&content, true);
    window->addToDesktop();
    window->setVisible (true);
    return window;
}

// How many sides of the control wear the focus ring on the screen, in a picture of its window: the
// middle of each edge, at the ring's inner pixel (its outer one is smoothed at some edges). A tab at
// the back lies under the tab bar's shading, so a shade of the ring's colour counts too.
inline int ringSides (juce::Component& control)
{
    auto& window = *control.getTopLevelComponent();
    const auto area = window.getLocalArea (&control, control.getLocalBounds());
    const auto image = window.createComponentSnapshot (area, true, 1.0f);
    const auto ring = juce::Colour (ScannerLookAndFeel::focusRingColour);
    const auto isRing = [&ring] (juce::Colour pixel)
    {
        const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= 0x20; };
        return near (pixel.getRed(), ring.getRed()) && near (pixel.getGreen(), ring.getGreen()) && near (pixel.getBlue(), ring.getBlue());
    };
    const auto w = image.getWidth(), h = image.getHeight();
    int sides = 0;

    for (const auto& [x, y] : { std::pair (w / 2, 1), std::pair (w / 2, h - 2), std::pair (1, h / 2), std::pair (w - 2, h / 2) })
        sides += isRing (image.getPixelAt (x, y)) ? 1 : 0;

    return sides;
}

// Gives each control that Tab reaches in `content` the keyboard focus in its turn, and expects the
// ring on all four sides of it and on no side of the control before. Returns the controls in Tab's
// order. The content must be in a window on the desktop, which takes the focus once it is mapped.
inline std::vector<juce::Component*> expectTheRingToFollowTheFocus (juce::Component& content)
{
    const auto controls = juce::KeyboardFocusTraverser().getAllComponents (&content);
    juce::Component* previous = nullptr;

    for (auto* control : controls)
    {
        SCOPED_TRACE (control->getTitle().isNotEmpty() ? control->getTitle() : control->getName());

        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            control->grabKeyboardFocus();
            return control->hasKeyboardFocus (false) && ringSides (*control) == 4;
        }, 10000)) << ringSides (*control) << " sides wear the ring";

        if (previous != nullptr)
        {
            EXPECT_EQ (ringSides (*previous), 0) << "the control before still wears the ring";
        }

        previous = control;
    }

    return controls;
}
