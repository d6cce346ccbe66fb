/*
 * Serves HTTP on the loopback interface, using a port the kernel picks. One background thread
 * waits on the listening socket and on a wake pipe, and it answers one connection at a time. It
 * reads each request up to the length its headers announce, records the body under a mutex and
 * sends back the fixed reply. The destructor writes to the pipe to end the thread, then joins it
 * before closing the descriptors.
 */
#include "OneReplyHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace shelltest
{
OneReplyHttpServer::OneReplyHttpServer (std::string replyBody)
    : reply (std::move (replyBody))
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the chosen one back.
    address.sin_port = 0;

    socklen_t length = sizeof (address);

    // If any of the three calls fails, port stays 0.
    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::listen (listener, 8) == 0
        && ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);

    int fds[2];

    // The pipe exists only to wake poll in serve() when the server is destroyed.
    if (::pipe2 (fds, O_CLOEXEC) == 0)
    {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }

    thread = std::thread ([this]
                          { serve(); });
}

OneReplyHttpServer::~OneReplyHttpServer()
{
    // One byte on the pipe makes serve() return; joining before the closes keeps the thread off
    // descriptors that are being closed.
    const char c = 0;
    [[maybe_unused]] const auto n = ::write (wakeWrite, &c, 1);
    thread.join();
    ::close (listener);
    ::close (wakeRead);
    ::close (wakeWrite);
}

juce::String OneReplyHttpServer::getAddress() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

std::vector<std::string> OneReplyHttpServer::getBodies() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return bodies;
}

void OneReplyHttpServer::serve()
{
    for (;;)
    {
        pollfd fds[2] = { { listener, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };

        // A poll error or any wake byte ends the thread, even when a connection is also waiting.
        if (::poll (fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
            return;

        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (client >= 0)
        {
            answer (client);
            ::close (client);
        }
    }
}

// Returns without recording or replying if the client is silent for 10000 ms or closes early.
void OneReplyHttpServer::answer (int client)
{
    std::string request;
    size_t expected = std::string::npos;

    // Headers first, then as much body as "Content-Length" announces.
    while (expected == std::string::npos || request.size() < expected)
    {
        pollfd p { client, POLLIN, 0 };

        if (::poll (&p, 1, 10000) <= 0)
            return;

        char buffer[4096];
        const auto n = ::read (client, buffer, sizeof (buffer));

        if (n <= 0)
            return;

        request.append (buffer, static_cast<size_t> (n));
        const auto headerEnd = request.find ("\r\n\r\n");

        if (expected == std::string::npos && headerEnd != std::string::npos)
        {
            const auto headers = juce::String (request.substr (0, headerEnd)).toLowerCase();
            const auto lengthText = headers.fromFirstOccurrenceOf ("content-length:", false, false).upToFirstOccurrenceOf ("\r\n", false, false).trim();
            // Without a Content-Length header the value is 0, so the request ends at the headers;
            // with a header ending at offset 100 and length 25, expected is 129.
            expected = headerEnd + 4 + static_cast<size_t> (lengthText.getIntValue());
        }
    }

    {
        const std::lock_guard<std::mutex> sl (lock);
        // Everything after the first blank line is the body, including any bytes beyond the
        // announced length.
        bodies.push_back (request.substr (request.find ("\r\n\r\n") + 4));
    }

    // "Connection: close" matches closing the socket right after each answer.
    const auto response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string (reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
    [[maybe_unused]] const auto sent = ::send (client, response.data(), response.size(), MSG_NOSIGNAL);
}
} // namespace shelltest
