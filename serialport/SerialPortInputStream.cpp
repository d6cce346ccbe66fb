#include "serialport/SerialPortInputStream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace
{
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
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    signalThreadShouldExit();
    cancel();
    waitForThreadToExit (5000);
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

    while (! threadShouldExit())
    {
        const int fd = port->acquireDescriptor();

        if (fd == -1)
            break;

        unsigned char byte = 0;
        errno = 0;
        const auto result = ::read (fd, &byte, 1);
        const int error = errno;
        const bool hungUp = result == 0 && isHungUp (fd);
        port->releaseDescriptor();

        if (result == 1)
        {
            {
                const juce::ScopedLock sl (bufferLock);
                buffer.append (&byte, 1);
                ++bufferedBytes;
            }

            const int mode = notifyMode.load();

            if (mode == 2 || (mode == 1 && (char) byte == notifyChar.load()))
                sendChangeMessage();

            continue;
        }

        if ((result == 0 && ! hungUp) || (result == -1 && error == EINTR))
            continue;

        port->report (tag, "::read() returned " + juce::String ((int) result) + ", errno: " + juce::String (error));
        port->close();
        break;
    }

    port->report (tag, "stoping thread");
}
