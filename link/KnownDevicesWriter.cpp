#include "link/KnownDevicesWriter.h"

#include <algorithm>
#include <utility>

namespace vesk
{
namespace
{
    // A lock freed by another process is seen at once (the wait hears of its release);
    // a lock held for good, a full disk or a folder that cannot be written is tried
    // again no more than every few seconds.
    constexpr int firstRetryDelayMs = 250;
    constexpr int longestRetryDelayMs = 2000;

    /** The pause after the n-th failed write in a row (from 1). */
    int retryDelayMs (int failuresInARow) noexcept
    {
        auto delay = firstRetryDelayMs;

        for (int i = 1; i < failuresInARow && delay < longestRetryDelayMs; ++i)
            delay *= 2;

        return std::min (delay, longestRetryDelayMs);
    }
} // namespace

KnownDevicesWriter::KnownDevicesWriter (const juce::File& f, std::function<void (const Written&)> callback)
    : juce::Thread ("KnownDevicesWriter")
    , file (f)
    , onWritten (std::move (callback))
{
    startThread();
}

KnownDevicesWriter::~KnownDevicesWriter()
{
    finish();

    // Never stopped by force: it may be renaming the file into place. Its last try
    // waits for the lock for a bounded time.
    waitForThreadToExit (-1);
}

uint64_t KnownDevicesWriter::write (const Table& held, const std::set<juce::String>& firstRecords)
{
    uint64_t number = 0;

    {
        const juce::ScopedLock sl (lock);
        number = ++requests;
        pending = Request { number, held, firstRecords };
    }

    notify();
    return number;
}

void KnownDevicesWriter::finish()
{
    signalThreadShouldExit();
    notify();
}

std::optional<KnownDevicesWriter::Request> KnownDevicesWriter::takeRequest()
{
    const juce::ScopedLock sl (lock);
    auto taken = std::move (pending);
    pending.reset();
    return taken;
}

void KnownDevicesWriter::putBack (Request request)
{
    const juce::ScopedLock sl (lock);

    // A newer table handed over meanwhile holds all this one holds.
    if (! pending.has_value())
        pending = std::move (request);
}

void KnownDevicesWriter::run()
{
    int failuresInARow = 0;

    while (! threadShouldExit())
    {
        auto request = takeRequest();

        if (! request.has_value())
        {
            wait (-1);
            continue;
        }

        if (attempt (*request, false))
        {
            failuresInARow = 0;
            continue;
        }

        putBack (std::move (*request));
        pause (retryDelayMs (++failuresInARow));
    }

    if (auto request = takeRequest())
        attempt (*request, true);
}

bool KnownDevicesWriter::attempt (const Request& request, bool lastTry)
{
    const auto giveUp = lastTry ? std::function<bool()>() : std::function<bool()> ([this]
                                                                                   { return threadShouldExit(); });
    auto written = file.save (request.held, request.firstRecords, giveUp);

    if (! written.has_value())
    {
        // Said once when writes start failing, not at every try; a wait cut short by
        // the end is followed by the last try, which speaks for itself.
        if (! failing && ! (giveUp && threadShouldExit()))
        {
            logger->logMessage ("AppModel::Devices file not updated");
            failing = true;
        }

        return false;
    }

    failing = false;

    if (! threadShouldExit())
        onWritten ({ request.number, request.firstRecords, std::move (*written) });

    return true;
}

void KnownDevicesWriter::pause (int milliseconds)
{
    // New tables do not cut it short: while writes fail, tries stay spaced out.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    for (auto now = juce::Time::getMillisecondCounter(); now < end && ! threadShouldExit(); now = juce::Time::getMillisecondCounter())
        wait ((int) (end - now));
}
} // namespace vesk
