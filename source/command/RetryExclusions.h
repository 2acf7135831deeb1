#pragma once

#include "CommandLine.h"

/** --retry and --retry-all: takes the plugins asked for off the exclude list, so that the next
    scan tries them again, and names each on standard output. A plugin given to --retry that is
    not on the list is named on standard error, with how a plugin of its name is listed. Returns
    the exit status.

    Threads: main's thread; it needs no message thread, and runs before JUCE starts.
*/
int retryExclusions (const CommandLine& commandLine);
