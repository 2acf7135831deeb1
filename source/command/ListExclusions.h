#pragma once

/** --list-excluded: each excluded plugin on a line of standard output, its path, when and why,
    separated by tabs. The list is read under the same lock as a scan, so that it never meets a
    scan halfway. Returns the exit status.

    Threads: main's thread; it needs no message thread, and runs before JUCE starts.
*/
int listExclusions();
