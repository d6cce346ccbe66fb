#include "serialport/SerialPortInputStream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace
{
constexpr int stopCheckMs = 100;

// A tty whose far side has gone (board unplugged, pty master closed) answers
// every read with 0 at once, like the VTIME time-out; only poll tells them apart.
bool isHungUp (int fd)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
} // namespace

SerialPortInputStream::SerialPortInputStream (SerialPort* serialPort)
    : juce::Thread ("SerialInThread")
    , port (serialPort)
{
    // A port that is never read must not pass for a working one: closed, it is
    // taken for lost like one that failed, and connected afresh.
    if (! startThread() && port != nullptr)
    {
        port->report ("SerialPortInputStream::run", "could not start thread");
        port->close();
    }
}

SerialPortInputStream::~SerialPortInputStream()
{
    signalThreadShouldExit();
    cancel();

    // Without a time limit: the thread uses this object's fields, which go as soon
    // as this returns. It hears the request within one poll time-out.
    waitForThreadToExit (-1);
}

void SerialPortInputStream::cancel()
{
}

juce::int64 SerialPortInputStream::getTotalLength()
{
    const juce::ScopedLock sl (bufferLock);
    return bufferedBytes;
}

bool SerialPortInputStream::isExhausted()
{
    const juce::ScopedLock sl (bufferLock);
    return bufferedBytes == 0;
}

int SerialPortInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (port == nullptr || port->portDescriptor.load() == -1)
        return -1;

    const juce::ScopedLock sl (bufferLock);
    const int count = juce::jmax (0, juce::jmin (bufferedBytes, maxBytesToRead));

    if (count > 0)
    {
        buffer.copyTo (destBuffer, 0, (size_t) count);
        buffer.removeSection (0, (size_t) count);
        bufferedBytes -= count;
    }

    return count;
}

juce::String SerialPortInputStream::readNextLine()
{
    juce::String line;

    for (;;)
    {
        unsigned char byte = 0;

        if (read (&byte, 1) != 1 || byte == '\n')
            break;

        // Protocol words are ASCII; a byte above 0x7f stands for the Latin-1 character of that value.
        if (byte != 0)
            line += (juce::juce_wchar) byte;
    }

    return line.trim();
}

juce::int64 SerialPortInputStream::getPosition()
{
    return 0;
}

bool SerialPortInputStream::setPosition (juce::int64)
{
    return false;
}

void SerialPortInputStream::run()
{
    const juce::String tag ("SerialPortInputStream::run");

    if (port == nullptr)
        return;

    port->report (tag, "starting thread");

    // After a byte the next one is often waiting already: only an empty read leads to a wait.
    bool mayHaveInput = false;

    while (! threadShouldExit())
    {
        const int fd = port->acquireDescriptor();

        if (fd == -1)
            break;

        if (! mayHaveInput)
        {
            // Waiting here rather than in read() keeps a stop request heard within
            // the wait, also on a device that ignores the VTIME read time-out.
            pollfd p { fd, POLLIN, 0 };
            const int ready = ::poll (&p, 1, stopCheckMs);

            if (ready == 0 || (ready == -1 && errno == EINTR))
            {
                port->releaseDescriptor();
                continue;
            }
        }

        unsigned char byte = 0;
        errno = 0;
        const auto result = ::read (fd, &byte, 1);
        const int error = errno;
        const bool hungUp = result == 0 && isHungUp (fd);
        port->releaseDescriptor();

        mayHaveInput = result == 1;

        if (result == 1)
        {
            if (store (byte))
            {
                const int mode = notifyMode.load();

                if (mode == 2 || (mode == 1 && (char) byte == notifyChar.load()))
                    sendChangeMessage();
            }

            continue;
        }

        if ((result == 0 && ! hungUp) || (result == -1 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)))
            continue;

        port->report (tag, "::read() returned " + juce::String ((int) result) + ", errno: " + juce::String (error));
        port->close();
        break;
    }

    port->report (tag, "stoping thread");
}

bool SerialPortInputStream::store (unsigned char byte)
{
    const juce::ScopedLock sl (bufferLock);

    if (byte == '\n')
    {
        const bool endsDroppedLine = droppingLine;
        droppingLine = false;
        lineLength = 0;

        if (endsDroppedLine)
            return false;
    }
    else if (droppingLine)
    {
        return false;
    }
    else if (lineLength >= maxLineLength)
    {
        // A line this long is no reply: what is held of it goes, and the rest up to
        // its line feed is never stored, so memory stays bounded whatever arrives.
        const int held = juce::jmin (lineLength, bufferedBytes);
        buffer.setSize (buffer.getSize() - (size_t) held);
        bufferedBytes -= held;
        lineLength = 0;
        droppingLine = true;
        ++droppedLines;
        return false;
    }
    else
    {
        ++lineLength;
    }

    buffer.append (&byte, 1);
    ++bufferedBytes;
    return true;
}

int SerialPortInputStream::takeDroppedLineCount()
{
    const juce::ScopedLock sl (bufferLock);
    return std::exchange (droppedLines, 0);
}
