/*
 * Tests Watchdog from its behaviour alone. It must call its callback exactly once after the given
 * milliseconds, never if destroyed first, and its destructor must wait for a call already running.
 * The callback runs on another thread, so its counters are atomics and the tests poll them.
 */
#include "jobs/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Checks every 10 ms, at most 1000 times (about 10 s), and returns whether value has reached
// wanted.
bool waitUntil (const std::atomic<int>& value, int wanted)
{
    for (int i = 0; i < 1000 && value.load() < wanted; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return value.load() >= wanted;
}

TEST (Watchdog, CallsOnceWhenTheTimeRunsOut)
{
    std::atomic<int> calls { 0 };
    vesk::Watchdog watchdog (50, [&calls]
                             { ++calls; });

    EXPECT_TRUE (watchdog.isArmed());
    ASSERT_TRUE (waitUntil (calls, 1));
    EXPECT_TRUE (watchdog.hasExpired());
    // Waits twice the 50 ms time again, so a second call would have had time to happen.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (calls.load(), 1);
}

TEST (Watchdog, NeverCallsWhenDestroyedInTime)
{
    std::atomic<int> calls { 0 };

    {
        vesk::Watchdog watchdog (60000, [&calls]
                                 { ++calls; });
        EXPECT_FALSE (watchdog.hasExpired());
    }

    EXPECT_EQ (calls.load(), 0);
}

TEST (Watchdog, DestructionWaitsForACallInProgress)
{
    std::atomic<int> started { 0 };
    std::atomic<int> finished { 0 };

    {
        // A time of 0 starts the callback at once, and its 200 ms sleep makes destruction overlap
        // the call. finished being 1 after the scope shows the destructor waited.
        vesk::Watchdog watchdog (0, [&]
                                 {
                                     ++started;
                                     std::this_thread::sleep_for (std::chrono::milliseconds (200));
                                     ++finished; });
        ASSERT_TRUE (waitUntil (started, 1));
    }

    EXPECT_EQ (finished.load(), 1);
}
} // namespace
