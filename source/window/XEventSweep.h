#pragma once

#include <juce_events/juce_events.h>

/**
    Hands the window the X events that Xlib has already read but JUCE has not yet seen.

    JUCE's Linux event loop reads the X connection only when its socket turns readable. But JUCE
    also talks to the X server from its own timers (asking where the pointer is, whether a window
    is showing, finishing a repaint), and while Xlib waits for such an answer it reads every event
    that has arrived meanwhile into its own queue. Such an event then waits until some later event
    makes the socket readable again: a mouse button released over "Stop" with the hand held still
    might never be acted on. Every 25 ms this runs JUCE's own handler for the X connection, which
    dispatches whatever Xlib holds, and costs one non-blocking look when it holds nothing.

    Does nothing where there is no X display (macOS, Windows, or no display opened).

    Threads: message thread.
*/
class XEventSweep final : private juce::Timer
{
public:
    XEventSweep();

    static constexpr int intervalMs = 25;

private:
    void timerCallback() override;

    int connection = -1;
};
