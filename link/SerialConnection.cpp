#include "link/SerialConnection.h"

#include "link/SerialManager.h"
#include "link/ThreadChecks.h"

#include <algorithm>
#include <vector>

namespace vesk
{
SerialConnection::SerialConnection() = default;

SerialConnection::~SerialConnection()
{
    serialManager->unregisterConnection (this);
    onResponse = nullptr;
    onLog = nullptr;
    onParameter = nullptr;
}

bool SerialConnection::connect (const juce::String& path)
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("SerialConnection::connect to " + path);

    // Streams of an earlier port must stop before that port goes.
    output.reset();
    input.reset();
    port = std::make_unique<SerialPort> (path, debugFunction);

    if (port->portDescriptor != -1)
    {
        logger->logMessage ("SerialConnection:: serial port created.");
        output = std::make_unique<SerialPortOutputStream> (port.get());
        input = std::make_unique<SerialPortInputStream> (port.get());
        serialManager->registerConnection (this);
        return true;
    }

    logger->logMessage ("SerialConnection:: serial port does not exist.");

    // Most often the port is there but not for this user (no device rule), or
    // another program holds it: the system's reason tells which.
    if (port->openError.isNotEmpty())
        logger->logMessage ("SerialConnection:: open() failed for " + path + ": " + port->openError);

    return false;
}

void SerialConnection::disconnect()
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("SerialConnection::disconnect");
    serialManager->unregisterConnection (this);

    output.reset();
    input.reset();

    if (port != nullptr)
        port->close();
}

void SerialConnection::sendCommand (const juce::String& command, const juce::String& argument)
{
    logger->logMessage ("SerialConnection::sendCommand " + command + " : " + argument);

    auto line = commandMarker + command;

    if (argument.isNotEmpty())
        line << " " << argument;

    writeLine (output.get(), line);
}

void SerialConnection::writeLine (juce::OutputStream* stream, const juce::String& line)
{
    if (stream == nullptr)
        return;

    // One write per line, so that lines from several threads never interleave.
    const auto text = line + "\n";
    stream->write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

int SerialConnection::getBufferedByteCount() const
{
    VESK_ASSERT_MESSAGE_THREAD
    if (input != nullptr)
    {
        const juce::ScopedLock sl (input->bufferLock);
        return (int) input->bufferedBytes;
    }

    return 0;
}

bool SerialConnection::takeLine (juce::String& line, int& byteBudget)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (input == nullptr || byteBudget <= 0)
        return false;

    // The line is taken straight from the buffer under one lock, rather than a byte
    // at a time: lines received before the reader closed the port on an error are
    // still delivered, and a long burst costs one move of the buffer per line.
    std::vector<juce::juce_wchar> chars;
    {
        const juce::ScopedLock sl (input->bufferLock);

        const auto available = juce::jmin (byteBudget, (int) input->bufferedBytes, (int) input->buffer.getSize());
        const auto* bytes = static_cast<const unsigned char*> (input->buffer.getData());
        int end = 0;

        while (end < available && bytes[end] != '\n')
            ++end;

        if (end >= available)
            return false;

        chars.reserve ((size_t) end + 1);

        for (int i = 0; i < end; ++i)
            if (bytes[i] != 0)
                chars.push_back ((juce::juce_wchar) bytes[i]); // one character per byte, no UTF-8 decoding

        input->buffer.removeSection (0, (size_t) end + 1);
        input->bufferedBytes -= end + 1;
        byteBudget -= end + 1;
    }

    chars.push_back (0);
    line = juce::String (juce::CharPointer_UTF32 (chars.data())).trim();
    return true;
}

void SerialConnection::logDroppedLines()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (input == nullptr)
        return;

    for (auto n = input->takeDroppedLineCount(); n > 0; --n)
        logger->logMessage ("SerialConnection:: Line longer than " + juce::String (SerialPortInputStream::maxLineLength) + " bytes dropped");
}

bool SerialConnection::checkForLostPort()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (input == nullptr || port == nullptr || port->portDescriptor.load() != -1)
        return false;

    {
        // Lines that arrived before the port went are handled first.
        const juce::ScopedLock sl (input->bufferLock);
        const auto* bytes = static_cast<const char*> (input->buffer.getData());

        if (std::find (bytes, bytes + input->bufferedBytes, '\n') != bytes + input->bufferedBytes)
            return false;
    }

    logger->logMessage ("SerialConnection:: serial port lost.");
    serialManager->unregisterConnection (this);

    // A copy: the receiver may end this connection's life.
    if (auto lost = onPortLost)
        lost();

    return true;
}

void SerialConnection::signalStreamsToStop()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (output != nullptr)
    {
        output->signalThreadShouldExit();
        output->dataWaiting.signal();
    }

    if (input != nullptr)
        input->signalThreadShouldExit();
}

void SerialConnection::handleLine (const juce::String& line)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (line.startsWith (commandMarker))
    {
        // A blank anywhere makes the blank the separator, so "!eeprom 2:1" keeps its colon.
        const auto separator = line.containsChar (' ') ? " " : ":";
        const auto body = line.substring (commandMarker.length());
        const auto at = body.indexOf (separator);
        const auto key = at < 0 ? body : body.substring (0, at);
        const auto value = at < 0 ? juce::String() : body.substring (at + 1);

        if (onResponse)
            onResponse (key, value);

        return;
    }

    if (line.startsWith (logMarker) && onLog)
    {
        onLog (line.substring (logMarker.length()));
        return;
    }

    if (line.startsWith (parameterMarker) || line.startsWith (modelMarker))
        return;

    logger->logMessage ("SerialConnection:: Unknown Response :" + line);
}
} // namespace vesk
