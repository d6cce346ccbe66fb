#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vesk
{
/** A worker thread that runs one job, handed over before each start. */
class LongRunningAction : public juce::Thread
{
public:
    /** stackSize 0 is the system's default. */
    explicit LongRunningAction (const juce::String& name, size_t stackSize = 0);
    ~LongRunningAction() override;

    void run() override;

    /** Replaced only while the thread is not running. */
    std::function<void (LongRunningAction*)> job;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LongRunningAction)
};
} // namespace vesk
