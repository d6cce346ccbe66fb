/*
 * A watch thread waits out the timeout on the condition variable; the destructor sets disarmed and
 * wakes it, so the function runs only if the time passes first.
 */
#include "jobs/Watchdog.h"

#include <system_error>

namespace vesk
{
Watchdog::Watchdog (int timeoutMs, std::function<void()> onExpired)
{
    auto watch = [this, timeoutMs, onExpired = std::move (onExpired)]
    {
        {
            std::unique_lock<std::mutex> sl (mutex);

            if (disarmedChanged.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this]
                                          { return disarmed; }))
                return;

            expired = true;
        }

        // Called outside the lock, so the destructor can still set disarmed and then wait in
        // join() for this call to end.
        onExpired();
    };

    try
    {
        thread = std::thread (std::move (watch));
    }
    catch (const std::system_error&)
    {
        // Not armed: the owner finds out through isArmed().
    }
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> sl (mutex);
        disarmed = true;
    }

    disarmedChanged.notify_all();

    if (thread.joinable())
        thread.join();
}
} // namespace vesk
