#pragma once

/** On macOS, creates AppKit's shared application (NSApp) with no Dock icon and no menu bar, as a
    program without windows: JUCE's dispatch loop is NSApp's own run loop, and a program that
    JUCEApplicationBase::main did not start has none, so the loop would return at once. Elsewhere
    does nothing.

    Threads: main's, before JUCE starts, as JUCEApplicationBase::main does it.
*/
void createSharedApplication();
