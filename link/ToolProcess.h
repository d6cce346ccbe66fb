#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace vesk
{
/** One run of an outside program, its standard output and standard error read
    together through one pipe, with time-outs on every wait.

    Started from an argument list (no shell), with none of this process's other
    descriptors (serial ports, files) handed down. Unlike juce::ChildProcess it
    closes its pipe exactly once, so a descriptor number that another thread
    has meanwhile reused is never closed under it, and it tells a program that
    was killed apart from one that ended with status 0. Used by one thread. */
class ToolProcess
{
public:
    ToolProcess() = default;

    /** Kills and reaps a program that is still running. */
    ~ToolProcess();

    /** False when the program could not be started (for example a missing file).
        A run still going is ended first (see terminate); each run starts with no
        exit status and neither ended nor signalled. */
    bool start (const juce::StringArray& arguments);

    /** Waits up to timeoutMs for output. Returns the number of bytes read, 0 when
        none came in time, -1 once the program has closed its output. */
    int read (char* buffer, int bufferSize, int timeoutMs);

    /** Waits up to timeoutMs for the program to end; true once it has. */
    bool waitForExit (int timeoutMs);

    /** Sends the program SIGKILL; it still has to be reaped (waitForExit). */
    void kill();

    /** Ends the run at once: kills a program still running, reaps it (waiting up to
        a second) and closes the pipe. Does nothing more for a run that has ended and
        been read to its end. */
    void terminate();

    bool isStarted() const noexcept { return pid > 0 || exited; }
    bool hasExited() const noexcept { return exited; }

    /** Exit status of a program that ended by itself; -1 otherwise. */
    int getExitStatus() const noexcept { return exitStatus; }

    /** The program was ended by a signal. */
    bool wasSignalled() const noexcept { return signalled; }

private:
    bool reap (bool block);
    void closePipe();

    pid_t pid = -1;
    int pipeFd = -1;
    bool exited = false;
    bool signalled = false;
    int exitStatus = -1;

    JUCE_DECLARE_NON_COPYABLE (ToolProcess)
};
} // namespace vesk
