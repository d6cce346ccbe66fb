#pragma once

#include "link/SharedLogger.h"
#include "serialport/SerialPort.h"
#include "serialport/SerialPortInputStream.h"
#include "serialport/SerialPortOutputStream.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace vesk
{
class SerialManager;

/** One module's serial line: owns the port and its two stream threads, frames
    outgoing commands as lines and hands incoming lines, split by the shared
    SerialManager, to the callbacks. Used on the message thread, except
    sendCommand and writeLine, which any thread may call. */
class SerialConnection
{
public:
    SerialConnection();
    ~SerialConnection();

    /** Opens the port at the path and starts reading; true when the port opened. */
    bool connect (const juce::String& path);

    /** Stops both stream threads (queued bytes are dropped) and closes the port. */
    void disconnect();

    /** Queues the line "!" + command [+ " " + argument]; without an open port it is only logged. */
    void sendCommand (const juce::String& command, const juce::String& argument);

    /** Writes the text and one LF as UTF-8 in a single write; nothing for a null stream. */
    static void writeLine (juce::OutputStream* stream, const juce::String& line);

    /** For the dispatcher: takes the oldest complete line out of the input buffer,
        looking no further than byteBudget bytes (reduced by what was taken). The
        line loses its LF and NUL bytes and is trimmed. False when there is none. */
    bool takeLine (juce::String& line, int& byteBudget);

    /** Bytes received and not yet taken (0 without an input stream). */
    int getBufferedByteCount() const;

    /** Hands one received line to the callback its first characters name. */
    void handleLine (const juce::String& line);

    /** For the dispatcher: logs each line the reader dropped as over-long. */
    void logDroppedLines();

    /** For the dispatcher, after the lines: when the open port was closed from
        below (hung up or failed) and no complete line is left, unregisters and
        calls onPortLost. True when it did. */
    bool checkForLostPort();

    /** Asks both stream threads to stop without waiting for them, so that many
        connections can be stopped at once; disconnect or destruction then waits. */
    void signalStreamsToStop();

    std::function<void (juce::String key, juce::String value)> onResponse;
    std::function<void (juce::String name, juce::String value)> onParameter;
    std::function<void (juce::String text)> onLog;

    /** Called on the message thread, once, when the open port hung up or failed
        (its lines received before that are handled first). */
    std::function<void()> onPortLost;
    std::function<void (juce::String, juce::String)> debugFunction = [] (juce::String, juce::String) {};

    juce::String commandMarker { "!" };
    juce::String parameterMarker { "@" };
    juce::String logMarker { "#" };
    juce::String modelMarker { ":MODEL" };

    std::unique_ptr<SerialPort> port;
    std::unique_ptr<SerialPortInputStream> input;
    std::unique_ptr<SerialPortOutputStream> output;

    juce::SharedResourcePointer<SharedLogger> logger;
    juce::SharedResourcePointer<SerialManager> serialManager;

private:
    JUCE_DECLARE_NON_COPYABLE (SerialConnection)
};
} // namespace vesk
