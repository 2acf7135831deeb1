#pragma once

#include <juce_core/juce_core.h>

/** Names each folder to scan that is there but cannot be listed, on standard error; false when
    there was one. Folders that are not there are left to the scan, which skips them.

    Threads: any; it only reads the file system and writes to standard error.
*/
bool warnOfFoldersNotListed (const juce::StringArray& folders);
