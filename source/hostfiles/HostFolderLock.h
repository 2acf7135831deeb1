#pragma once

#include <juce_core/juce_core.h>

/**
    Keeps a second scan, in this process or another, off a host data folder while one scan uses
    it: the window and the command-line scanner share the folder's three files.

    The lock is the system's advisory lock (flock) on the folder itself, so taking it writes
    nothing, and it ends with the process however the process ends. Each lock holds its own
    descriptor of the folder, so two locks on one folder exclude each other in one process too.
    The descriptor is not inherited by the helper process.

    Threads: any thread, one object per thread.
*/
class HostFolderLock final
{
public:
    /** Creates the folder when it is missing, then tries to lock it without waiting. */
    explicit HostFolderLock (const juce::File& folder);

    /** Releases the lock. */
    ~HostFolderLock();

    /** True when another scan holds the folder. A folder that could not be made or opened is
        not locked and not reported as held: every write of a scan there fails and is reported.
    */
    bool isHeldElsewhere() const { return heldElsewhere; }

private:
    int descriptor = -1;
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (HostFolderLock)
};
