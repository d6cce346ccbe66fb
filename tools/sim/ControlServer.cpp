/*
 * Serves, over a Unix socket, the line protocol through which simulated boards are rebooted and
 * flashed. The constructor binds, listens, opens a wake pipe and starts acceptLoop on its own
 * thread. Each accepted connection gets a thread running serve, which reads tab-separated
 * requests, looks the tag up through findModule and calls that module. All threads share stopping
 * and the connection list under lock; the destructor sets stopping, wakes acceptLoop through the
 * pipe and joins every thread.
 */
#include "sim/ControlServer.h"

#include "common/TextFiles.h"
#include "sim/SimModule.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vesksim
{
namespace
{
    // send may take only part of the text, so it loops until all is out; MSG_NOSIGNAL turns a
    // closed peer into a false result instead of SIGPIPE.
    bool sendAll (int fd, const std::string& text)
    {
        size_t sent = 0;

        while (sent < text.size())
        {
            const auto n = ::send (fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            sent += static_cast<size_t> (n);
        }

        return true;
    }

    bool peerGone (int fd)
    {
        // The zero timeout only checks. POLLRDHUP reports that the peer shut down its side, even
        // while unread data is still waiting.
        pollfd p { fd, POLLRDHUP, 0 };
        return ::poll (&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
} // namespace

ControlServer::ControlServer (const std::string& socketPath, FindModule find)
    : path (socketPath)
    , findModule (std::move (find))
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    // sun_path must also hold the terminating NUL, so a path exactly its size is refused.
    if (path.size() >= sizeof (address.sun_path))
        throw std::runtime_error ("socket path too long: " + path);

    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    ::unlink (path.c_str());

    listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (listener < 0
        || ::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 16) != 0)
    {
        const std::string reason = std::strerror (errno);

        if (listener >= 0)
            ::close (listener);

        throw std::runtime_error ("cannot listen at " + path + ": " + reason);
    }

    int fds[2];

    // The pipe exists only to wake acceptLoop from its untimed poll; it is non-blocking so that
    // the destructor's write cannot hang.
    if (::pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        ::close (listener);
        throw std::runtime_error ("cannot create a pipe");
    }

    wakeRead = fds[0];
    wakeWrite = fds[1];
    acceptor = std::thread ([this]
                            { acceptLoop(); });
}

ControlServer::~ControlServer()
{
    {
        std::lock_guard<std::mutex> l (lock);
        stopping = true;
    }

    const char c = 0;
    [[maybe_unused]] const auto n = ::write (wakeWrite, &c, 1);
    acceptor.join();

    // Connections notice the stop within their poll interval.
    for (auto& connection : connections)
        connection.thread.join();

    ::close (listener);
    ::close (wakeRead);
    ::close (wakeWrite);
    ::unlink (path.c_str());
}

bool ControlServer::stopRequested() const
{
    std::lock_guard<std::mutex> l (lock);
    return stopping;
}

void ControlServer::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = { { listener, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0 && errno != EINTR)
            return;

        if (stopRequested())
            return;

        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd < 0)
            continue;

        std::lock_guard<std::mutex> l (lock);

        // Ended connection threads are joined and dropped only here, so they stay in the list
        // until the next accept.
        for (auto it = connections.begin(); it != connections.end();)
        {
            if (it->finished)
            {
                it->thread.join();
                it = connections.erase (it);
            }
            else
            {
                ++it;
            }
        }

        connections.emplace_back();
        // std::list keeps an element's address fixed while others are added or erased, so the
        // thread can hold this pointer. finished is set under lock, so it is read safely before
        // the join.
        auto* connection = &connections.back();
        connection->thread = std::thread ([this, fd, connection]
                                          {
            serve (fd);
            ::close (fd);
            std::lock_guard<std::mutex> done (lock);
            connection->finished = true; });
    }
}

void ControlServer::serve (int fd)
{
    std::string pending;
    const auto cancel = [this, fd]
    { return stopRequested() || peerGone (fd); };

    for (;;)
    {
        auto end = pending.find ('\n');

        while (end == std::string::npos)
        {
            pollfd p { fd, POLLIN, 0 };

            // The 100 ms timeout bounds how long a connection takes to notice stopping, and the
            // destructor's joins rely on that bound.
            if (::poll (&p, 1, 100) < 0 && errno != EINTR)
                return;

            if (stopRequested())
                return;

            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;

            char buffer[512];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                return;

            pending.append (buffer, static_cast<size_t> (n));

            // A connection that sends more than 64 KiB without a newline is dropped.
            if (pending.size() > 64 * 1024)
                return;

            end = pending.find ('\n');
        }

        const auto fields = vesktools::splitOn (pending.substr (0, end), '\t');
        pending.erase (0, end + 1);

        // Every request needs a tag in its second field; too few fields and an unknown tag both
        // answer not-found.
        const auto module = fields.size() >= 2 ? findModule (fields[1]) : nullptr;
        std::string reply;

        if (module == nullptr)
        {
            reply = "not-found\n";
        }
        else if (fields[0] == "reboot" && fields.size() == 2)
        {
            // The callback tells the client to press the button while the module waits. cancel
            // ends the wait if the server stops or the client hangs up, and then no reply is sent.
            const auto outcome = module->rebootForUpload ([fd]
                                                          { sendAll (fd, "press\n"); },
                                                          cancel);

            if (outcome == SimModule::RebootOutcome::cancelled)
                return;

            reply = outcome == SimModule::RebootOutcome::inBootloader ? "ok\n" : "cannot-reboot\n";
        }
        else if (fields[0] == "flash" && fields.size() == 5)
        {
            // The fields after the tag are drum type, firmware and preset version, as in "flash",
            // "kick-1", "kick", "7", "4". std::atoi turns a non-numeric field into 0.
            const bool written = module->writeFirmware (fields[2], std::atoi (fields[3].c_str()), std::atoi (fields[4].c_str()), cancel);
            reply = written ? "ok\n" : "io-error\t" + module->getBootloaderPath() + "\n";
        }
        else
        {
            reply = "bad-request\n";
        }

        // A failed send ends the connection; otherwise the same connection waits for its next
        // request.
        if (! sendAll (fd, reply))
            return;
    }
}
} // namespace vesksim
