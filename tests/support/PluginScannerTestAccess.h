#pragma once

#include "PluginScanner.h"

// The scanner's timer, for the tests that must place a tick themselves or hold the ticks off.
struct PluginScannerTestAccess
{
    static void timerTick (PluginScanner& s)             { s.timerCallback(); }
    static void stopTimer (PluginScanner& s)             { s.stopTimer(); }
    static bool isTimerRunning (const PluginScanner& s)  { return s.isTimerRunning(); }
};
