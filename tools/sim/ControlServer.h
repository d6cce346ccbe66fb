#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesksim
{
class SimModule;

/**
    The Unix socket through which the `tycmd` stand-in flashes simulated boards.

    One request per line, fields separated by TAB, one connection per upload:
        reboot <TAB> tag
            -> "ok" (the board is in its bootloader), "cannot-reboot", "not-found";
               with the press-button fault "press" comes first, then "ok" once
               the button was pressed (the wait ends when the tool hangs up)
        flash <TAB> tag <TAB> drum type <TAB> firmware <TAB> preset version
            -> "ok" (the board runs the new firmware), "io-error <TAB> path",
               "not-found"
    An empty drum type stands for an image that is no drum firmware.
*/
class ControlServer
{
public:
    using FindModule = std::function<std::shared_ptr<SimModule> (const std::string& tag)>;

    /** Listens at the path (an old socket there is replaced); throws std::runtime_error when it cannot. */
    ControlServer (const std::string& socketPath, FindModule findModule);

    /** Stops listening, ends the open connections and waits for their threads. */
    ~ControlServer();

    ControlServer (const ControlServer&) = delete;
    ControlServer& operator= (const ControlServer&) = delete;

private:
    struct Connection
    {
        std::thread thread;
        bool finished = false;
    };

    void acceptLoop();
    void serve (int fd);
    bool stopRequested() const;

    std::string path;
    FindModule findModule;
    int listener = -1;
    int wakeRead = -1, wakeWrite = -1;

    mutable std::mutex lock;
    bool stopping = false;
    std::list<Connection> connections;
    std::thread acceptor;
};
} // namespace vesksim
