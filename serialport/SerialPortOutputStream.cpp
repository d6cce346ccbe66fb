#include "serialport/SerialPortOutputStream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace
{
constexpr int maxChunk = 128;
constexpr int stopCheckMs = 100;
} // namespace

SerialPortOutputStream::SerialPortOutputStream (SerialPort* serialPort, PortWriter writer)
    : juce::Thread ("SerialOutThread")
    , port (serialPort)
    , portWriter (std::move (writer))
{
    // A port that is never written must not pass for a working one: closed, it is
    // taken for lost like one that failed, and connected afresh.
    if (! startThread() && port != nullptr)
    {
        port->report ("SerialPortOutputStream::run", "could not start thread");
        port->close();
    }
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    signalThreadShouldExit();
    cancel();

    // Without a time limit: the thread uses this object's fields, which go as soon
    // as this returns. It hears the request within one poll time-out.
    waitForThreadToExit (-1);
}

void SerialPortOutputStream::cancel()
{
}

void SerialPortOutputStream::flush()
{
}

bool SerialPortOutputStream::setPosition (juce::int64)
{
    return false;
}

juce::int64 SerialPortOutputStream::getPosition()
{
    return -1;
}

bool SerialPortOutputStream::write (const void* dataToWrite, size_t numberOfBytes)
{
    if (numberOfBytes > 0)
    {
        const juce::ScopedLock sl (bufferLock);
        buffer.append (dataToWrite, numberOfBytes);
        bufferedBytes += (int) numberOfBytes;
    }

    dataWaiting.signal();
    return true;
}

void SerialPortOutputStream::run()
{
    const juce::String tag ("SerialPortOutputStream::run");

    if (port == nullptr)
        return;

    port->report (tag, "starting thread");

    while (! threadShouldExit() && port->portDescriptor.load() != -1)
    {
        if (bufferedBytes.load() == 0)
        {
            dataWaiting.wait (stopCheckMs);

            if (bufferedBytes.load() == 0)
                continue;
        }

        char chunk[maxChunk];
        int count = 0;

        {
            const juce::ScopedLock sl (bufferLock);
            count = juce::jmin (bufferedBytes.load(), maxChunk);
            buffer.copyTo (chunk, 0, (size_t) count);
        }

        const int fd = port->acquireDescriptor();

        if (fd == -1)
            break;

        // A device that stops reading would block a waiting write() for good, and
        // with it the destructor: room is waited for in short steps here, and the
        // write itself never waits (the port's descriptor is non-blocking).
        pollfd p { fd, POLLOUT, 0 };

        if (::poll (&p, 1, stopCheckMs) == 0)
        {
            port->releaseDescriptor();
            continue;
        }

        ssize_t written = 0;
        int error = 0;

        do
        {
            errno = 0;
            written = portWriter ? portWriter (fd, chunk, (size_t) count) : ::write (fd, chunk, (size_t) count);
            error = errno;
        } while (written == -1 && error == EINTR);

        port->releaseDescriptor();

        // The descriptor never blocks: a device that took nothing after all is
        // waited for again in poll(), where a stop request is heard.
        if (written == -1 && (error == EAGAIN || error == EWOULDBLOCK))
            continue;

        if (written <= 0)
        {
            port->report (tag, "::write() couldn't write anything, errno: " + juce::String (error));
            port->close();
            break;
        }

        const juce::ScopedLock sl (bufferLock);
        buffer.removeSection (0, (size_t) written);
        bufferedBytes -= (int) written;
    }

    port->report (tag, "stoping thread");
}
