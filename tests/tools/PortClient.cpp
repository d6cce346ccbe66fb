/*
 * Opens a simulated module's serial device the way the system opens one and exchanges text with
 * it. The descriptor is non-blocking, so every wait goes through poll; fill appends whatever
 * arrives to a buffer that readLine, readLinesUntilQuiet and readUntilQuiet consume, and close may
 * be called before the destructor.
 */
#include "PortClient.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vesktest
{
PortClient::PortClient (const std::string& path)
{
    // O_NONBLOCK keeps read and write from blocking; O_NOCTTY stops the port becoming the
    // controlling terminal.
    fd = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        // On failure fd stays negative and errno is kept for getError.
        error = errno;
        return;
    }

    ::ioctl (fd, TIOCEXCL);
    // TIOCEXCL makes further opens of the port fail; raw mode turns off echo and line processing
    // so bytes pass unchanged.
    termios settings {};
    ::tcgetattr (fd, &settings);
    ::cfmakeraw (&settings);
    ::tcsetattr (fd, TCSANOW, &settings);
}

PortClient::~PortClient() { close(); }

void PortClient::close()
{
    if (fd >= 0)
        ::close (fd);

    // Reset to -1 so a second close, such as the destructor's after an explicit one, does nothing.
    fd = -1;
}

bool PortClient::write (const std::string& bytes)
{
    size_t written = 0;

    while (written < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + written, bytes.size() - written);

        // A full output queue or an interrupt waits up to 100 ms for room and retries; any other
        // error, including a closed descriptor, returns false.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
        {
            pollfd p { fd, POLLOUT, 0 };
            ::poll (&p, 1, 100);
            continue;
        }

        if (n <= 0)
            return false;

        written += static_cast<size_t> (n);
    }

    return true;
}

bool PortClient::fill (int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };

    // False on timeout, a poll error, a closed descriptor, or readiness without data such as a
    // hang-up.
    if (fd < 0 || ::poll (&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0)
        return false;

    char chunk[4096];
    const auto n = ::read (fd, chunk, sizeof (chunk));

    if (n <= 0)
        return false;

    buffer.append (chunk, static_cast<size_t> (n));
    return true;
}

bool PortClient::readLine (std::string& line, int timeoutMs)
{
    for (;;)
    {
        const auto end = buffer.find ('\n');

        if (end != std::string::npos)
        {
            line = buffer.substr (0, end);
            buffer.erase (0, end + 1);

            // One trailing CR is dropped, so "ok\r\nnext" yields "ok" and leaves "next" buffered.
            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            return true;
        }

        // The timeout applies to each wait, so a line arriving in pieces can take longer than
        // timeoutMs in all.
        if (! fill (timeoutMs))
            return false;
    }
}

std::vector<std::string> PortClient::readLinesUntilQuiet (int quietMs)
{
    std::vector<std::string> lines;
    std::string line;

    // A final line without its newline stays in the buffer.
    while (readLine (line, quietMs))
        lines.push_back (line);

    return lines;
}

std::string PortClient::readUntilQuiet (int quietMs)
{
    while (fill (quietMs))
    {
    }

    std::string all;
    // Hands over buffered text too, including any partial line, and leaves the buffer empty.
    all.swap (buffer);
    return all;
}
} // namespace vesktest
