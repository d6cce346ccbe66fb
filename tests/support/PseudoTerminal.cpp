/*
 * Opens a pseudo-terminal master and unlocks its slave, recording the slave's path; any failed
 * setup step leaves that path empty. send and the read helpers work only on the master. receive,
 * readUntil and readFor each loop over readSome against a steady-clock deadline and differ only in
 * what stops them: a byte count, a matched tail, or the time alone. closeFarSide swaps master for
 * -1, so every loop ends and the destructor never closes the descriptor twice.
 */
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace vesktest
{
namespace
{
    using Clock = std::chrono::steady_clock;

    int millisecondsUntil (Clock::time_point end)
    {
        // This turns negative once the end has passed, which ends the loops that test left > 0.
        return (int) std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
    }

    bool endsWith (const std::string& text, const std::string& tail)
    {
        return text.size() >= tail.size() && text.compare (text.size() - tail.size(), tail.size(), tail) == 0;
    }
} // namespace

PseudoTerminal::PseudoTerminal()
{
    master = posix_openpt (O_RDWR | O_NOCTTY);

    if (master < 0 || grantpt (master) != 0 || unlockpt (master) != 0)
        return;

    char name[128] = {};

    if (ptsname_r (master, name, sizeof (name)) == 0)
        path = name;

    // Raw on the far side too, so that what the system writes arrives unchanged.
    termios settings {};

    if (tcgetattr (master, &settings) == 0)
    {
        cfmakeraw (&settings);
        tcsetattr (master, TCSANOW, &settings);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    closeFarSide();
}

void PseudoTerminal::send (const std::string& bytes) const
{
    size_t done = 0;

    while (done < bytes.size() && master >= 0)
    {
        const auto n = ::write (master, bytes.data() + done, bytes.size() - done);

        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
        else
        {
            // Nothing was written, or the write hit EINTR or EAGAIN: wait up to 100 ms for room,
            // then try again.
            pollfd p { master, POLLOUT, 0 };
            ::poll (&p, 1, 100);
        }
    }
}

bool PseudoTerminal::readSome (std::string& text, size_t maxBytes, int waitMs)
{
    pollfd p { master, POLLIN, 0 };

    // A timeout, or a wake without readable data, counts as success with nothing appended, so
    // callers simply loop until their deadline.
    if (::poll (&p, 1, waitMs) <= 0 || (p.revents & POLLIN) == 0)
        return true;

    char buffer[512];
    // The min keeps receive from reading past its count: with a count of 10 and 7 bytes already
    // held, it asks for 3.
    const auto n = ::read (master, buffer, std::min (sizeof (buffer), maxBytes));

    if (n > 0)
        text.append (buffer, (size_t) n);

    return n >= 0 || errno == EINTR || errno == EAGAIN;
}

std::string PseudoTerminal::receive (size_t count, int timeoutMs)
{
    std::string text;
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // When readSome returns false, for example on EIO after the port side closed, receive ends
    // early with what it has collected.
    while (text.size() < count && Clock::now() < end)
        if (! readSome (text, count - text.size(), 20))
            break;

    return text;
}

std::string PseudoTerminal::readUntil (const std::string& tail, int timeoutMs)
{
    std::string text;
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // A failed read is tried again: the system may be reopening the port.
    for (auto left = timeoutMs; master >= 0 && ! endsWith (text, tail) && left > 0; left = millisecondsUntil (end))
        readSome (text, 256, std::min (left, 100));

    return text;
}

std::string PseudoTerminal::readFor (int milliseconds)
{
    std::string text;
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);

    for (auto left = milliseconds; master >= 0 && left > 0; left = millisecondsUntil (end))
        readSome (text, 256, left);

    return text;
}

void PseudoTerminal::closeFarSide()
{
    if (master >= 0)
        ::close (std::exchange (master, -1));
}
} // namespace vesktest
