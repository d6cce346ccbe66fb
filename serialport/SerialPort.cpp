#include "serialport/SerialPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if JUCE_MAC
#include <IOKit/serial/ioss.h>
#endif

namespace
{
// On a pseudo-terminal the exclusive mark belongs to the terminal and outlives the
// descriptor while the far side stays open: left set, it refuses the next open to
// everyone but root.
void releaseAndClose (int fd)
{
    ioctl (fd, TIOCNXCL);
    ::close (fd);
}
} // namespace

SerialPort::SerialPort (juce::String path, DebugCallback callback)
    : portPath (std::move (path))
    , debugCallback (std::move (callback))
{
    open();

    if (portDescriptor.load() != -1)
        setConfig();
}

SerialPort::~SerialPort()
{
    close();

    // Both stream threads have ended before the port goes, so nobody holds it now.
    const std::lock_guard<std::mutex> sl (descriptorLock);

    if (descriptorToClose != -1)
        releaseAndClose (std::exchange (descriptorToClose, -1));
}

void SerialPort::report (const juce::String& tag, const juce::String& message) const
{
    if (debugCallback)
        debugCallback (tag, message);
}

void SerialPort::open()
{
    const juce::String tag ("SerialPort::open");
    report (tag, "opening port:" + portPath);

    const int fd = ::open (portPath.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (fd == -1)
    {
        const int error = errno;
        openError = std::strerror (error);
        report (tag, "open() failed: " + openError);
        return;
    }

    openError = {};

    portDescriptor.store (fd);

    if (ioctl (fd, TIOCEXCL) == -1)
        report (tag, "ioctl error, non critical");

    // The descriptor stays non-blocking: both stream threads wait in poll() with a
    // short time-out instead, so that a device that ignores VTIME or stops reading
    // can never keep a thread from hearing that it should stop.
    if (fcntl (fd, F_SETFL, O_NONBLOCK) == -1)
    {
        report (tag, "fcntl error");
        close();
        return;
    }

    termios settings {};

    if (tcgetattr (fd, &settings) == -1)
    {
        report (tag, "can't get port settings to set timeouts");
        close();
        return;
    }

    cfmakeraw (&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;

    if (tcsetattr (fd, TCSANOW, &settings) == -1)
    {
        report (tag, "can't set port settings (timeouts)");
        close();
    }
}

void SerialPort::setConfig()
{
    const juce::String tag ("SerialPort::setConfig");
    const int fd = portDescriptor.load();

    termios settings {};
    cfmakeraw (&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;
    settings.c_cflag |= (CREAD | CLOCAL);
    cfsetspeed (&settings, B9600);
    settings.c_cflag |= CS8;

    if (tcsetattr (fd, TCSANOW, &settings) == -1)
    {
        report (tag, "can't set port settings");
        return;
    }

#if JUCE_MAC
    speed_t speed = 19200;
    const bool speedSet = ioctl (fd, IOSSIOSPEED, &speed) != -1;
#else
    cfsetspeed (&settings, B19200);
    const bool speedSet = tcsetattr (fd, TCSANOW, &settings) != -1;
#endif

    if (! speedSet)
        report (tag, "can't set baud rate");
}

void SerialPort::close()
{
    report ("SerialPort::close", "closing port:" + portPath);

    const std::lock_guard<std::mutex> sl (descriptorLock);
    const int fd = portDescriptor.exchange (-1);

    if (fd == -1)
        return;

    if (descriptorUsers == 0)
        releaseAndClose (fd);
    else
        descriptorToClose = fd;
}

int SerialPort::acquireDescriptor()
{
    const std::lock_guard<std::mutex> sl (descriptorLock);
    const int fd = portDescriptor.load();

    if (fd != -1)
        ++descriptorUsers;

    return fd;
}

void SerialPort::releaseDescriptor()
{
    const std::lock_guard<std::mutex> sl (descriptorLock);
    jassert (descriptorUsers > 0);

    if (--descriptorUsers == 0 && descriptorToClose != -1)
        releaseAndClose (std::exchange (descriptorToClose, -1));
}
