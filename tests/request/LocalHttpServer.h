#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesktest
{
/** A small HTTP/1.1 server on 127.0.0.1 and a free port, owned by one test. It
    records the exact bytes of every request and answers each with the same reply,
    one thread per connection. */
class LocalHttpServer
{
public:
    enum class Framing
    {
        contentLength, // "Content-Length" with the body's size
        chunked, // "Transfer-Encoding: chunked"
        closeDelimited, // no length; the body ends when the connection closes
        cutShort // announces 100 bytes more than it sends, then closes
    };

    struct Reply
    {
        int status = 200;
        std::string body;
        Framing framing = Framing::contentLength;
        bool holdUntilReleased = false; // answer only after release(); never when the server stops first
        int trickleBytesPerSecond = 0; // above 0: the whole reply, head included, goes out this slowly
        size_t paddingHeaderBytes = 0; // an extra header line of this many bytes, to make the head long
    };

    explicit LocalHttpServer (Reply replyToSend);
    ~LocalHttpServer();

    int getPort() const noexcept { return port; }

    /** "http://127.0.0.1:" and the port. */
    juce::String getAddress() const;

    /** Waits until this many requests have arrived in full. */
    bool waitForRequests (size_t count, int timeoutMs = 30000) const;

    /** Every request received so far, headers and body, byte for byte. */
    std::vector<std::string> getRequests() const;

    /** The body of a recorded request (what follows the blank line). */
    static std::string getBody (const std::string& request);

    /** Lets held replies go. */
    void release();

private:
    void acceptLoop();
    void serve (int clientFd);
    bool readRequest (int clientFd, std::string& request) const;
    void sendReply (int clientFd) const;
    bool send (int clientFd, const std::string& data) const;

    const Reply reply;
    int listenFd = -1;
    int wakeFds[2] = { -1, -1 };
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> requests;
    std::vector<int> openClients;
    std::vector<std::thread> clientThreads;
    bool released = false;
    bool stopping = false;

    std::thread acceptThread;

    JUCE_DECLARE_NON_COPYABLE (LocalHttpServer)
};
} // namespace vesktest
