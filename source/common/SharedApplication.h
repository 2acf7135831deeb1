#pragma once

/** On macOS, creates AppKit's shared application (NSApp) with no Dock icon and no menu bar, as a
    program without windows. The command needs it: JUCE's dispatch loop is NSApp's own run loop,
    and a program that JUCEApplicationBase::main did not start has none, so the loop would return
    at once. The helper makes it so that a plugin that starts AppKit finds it, and gives the helper
    no Dock icon. Elsewhere does nothing.

    Threads: main's, before JUCE starts, as JUCEApplicationBase::main does it.
*/
void createSharedApplication();
