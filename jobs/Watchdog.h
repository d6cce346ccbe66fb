#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk
{
/** Calls a function once, on a thread of its own, unless it is destroyed within
    the given time. The destructor waits for a call in progress. When no thread
    can be started it is not armed, and never calls. */
class Watchdog
{
public:
    Watchdog (int timeoutMs, std::function<void()> onExpired);
    ~Watchdog();

    /** Its thread runs: the function will be called if the time runs out. */
    bool isArmed() const noexcept { return thread.joinable(); }

    /** The time ran out and the function was called (or is being called). */
    bool hasExpired() const noexcept { return expired.load(); }

private:
    std::mutex mutex;
    std::condition_variable disarmedChanged;
    bool disarmed = false;
    std::atomic<bool> expired { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Watchdog)
};
} // namespace vesk
