#include "sim/PseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vesksim
{
namespace
{
    /** Slave descriptors of pairs whose master has closed. While one is held the
        kernel keeps its number: the path is gone, so that a program sent there by a
        listing taken before the board went finds no port, rather than a terminal
        opened since by another board or by another test on this machine. */
    class RetiredPorts
    {
    public:
        ~RetiredPorts()
        {
            for (const int fd : held)
                ::close (fd);
        }

        void keep (int fd)
        {
            const std::lock_guard<std::mutex> l (lock);
            held.push_back (fd);

            if (held.size() > maxHeld)
            {
                ::close (held.front());
                held.pop_front();
            }
        }

    private:
        // Numbers are few (a few thousand per machine): only the latest are held.
        static constexpr size_t maxHeld = 128;

        std::mutex lock;
        std::deque<int> held;
    };

    RetiredPorts& retiredPorts()
    {
        static RetiredPorts ports;
        return ports;
    }
} // namespace

PseudoTerminal::PseudoTerminal (mode_t slaveMode)
{
    const auto fail = [this] (const char* what)
    {
        error = std::string (what) + ": " + std::strerror (errno);

        for (auto* fd : { &watch, &slave, &master })
        {
            if (*fd >= 0)
                ::close (*fd);

            *fd = -1;
        }
    };

    master = ::posix_openpt (O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (master < 0)
    {
        fail ("posix_openpt");
        return;
    }

    char name[PATH_MAX] = {};

    if (::grantpt (master) != 0 || ::unlockpt (master) != 0 || ::ptsname_r (master, name, sizeof (name)) != 0)
    {
        fail ("pty setup");
        return;
    }

    slavePath = name;
    slave = ::open (name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (slave < 0)
    {
        fail ("open slave");
        return;
    }

    // Raw from the start: with the default line discipline the module's own
    // output would be echoed back to it before the system configures the port.
    termios settings {};

    if (::tcgetattr (slave, &settings) == 0)
    {
        ::cfmakeraw (&settings);
        ::tcsetattr (slave, TCSANOW, &settings);
    }

    if (slaveMode != 0 && ::fchmod (slave, slaveMode) != 0)
    {
        fail ("chmod slave");
        return;
    }

    // Watch set up after our own open, so only others' opens are counted.
    watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

    if (watch < 0)
    {
        fail ("inotify_init1");
        return;
    }

    if (::inotify_add_watch (watch, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
    {
        fail ("inotify_add_watch");
        return;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    // The master first: the port hangs up and its path goes, while the number stays taken.
    for (const int fd : { watch, master })
        if (fd >= 0)
            ::close (fd);

    if (slave >= 0)
        retiredPorts().keep (slave);
}

std::vector<int> PseudoTerminal::readOpenCloseEvents()
{
    std::vector<int> events;

    if (watch < 0)
        return events;

    alignas (inotify_event) char buffer[4096];

    for (;;)
    {
        const auto n = ::read (watch, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return events;

        for (ssize_t offset = 0; offset < n;)
        {
            inotify_event event;
            std::memcpy (&event, buffer + offset, sizeof (event));

            if ((event.mask & IN_OPEN) != 0)
                events.push_back (1);

            if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0)
                events.push_back (-1);

            offset += static_cast<ssize_t> (sizeof (inotify_event) + event.len);
        }
    }
}

void PseudoTerminal::clearExclusiveAccess()
{
    if (slave >= 0)
        ::ioctl (slave, TIOCNXCL);
}

void PseudoTerminal::discardUnreadOutput()
{
    if (slave >= 0)
        ::tcflush (slave, TCIFLUSH);
}
} // namespace vesksim
