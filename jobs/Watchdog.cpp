#include "jobs/Watchdog.h"

namespace vesk
{
Watchdog::Watchdog (int timeoutMs, std::function<void()> onExpired)
{
    thread = std::thread ([this, timeoutMs, onExpired = std::move (onExpired)]
                          {
                              {
                                  std::unique_lock<std::mutex> sl (mutex);

                                  if (disarmedChanged.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this]
                                                                { return disarmed; }))
                                      return;

                                  expired = true;
                              }

                              onExpired(); });
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> sl (mutex);
        disarmed = true;
    }

    disarmedChanged.notify_all();
    thread.join();
}
} // namespace vesk
