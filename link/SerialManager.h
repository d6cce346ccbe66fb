#pragma once

#include <juce_events/juce_events.h>

#include <vector>

namespace vesk
{
class SerialConnection;

/** The one line dispatcher of the process (reach it through
    juce::SharedResourcePointer): every 20 ms, on the message thread, it hands
    each registered connection's complete lines to that connection. The timer
    runs exactly while a connection is registered. */
class SerialManager : public juce::Timer
{
public:
    SerialManager() = default;
    ~SerialManager() override;

    /** Adds the connection once; the first one starts the timer. */
    void registerConnection (SerialConnection* connection);

    /** Removes the connection; the last one stops the timer. */
    void unregisterConnection (SerialConnection* connection);

    void timerCallback() override;

    std::vector<SerialConnection*> connections;

private:
    SerialConnection* dispatching = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SerialManager)
};
} // namespace vesk
