#pragma once

#include <csignal>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2etest
{
/** A child process in a process group of its own: its own arguments, environment
    changes and output file. Ended with SIGKILL when it is still running at
    destruction, and sent parentDeathSignal when this test program ends, however
    it ends (killed at its time limit included). Made on the main thread. */
class Spawned
{
public:
    struct Options
    {
        /** Variables to set (or, with an empty value, to remove) in the child. */
        std::map<std::string, std::string> environment;

        /** Standard output and error go here; empty: /dev/null. */
        std::string outputFile;

        /** This descriptor becomes the child's descriptor 3. */
        int descriptorThree = -1;

        /** What the child gets when this test program ends. */
        int parentDeathSignal = SIGKILL;
    };

    Spawned (const std::vector<std::string>& arguments, const Options& options);
    ~Spawned();

    Spawned (const Spawned&) = delete;
    Spawned& operator= (const Spawned&) = delete;

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }

    /** True once the child has ended (and was reaped). */
    bool hasEnded();

    /** Waits up to the time for the child to end. */
    bool waitForEnd (int timeoutMs);

    /** The exit status, or 128 + signal when a signal ended it; -1 while running. */
    int getExitStatus() const { return exitStatus; }

    void sendSignal (int signal) const;

private:
    pid_t pid = -1;
    bool ended = false;
    int exitStatus = -1;
};

/** The outcome of a short command. */
struct CommandResult
{
    int exitStatus = -1;
    std::string output;
};

/** Runs a command to its end (killed after the time-out) and collects its output.
    When this test program ends first, the command gets SIGTERM, so that a script
    ends what it started. */
CommandResult runCommand (const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment,
                          int timeoutMs = 60000);
} // namespace e2etest
