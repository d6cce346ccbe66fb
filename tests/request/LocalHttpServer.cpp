#include "request/LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vesktest
{
namespace
{
    // Bound on every wait for a socket to become readable or writable: a peer silent for 30 s
    // makes sendAll or readRequest give up and return false.
    constexpr int ioTimeoutMs = 30000;

    // Loops because send may take only part of the data. It fails on a poll time-out or error, or
    // when send returns 0 or less. MSG_NOSIGNAL turns a peer that has gone into an error return
    // instead of a SIGPIPE.
    bool sendAll (int fd, const std::string& data)
    {
        size_t sent = 0;

        while (sent < data.size())
        {
            pollfd p { fd, POLLOUT, 0 };

            if (poll (&p, 1, ioTimeoutMs) <= 0)
                return false;

            const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return true;
    }

    // Only 200, 404 and 500 get their standard phrase; any other status goes out with the word
    // "Status" as its reason phrase.
    const char* reasonFor (int status)
    {
        switch (status)
        {
            case 200:
                return "OK";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            default:
                return "Status";
        }
    }

    // Returns a lowered copy. Each byte is cast to unsigned char first, since std::tolower with a
    // negative char value is undefined.
    std::string lowerCase (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c)
                        { return (char) std::tolower (c); });
        return s;
    }

    /** The value of a header in the request's head, or an empty string. */
    std::string headerValue (const std::string& head, const std::string& name)
    {
        const auto lowerHead = lowerCase (head);
        // The key starts with CRLF, so it matches only at the start of a header line, never inside
        // the request line or another header's value. For example, "Content-Length" becomes
        // "\r\ncontent-length:". This works only if the head passed in keeps the CRLF that ends
        // its last header line.
        const auto key = "\r\n" + lowerCase (name) + ":";
        const auto at = lowerHead.find (key);

        if (at == std::string::npos)
            return {};

        // Offsets found in the lowered copy index the original, which is safe because lowering
        // keeps the length. Leading spaces are skipped; trailing blanks are kept. "Content-Length:
        // 5\r\n" gives "5"; a header with nothing after the colon gives an empty string.
        const auto start = head.find_first_not_of (' ', at + key.size());
        const auto end = head.find ("\r\n", at + key.size());
        return start < end ? head.substr (start, end - start) : std::string();
    }
} // namespace

LocalHttpServer::LocalHttpServer (Reply replyToSend)
    : reply (std::move (replyToSend))
{
    // SOCK_CLOEXEC and O_CLOEXEC keep these descriptors out of any child process the tested code
    // starts.
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof (address);

    // Short-circuit order: each step runs only if every step before it succeeded. Only the socket
    // can be open on failure, so it is the only descriptor closed.
    if (listenFd < 0
        || ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenFd, 16) != 0
        || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0
        || ::pipe2 (wakeFds, O_CLOEXEC) != 0)
    {
        if (listenFd >= 0)
            ::close (listenFd);

        throw std::runtime_error ("LocalHttpServer: cannot listen on 127.0.0.1");
    }

    // Every field acceptLoop reads is set before the thread starts, so the thread is created last.
    port = ntohs (address.sin_port);
    acceptThread = std::thread ([this]
                                { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    {
        // stopping is set first, under the lock. After this, acceptLoop closes new clients, held
        // serve calls skip their reply, and trickling sends end.
        const std::lock_guard<std::mutex> sl (mutex);
        stopping = true;

        // Wakes client threads blocked on a socket; they close their own descriptors.
        for (auto fd : openClients)
            ::shutdown (fd, SHUT_RDWR);
    }

    // Wakes threads waiting on changed: held replies in serve, pauses in send, and
    // waitForRequests.
    changed.notify_all();
    // Any readable data on the wake pipe makes acceptLoop return; the byte's value and the write's
    // result do not matter.
    [[maybe_unused]] const auto written = ::write (wakeFds[1], "x", 1);
    // Must come before the loop below. acceptLoop is the only code that adds to clientThreads, and
    // once it has ended the vector can be walked without the lock.
    acceptThread.join();

    for (auto& t : clientThreads)
        t.join();

    ::close (listenFd);
    ::close (wakeFds[0]);
    ::close (wakeFds[1]);
}

juce::String LocalHttpServer::getAddress() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

// Returns true as soon as at least count requests are recorded, or false when the time runs out
// first. A count of 0 returns true at once.
bool LocalHttpServer::waitForRequests (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (mutex);
    return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&]
                             { return requests.size() >= count; });
}

// Returns a copy taken under the lock, so the caller can read it while client threads keep
// appending.
std::vector<std::string> LocalHttpServer::getRequests() const
{
    const std::lock_guard<std::mutex> sl (mutex);
    return requests;
}

// Returns everything after the first blank line, or an empty string if there is none. "GET /
// HTTP/1.1\r\n\r\nabc" gives "abc".
std::string LocalHttpServer::getBody (const std::string& request)
{
    const auto end = request.find ("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr (end + 4);
}

// released is never reset, so every connection held now or later answers once this has run.
void LocalHttpServer::release()
{
    {
        const std::lock_guard<std::mutex> sl (mutex);
        released = true;
    }

    changed.notify_all();
}

// poll waits with no time limit. EINTR retries; any other poll error ends the loop. Any event on
// the wake pipe ends the loop before accept runs, so no connection is taken after the destructor's
// wake-up. A failed accept is skipped.
void LocalHttpServer::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };

        if (poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        if (fds[1].revents != 0)
            return;

        const auto clientFd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (clientFd < 0)
            continue;

        const std::lock_guard<std::mutex> sl (mutex);

        // Checked under the lock, so no client thread starts after the destructor has shut down
        // the open clients; such a descriptor is closed here instead.
        if (stopping)
        {
            ::close (clientFd);
            return;
        }

        openClients.push_back (clientFd);
        clientThreads.emplace_back ([this, clientFd]
                                    { serve (clientFd); });
    }
}

// The request is recorded and announced only if it arrived whole. The decision to answer is taken
// under the lock, but the reply is sent after unlocking, because send itself locks the same mutex
// while trickling. The descriptor leaves openClients under the lock before it is closed, so the
// destructor never shuts down a descriptor number that has already been closed.
void LocalHttpServer::serve (int clientFd)
{
    std::string request;

    if (readRequest (clientFd, request))
    {
        std::unique_lock<std::mutex> sl (mutex);
        requests.push_back (request);
        changed.notify_all();

        // The wait releases the mutex, which lets release() or the destructor set their flag and
        // wake this thread.
        if (reply.holdUntilReleased)
            changed.wait (sl, [this]
                          { return released || stopping; });

        const auto answer = ! stopping;
        sl.unlock();

        if (answer)
            sendReply (clientFd);
    }

    const std::lock_guard<std::mutex> sl (mutex);
    openClients.erase (std::remove (openClients.begin(), openClients.end(), clientFd), openClients.end());
    ::close (clientFd);
}

// Appends received chunks until the head's end is found and the total reaches wanted. For example,
// a head ending at offset 40 with Content-Length 10 gives wanted = 40 + 4 + 10 = 54. With no
// Content-Length the body is taken as empty. Returns false on a time-out, a closed peer, or a
// failed 100 Continue.
bool LocalHttpServer::readRequest (int clientFd, std::string& request) const
{
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    bool continueSent = false;

    for (;;)
    {
        if (headEnd == std::string::npos)
        {
            // The head is parsed only once. Later passes just compare the size with wanted.
            headEnd = request.find ("\r\n\r\n");

            if (headEnd != std::string::npos)
            {
                // Cutting at headEnd + 2 keeps the CRLF of the last header line, which headerValue
                // needs to match that header.
                const auto head = request.substr (0, headEnd + 2);
                const auto lengthText = headerValue (head, "Content-Length");
                wanted = headEnd + 4 + (lengthText.empty() ? 0 : (size_t) std::stoul (lengthText));

                // A client that sent Expect: 100-continue is told once to go on with its body.
                if (! continueSent && lowerCase (headerValue (head, "Expect")) == "100-continue")
                {
                    continueSent = true;

                    if (! sendAll (clientFd, "HTTP/1.1 100 Continue\r\n\r\n"))
                        return false;
                }
            }
        }

        // Bytes received beyond wanted stay in the recorded request.
        if (headEnd != std::string::npos && request.size() >= wanted)
            return true;

        pollfd p { clientFd, POLLIN, 0 };

        if (poll (&p, 1, ioTimeoutMs) <= 0)
            return false;

        char chunk[4096];
        const auto n = ::recv (clientFd, chunk, sizeof (chunk), 0);

        if (n <= 0)
            return false;

        request.append (chunk, (size_t) n);
    }
}

// Connection: close means each connection carries one exchange. With paddingHeaderBytes set to n,
// an X-Padding line of n 'p' characters is added. cutShort announces 100 bytes more than it sends,
// so a 20-byte body is announced as 120. Chunked framing splits the body into 4096-byte pieces
// with hex sizes: 5000 bytes become "1000" with 4096 bytes, then "388" with 904 bytes, then "0".
// An empty body gives only the final "0" chunk.
void LocalHttpServer::sendReply (int clientFd) const
{
    std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonFor (reply.status) + "\r\n"
                       + "Content-Type: text/html; charset=UTF-8\r\nConnection: close\r\n";

    if (reply.paddingHeaderBytes > 0)
        head += "X-Padding: " + std::string (reply.paddingHeaderBytes, 'p') + "\r\n";
    std::string body;

    switch (reply.framing)
    {
        case Framing::contentLength:
            head += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";
            body = reply.body;
            break;

        case Framing::cutShort:
            head += "Content-Length: " + std::to_string (reply.body.size() + 100) + "\r\n";
            body = reply.body;
            break;

        case Framing::chunked:
            head += "Transfer-Encoding: chunked\r\n";

            for (size_t at = 0; at < reply.body.size(); at += 4096)
            {
                const auto piece = reply.body.substr (at, 4096);
                char size[32];
                std::snprintf (size, sizeof (size), "%zx\r\n", piece.size());
                body += size + piece + "\r\n";
            }

            body += "0\r\n\r\n";
            break;

        // No length header: the client finds the body's end when serve closes the socket.
        case Framing::closeDelimited:
            body = reply.body;
            break;
    }

    // The blank line ends the head. The body goes out only if the whole head did, and both parts
    // are paced when trickling.
    if (send (clientFd, head + "\r\n"))
        send (clientFd, body);
}

bool LocalHttpServer::send (int clientFd, const std::string& data) const
{
    if (reply.trickleBytesPerSecond <= 0)
        return sendAll (clientFd, data);

    // A tenth of the rate every 100 ms, until done, the peer goes or the server stops.
    const auto piece = (size_t) std::max (1, reply.trickleBytesPerSecond / 10);

    for (size_t at = 0; at < data.size(); at += piece)
    {
        if (! sendAll (clientFd, data.substr (at, piece)))
            return false;

        std::unique_lock<std::mutex> sl (mutex);

        // Waiting on the condition variable, rather than sleeping, lets the destructor's
        // notify_all cut the pause short.
        if (changed.wait_for (sl, std::chrono::milliseconds (100), [this]
                              { return stopping; }))
            return false;
    }

    return true;
}
} // namespace vesktest
