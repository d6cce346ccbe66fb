/*
 * Makes a FIFO and, only when mkfifo succeeds, starts a watchdog thread. The watchdog waits out
 * the grace time, then opens and closes the writing end every 100 ms. It stops when the destructor
 * sets stopping under the mutex and wakes it. The destructor joins the thread before unlinking the
 * FIFO.
 */
#include "support/NamedPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesktest
{
namespace
{
    /** Opening the writing end wakes a reader blocked in open(); closing it gives that reader end of file. */
    bool releaseReader (const juce::File& file)
    {
        // O_NONBLOCK makes this open fail at once when no reader is present, rather than wait for
        // one.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false; // nobody is reading

        ::close (fd);
        return true;
    }
} // namespace

NamedPipe::NamedPipe (const juce::File& path, int graceMs)
    : file (path)
{
    created = ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;

    if (created)
        watchdog = std::thread ([this, graceMs]
                                { watch (graceMs); });
}

NamedPipe::~NamedPipe()
{
    {
        const std::lock_guard<std::mutex> sl (mutex);
        stopping = true;
    }

    stopped.notify_all();

    if (watchdog.joinable())
        watchdog.join();

    if (created)
        ::unlink (file.getFullPathName().toRawUTF8());
}

void NamedPipe::watch (int graceMs)
{
    std::unique_lock<std::mutex> sl (mutex);

    // If destruction happens during the grace time, the watch ends without a single release.
    if (stopped.wait_for (sl, std::chrono::milliseconds (graceMs), [this]
                          { return stopping; }))
        return;

    while (! stopping)
    {
        if (releaseReader (file))
            ++releases;

        stopped.wait_for (sl, std::chrono::milliseconds (100), [this]
                          { return stopping; });
    }
}
} // namespace vesktest
