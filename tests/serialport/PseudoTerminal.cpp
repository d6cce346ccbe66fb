/*
 * Opens a pseudo-terminal pair and keeps only the master side for the test, recording the other
 * side's path for the code under test to open. send writes to the master and receive polls and
 * reads from it, both with partial-transfer loops. closeFarSide closes the master to mimic an
 * unplugged device.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace serialtest
{
PseudoTerminal::PseudoTerminal()
{
    int slave = -1;
    char name[256] = {};

    // If openpty fails, path stays empty.
    if (openpty (&master, &slave, name, nullptr, nullptr) == 0)
    {
        path = name;

        // The port opens its own descriptor of this side.
        ::close (slave);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    closeFarSide();
}

// Loops over partial writes and retries on EINTR. Any other error, or a write of 0, ends the loop
// silently and leaves the rest unsent.
void PseudoTerminal::send (const std::string& bytes)
{
    size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = ::write (master, bytes.data() + done, bytes.size() - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return;

        done += (size_t) n;
    }
}

// Polls in 20 ms slices until count bytes have arrived or the deadline passes, then returns what
// it has, possibly short. Each read asks for no more than is still missing, so later bytes stay
// for the next call. A read error other than EINTR or EAGAIN ends the wait early.
std::string PseudoTerminal::receive (size_t count, int timeoutMs)
{
    std::string result;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (result.size() < count && std::chrono::steady_clock::now() < end)
    {
        pollfd p { master, POLLIN, 0 };

        if (::poll (&p, 1, 20) != 1 || (p.revents & POLLIN) == 0)
            continue;

        char chunk[512];
        const auto n = ::read (master, chunk, std::min (sizeof (chunk), count - result.size()));

        if (n > 0)
            result.append (chunk, (size_t) n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }

    return result;
}

void PseudoTerminal::closeFarSide()
{
    // std::exchange stores -1 before closing, so a second call, such as the destructor's after a
    // test already closed it, does nothing.
    if (master != -1)
        ::close (std::exchange (master, -1));
}
} // namespace serialtest
