/*
 * Opens a pseudo-terminal master in raw mode and keeps the path of its slave side, so that a test
 * can hand that path to code expecting a serial port and then talk to it from the master. send
 * writes everything, waiting for room when the master is full; readUntil and readFor poll the
 * master against a millisecond deadline and collect what arrives. close marks the master as gone
 * so that each method stops at once.
 */
#include "Pty.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace vesktest
{
Pty::Pty()
{
    // O_NOCTTY keeps the master from becoming this process's controlling terminal.
    master = posix_openpt (O_RDWR | O_NOCTTY);

    if (master < 0 || grantpt (master) != 0 || unlockpt (master) != 0)
        return;

    char name[128] = {};

    // If ptsname_r fails, portPath stays empty.
    if (ptsname_r (master, name, sizeof (name)) == 0)
        portPath = name;

    // Raw on the far side too, so that what the system writes arrives unchanged.
    termios settings {};

    if (tcgetattr (master, &settings) == 0)
    {
        cfmakeraw (&settings);
        tcsetattr (master, TCSANOW, &settings);
    }
}

Pty::~Pty()
{
    close();
}

void Pty::send (const std::string& bytes) const
{
    size_t done = 0;

    // Rechecking master lets a close() end the loop.
    while (done < bytes.size() && master >= 0)
    {
        const auto n = ::write (master, bytes.data() + done, bytes.size() - done);

        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
        else
        {
            // Reached on zero bytes written, EINTR or EAGAIN: waits up to 100 ms for room and
            // tries again; any other error gives up with the rest unsent.
            pollfd p { master, POLLOUT, 0 };
            ::poll (&p, 1, 100);
        }
    }
}

std::string Pty::readUntil (const std::string& tail, int timeoutMs)
{
    std::string text;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // Suffix test: with tail "\n", the text "!ping\n" stops the loop, while "!pi" keeps reading.
    while (master >= 0 && (text.size() < tail.size() || text.compare (text.size() - tail.size(), tail.size(), tail) != 0))
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= end)
            break;

        pollfd p { master, POLLIN, 0 };

        // The wait is capped at 100 ms so the deadline and master are checked often; with 5000 ms
        // left it still waits only 100.
        if (::poll (&p, 1, (int) juce::jmin<juce::uint32> (end - now, 100)) > 0 && (p.revents & POLLIN) != 0)
        {
            char buffer[256];
            const auto n = ::read (master, buffer, sizeof (buffer));

            if (n > 0)
                text.append (buffer, (size_t) n);
        }
    }

    return text;
}

std::string Pty::readFor (int milliseconds)
{
    std::string text;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    for (auto now = juce::Time::getMillisecondCounter(); master >= 0 && now < end; now = juce::Time::getMillisecondCounter())
    {
        pollfd p { master, POLLIN, 0 };

        // Unlike readUntil, waits the whole remaining time, since only the deadline ends this
        // loop.
        if (::poll (&p, 1, (int) (end - now)) > 0 && (p.revents & POLLIN) != 0)
        {
            char buffer[256];
            const auto n = ::read (master, buffer, sizeof (buffer));

            if (n > 0)
                text.append (buffer, (size_t) n);
        }
    }

    return text;
}

void Pty::close()
{
    if (master >= 0)
        ::close (master);

    // Set to -1 so that the destructor's second call closes nothing.
    master = -1;
}
} // namespace vesktest
