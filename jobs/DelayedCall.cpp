#include "jobs/DelayedCall.h"

#include "link/ThreadChecks.h"

namespace vesk
{
DelayedCall::DelayedCall (int milliseconds, std::function<void()> call)
    : function (std::move (call))
{
    VESK_ASSERT_MESSAGE_THREAD
    startTimer (milliseconds);
}

DelayedCall::~DelayedCall()
{
    VESK_ASSERT_MESSAGE_THREAD
    stopTimer();
}

void DelayedCall::timerCallback()
{
    VESK_ASSERT_MESSAGE_THREAD
    stopTimer();

    // Taken out first: the call may destroy this object.
    const auto call = std::move (function);
    function = nullptr;

    if (call)
        call();
}
} // namespace vesk
