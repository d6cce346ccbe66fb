#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shelltest
{
/** An HTTP server on 127.0.0.1 and a free port that answers every request with
    the same body, and keeps the bodies of the requests it received. */
class OneReplyHttpServer
{
public:
    explicit OneReplyHttpServer (std::string replyBody);
    ~OneReplyHttpServer();

    /** "http://127.0.0.1:" and the port. */
    juce::String getAddress() const;

    std::vector<std::string> getBodies() const;

private:
    void serve();
    void answer (int client);

    std::string reply;
    int listener = -1;
    int port = 0;
    int wakeRead = -1, wakeWrite = -1;
    mutable std::mutex lock;
    std::vector<std::string> bodies;
    std::thread thread;
};
} // namespace shelltest
