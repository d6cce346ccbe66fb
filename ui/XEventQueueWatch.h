#pragma once

#include <juce_events/juce_events.h>

namespace vesk
{
/** Hands the message loop the X events that wait unseen in the X client library's
    queue.

    JUCE reads the display connection only when its socket has data. An event that
    arrives together with the reply to one of JUCE's own requests (the mouse position
    is asked for every 100 ms) is queued by the library while the socket is emptied,
    and then waits until some other event arrives: on a quiet display possibly never,
    which lost a window's close request. On Linux this looks at that queue every
    50 ms, on the message thread; elsewhere it does nothing. */
class XEventQueueWatch : private juce::Timer
{
public:
    XEventQueueWatch();
    ~XEventQueueWatch() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (XEventQueueWatch)
};
} // namespace vesk
