// Where the plugins window goes beside the main window, on screens of every shape.

#include "WindowPlacement.h"

#include <gtest/gtest.h>

namespace
{
using Box = juce::Rectangle<int>;

// The plugins window at 960 by 560, no smaller than 640 by 300; the main window's scan row ends 275
// below its top.
Box placed (Box main, Box area)
{
    return WindowPlacement::besideMainWindow (main, main.getY() + 275, { 960, 560 }, { 640, 300 }, area);
}
} // namespace

TEST (WindowPlacement, BesideTheMainWindowWhereTheScreenHasRoomElseBelowItsScanRow)
{
    const Box fullHd { 0, 0, 1920, 1080 };

    const struct
    {
        const char* what;
        Box main;
        Box area;
        Box expected;
    } cases[] = {
        { "room on the right", { 40, 100, 900, 600 }, fullHd, { 950, 100, 960, 560 } },
        { "less room on the right: narrowed", { 200, 100, 900, 600 }, fullHd, { 1110, 100, 810, 560 } },
        { "no room on the right: on the left", { 1000, 100, 900, 600 }, fullHd, { 30, 100, 960, 560 } },
        { "less room on the left: narrowed", { 700, 100, 1200, 600 }, fullHd, { 0, 100, 690, 560 } },
        { "room for the minimum width only", { 0, 100, 1270, 600 }, fullHd, { 1280, 100, 640, 560 } },
        { "low on the screen: moved up to stay on it", { 0, 700, 900, 600 }, fullHd, { 910, 520, 960, 560 } },
        { "a second screen, right of the first", { 2000, 100, 900, 600 }, { 1920, 0, 1920, 1080 }, { 2910, 100, 930, 560 } },
        { "centred: below the scan row", { 510, 240, 900, 600 }, fullHd, { 550, 525, 960, 555 } },
        { "a small screen: below the scan row, shortened", { 190, 100, 900, 600 }, { 0, 0, 1280, 800 }, { 230, 385, 960, 415 } },
        { "no room below the scan row: as low as the screen allows", { 190, 300, 900, 400 }, { 0, 0, 1280, 720 }, { 230, 420, 960, 300 } },
        { "a screen narrower than the window: as wide as the screen", { 0, 0, 800, 600 }, { 0, 0, 800, 600 }, { 0, 285, 800, 315 } },
        { "a top panel over the main window's top: below the panel", { 40, 0, 900, 600 }, { 0, 30, 1920, 1050 }, { 950, 30, 960, 560 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bounds = placed (c.main, c.area);
        EXPECT_EQ (bounds, c.expected);
        EXPECT_GE (bounds.getWidth(), 640);
        EXPECT_GE (bounds.getHeight(), 300);
    }
}
