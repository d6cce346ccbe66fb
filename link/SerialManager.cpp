#include "link/SerialManager.h"

#include "link/SerialConnection.h"
#include "link/ThreadChecks.h"

#include <algorithm>

namespace vesk
{
SerialManager::~SerialManager()
{
    stopTimer();
}

void SerialManager::registerConnection (SerialConnection* connection)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (connection == nullptr || std::find (connections.begin(), connections.end(), connection) != connections.end())
        return;

    connections.push_back (connection);

    if (connections.size() == 1)
        startTimer (20);
}

void SerialManager::unregisterConnection (SerialConnection* connection)
{
    VESK_ASSERT_MESSAGE_THREAD
    connections.erase (std::remove (connections.begin(), connections.end(), connection), connections.end());

    if (connection == dispatching)
        dispatching = nullptr;

    if (connections.empty())
        stopTimer();
}

void SerialManager::timerCallback()
{
    VESK_ASSERT_MESSAGE_THREAD
    // A copy, so that a callback that registers another connection does not move
    // the list under our feet; one unregistered meanwhile is skipped.
    const auto snapshot = connections;

    for (auto* connection : snapshot)
    {
        if (std::find (connections.begin(), connections.end(), connection) == connections.end())
            continue;

        // Only what is buffered now: a module that never pauses must not keep
        // this tick, and the message thread, to itself.
        auto budget = connection->getBufferedByteCount();
        juce::String line;
        dispatching = connection;
        connection->logDroppedLines();

        while (dispatching == connection && connection->takeLine (line, budget))
            connection->handleLine (line);

        if (dispatching == connection)
            connection->checkForLostPort();

        dispatching = nullptr;
    }
}
} // namespace vesk
