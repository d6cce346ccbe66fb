#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vesk
{
/** A call made once on the message thread after a delay, unless this is destroyed
    first. Unlike juce::Timer::callAfterDelay, whose timer lives until it fires, it
    ends with its owner. Made and destroyed on the message thread. */
class DelayedCall : private juce::Timer
{
public:
    DelayedCall (int milliseconds, std::function<void()> call);
    ~DelayedCall() override;

private:
    void timerCallback() override;

    std::function<void()> function;

    JUCE_DECLARE_NON_COPYABLE (DelayedCall)
};
} // namespace vesk
