#pragma once

#include <juce_core/juce_core.h>

namespace vesktest
{
/** Holds an exclusive flock on a file, through an open file description of its own,
    as another process holding it would: a stopped instance, or one stuck in fsync.
    The folder and the file are made when missing. release() or the end frees it. */
class HeldFileLock
{
public:
    explicit HeldFileLock (const juce::File& file);
    ~HeldFileLock();

    /** True while the lock is held. */
    bool isHeld() const noexcept { return fd >= 0; }

    /** Frees the lock by closing the file, as a holder that ends does. */
    void release();

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (HeldFileLock)
};
} // namespace vesktest
