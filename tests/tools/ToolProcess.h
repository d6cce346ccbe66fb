#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vesktest
{
/** A child process with its standard output and error captured separately. */
class ToolProcess
{
public:
    /** Environment changes: a value sets the variable, nothing removes it. */
    using Environment = std::map<std::string, std::optional<std::string>>;

    ToolProcess (const std::vector<std::string>& arguments, const Environment& environment = {}, const std::string& workingDirectory = {});

    /** Kills the process when it still runs, and reaps it. */
    ~ToolProcess();

    ToolProcess (const ToolProcess&) = delete;
    ToolProcess& operator= (const ToolProcess&) = delete;

    /** Waits until standard output holds the text. */
    bool waitForOutput (const std::string& text, int timeoutMs = 30000);

    /** Waits until both outputs are closed. */
    bool waitForOutputClosed (int timeoutMs = 30000);

    /** Waits for the process to end (reading its output meanwhile). */
    bool waitForExit (int timeoutMs = 30000);

    bool hasExited();

    /** Exit status, or -1 when it ended by a signal or still runs. */
    int getExitStatus() const { return exitStatus; }

    const std::string& getStdout() const { return out; }
    const std::string& getStderr() const { return err; }

    struct Result
    {
        int exitStatus = -1;
        std::string out, err;
    };

    /** Runs to the end; a process still running after the time-out is killed (status -1). */
    static Result run (const std::vector<std::string>& arguments, const Environment& environment = {}, int timeoutMs = 30000);

    /** Folder of the project's built programs (build folder's "bin"). */
    static std::string binFolder();

private:
    void pump (int timeoutMs);

    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    std::string out, err;
    bool exited = false;
    int exitStatus = -1;
};
} // namespace vesktest
