#pragma once

#include <juce_core/juce_core.h>

#include <pthread.h>

namespace vesktest
{
/** For its lifetime no thread of this process that takes the default stack size
    (every juce::Thread made without a size) can start: the default stack is made
    larger than any system gives. Keep it to the few calls under test. */
class ThreadStartFailure
{
public:
    ThreadStartFailure();
    ~ThreadStartFailure();

private:
    pthread_attr_t previous;

    JUCE_DECLARE_NON_COPYABLE (ThreadStartFailure)
};
} // namespace vesktest
