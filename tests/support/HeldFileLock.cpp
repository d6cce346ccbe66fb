/*
 * Takes an exclusive, non-blocking flock on the file when constructed, and drops it by closing the
 * descriptor on release() or destruction.
 */
#include "support/HeldFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vesktest
{
HeldFileLock::HeldFileLock (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    // If the lock is already taken, the descriptor is closed at once, so isHeld() reports false
    // rather than the constructor waiting.
    if (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) != 0)
        release();
}

HeldFileLock::~HeldFileLock()
{
    release();
}

void HeldFileLock::release()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}
} // namespace vesktest
