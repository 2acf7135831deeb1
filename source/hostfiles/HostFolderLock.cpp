#include "HostFolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

HostFolderLock::HostFolderLock (const juce::File& folder)
{
    folder.createDirectory();
    descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (descriptor < 0)
        return;

    while (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EINTR)
            continue;

        heldElsewhere = (errno == EWOULDBLOCK);
        ::close (descriptor);
        descriptor = -1;
        return;
    }
}

HostFolderLock::~HostFolderLock()
{
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close (descriptor);
}
