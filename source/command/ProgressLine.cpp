#include "ProgressLine.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

ProgressLine::ProgressLine() : enabled (::isatty (STDERR_FILENO) != 0) {}

void ProgressLine::setProgress (float progress)
{
    percent = juce::roundToInt (progress * 100.0f);
    draw();
}

void ProgressLine::setActivity (const ScanActivity& now)
{
    // A format's listing begins its share again.
    if (now.listing)
        percent = 0;

    activity = now;
    shown = true;
    draw();
}

void ProgressLine::hide()
{
    if (enabled && shown)
        std::fputs ("\r\033[K", stderr);
}

void ProgressLine::draw()
{
    if (! enabled || ! shown)
        return;

    // One terminal row, as a wrapped line could not be redrawn in place.
    winsize size {};
    const int columns = ::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
    const auto prefix = "[" + juce::String (percent).paddedLeft (' ', 3) + "%] ";
    std::fputs (("\r\033[K" + prefix + activity.describe (columns - 1 - prefix.length())).toRawUTF8(), stderr);
    std::fflush (stderr);
}
