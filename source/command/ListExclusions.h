#pragma once

/** --list-excluded: each excluded plugin on a line of standard output, its path, when and why
    (with the failure's cause where one was recorded), separated by tabs. With `details`, the lines
    of what the system said and the plugin printed follow each plugin's, indented (ExclusionDetails),
    so that a script that wants only the plugins' lines takes those that do not start with a
    space. The list is read under the same lock as a scan, so that it never meets a scan halfway.
    Returns the exit status.

    Threads: main's thread; it needs no message thread, and runs before JUCE starts.
*/
int listExclusions (bool details);
