#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

/** Put first in the body of a function that must run on the message thread: the
    thread that made the MessageManager (the application's main thread; in the
    tests, the thread that runs each test and its message loop). Where jasserts
    are on (debug builds) a call from any other thread is an assertion; in a build
    configured with VESK_THREAD_CHECKS=ON (CI's checked build) it stops the
    program with the file and line. Elsewhere it costs nothing. */
#if VESK_THREAD_CHECKS
#define VESK_ASSERT_MESSAGE_THREAD ::vesk::threadchecks::requireMessageThread (__FILE__, __LINE__);
#else
#define VESK_ASSERT_MESSAGE_THREAD JUCE_ASSERT_MESSAGE_THREAD
#endif

namespace vesk::threadchecks
{
/** Stops the program when the caller is not on the message thread. */
inline void requireMessageThread (const char* file, int line)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    std::fprintf (stderr, "%s:%d: runs off the message thread\n", file, line);
    std::fflush (stderr);
    std::abort();
}
} // namespace vesk::threadchecks
