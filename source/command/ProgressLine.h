#pragma once

#include "ScanActivity.h"

/**
    The progress line on standard error, redrawn in place: the share of the format's plugins
    done and what the scan is doing. Log lines written to a terminal pass above it: hide it before
    writing one, and draw it again after. It shows only while standard error is a terminal.

    Threads: message thread (the scanner's callbacks).
*/
class ProgressLine final
{
public:
    ProgressLine();

    /** The share of the format's plugins done, from 0 to 1. */
    void setProgress (float progress);

    void setActivity (const ScanActivity& now);

    /** Clears the line, so that what is written next starts at the left. */
    void hide();

    /** Draws the line again, after hide(). */
    void draw();

private:
    const bool enabled;
    bool shown = false;
    int percent = 0;
    ScanActivity activity;
};
