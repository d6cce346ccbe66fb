// The message-thread check: quiet on the thread that runs the tests and their
// message loop, fatal elsewhere in a build made with VESK_THREAD_CHECKS.
#include "link/ThreadChecks.h"

#include <gtest/gtest.h>

#include <thread>

TEST (ThreadChecks, PassesOnTheThreadThatRunsTheMessageLoop)
{
    EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    VESK_ASSERT_MESSAGE_THREAD
}

TEST (ThreadChecks, StopsACallFromAnotherThread)
{
#if VESK_THREAD_CHECKS
    EXPECT_DEATH (std::thread ([]
                               { VESK_ASSERT_MESSAGE_THREAD })
                      .join(),
                  "ThreadChecksTests.cpp:[0-9]+: runs off the message thread");
#else
    GTEST_SKIP() << "built without VESK_THREAD_CHECKS";
#endif
}
