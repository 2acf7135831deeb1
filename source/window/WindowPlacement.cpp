#include "WindowPlacement.h"

juce::Rectangle<int> WindowPlacement::besideMainWindow (juce::Rectangle<int> main,
                                                        int keepClear,
                                                        juce::Point<int> size,
                                                        juce::Point<int> minimum,
                                                        juce::Rectangle<int> area)
{
    // Beside: as tall as the area allows, level with the main window's top unless that runs off it.
    const auto height = juce::jmax (minimum.y, juce::jmin (size.y, area.getHeight()));
    const auto top = juce::jmax (area.getY(), juce::jmin (main.getY(), area.getBottom() - height));

    if (const auto roomRight = area.getRight() - (main.getRight() + gap); roomRight >= minimum.x)
        return { main.getRight() + gap, top, juce::jmin (size.x, roomRight), height };

    if (const auto roomLeft = main.getX() - gap - area.getX(); roomLeft >= minimum.x)
    {
        const auto width = juce::jmin (size.x, roomLeft);
        return { main.getX() - gap - width, top, width, height };
    }

    // Over the main window, a little right of its left edge, and below what must stay in view.
    const auto width = juce::jmax (minimum.x, juce::jmin (size.x, area.getWidth()));
    const auto left = juce::jmax (area.getX(), juce::jmin (main.getX() + 4 * gap, area.getRight() - width));
    const auto below = keepClear + gap;
    const auto heightBelow = juce::jmax (minimum.y, juce::jmin (size.y, area.getBottom() - below));
    const auto topBelow = juce::jmax (area.getY(), juce::jmin (below, area.getBottom() - heightBelow));
    return { left, topBelow, width, heightBelow };
}

juce::BorderSize<int> WindowPlacement::frameOf (const juce::Component& window)
{
    if (auto* peer = window.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            return *frame;

    return {};
}
