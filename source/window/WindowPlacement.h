#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Where the program's windows go on the screen.

    Threads: message thread only.
*/
namespace WindowPlacement
{
/** Space left between the main window and the plugins window beside it. */
constexpr int gap = 10;

/** The bounds, frame included, for the plugins window of `size` (no smaller than `minimum`) next
    to the main window `main` (frame included), within the screen's user area `area`: right of the
    main window, else left of it, narrowed to fit if need be. When neither side has room for its
    minimum width it goes over the main window, but below `keepClear`, the screen y down to which
    the main window stays in view (its scan row), shortened to fit if need be; where even its
    minimum height does not fit below that, as low as the area allows.
*/
juce::Rectangle<int> besideMainWindow (juce::Rectangle<int> main,
                                       int keepClear,
                                       juce::Point<int> size,
                                       juce::Point<int> minimum,
                                       juce::Rectangle<int> area);

/** The frame the window manager put round a window on the desktop; none before it shows, or
    without a window manager.
*/
juce::BorderSize<int> frameOf (const juce::Component& window);
} // namespace WindowPlacement
