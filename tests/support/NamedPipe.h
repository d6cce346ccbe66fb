#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesktest
{
/** A named pipe (FIFO) at the given path with nobody writing to it: opening it
    for reading blocks. So that a test of code that blocks on it fails rather
    than hangs, a watchdog opens and closes the writing end after the grace time
    (and again every 100 ms until destroyed), which gives a blocked reader its
    end of file. The pipe is removed on destruction. */
class NamedPipe
{
public:
    NamedPipe (const juce::File& path, int graceMs = 10000);
    ~NamedPipe();

    bool wasCreated() const noexcept { return created; }

    /** The watchdog had to let a blocked reader go. */
    bool hadToRelease() const noexcept { return releases.load() > 0; }

private:
    void watch (int graceMs);

    juce::File file;
    bool created = false;
    std::atomic<int> releases { 0 };
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread watchdog;

    JUCE_DECLARE_NON_COPYABLE (NamedPipe)
};
} // namespace vesktest
