/*
 * Runs an outside program through posix_spawn with stdout and stderr both sent into one
 * close-on-exec pipe and stdin from /dev/null, then lets the caller poll that pipe and reap the
 * child. The run's state lives in its fields: pid is -1 once the child is reaped or given up on,
 * pipeFd is -1 once closePipe has run, and reap records exited, exitStatus and signalled.
 * terminate, called before each start and at destruction, kills the child, reaps it within a
 * second and closes the pipe.
 */
#include "link/ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace vesk
{
namespace
{
    constexpr int reapWaitMs = 1000;
}

ToolProcess::~ToolProcess()
{
    terminate();
}

bool ToolProcess::start (const juce::StringArray& arguments)
{
    terminate();

    // What the run before left must not be read as this run's ending.
    exited = false;
    signalled = false;
    exitStatus = -1;

    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

    int fds[2] = { -1, -1 };

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Runs in the child after the two dup2 actions, so both pipe ends and every other descriptor
    // from 3 up are closed there.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    std::vector<std::string> storage;
    storage.reserve ((size_t) arguments.size());

    for (const auto& a : arguments)
        storage.push_back (a.toStdString());

    std::vector<char*> argv;

    for (auto& s : storage)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    pid_t child = -1;
    const auto error = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (error != 0)
    {
        ::close (fds[0]);
        return false;
    }

    pid = child;
    pipeFd = fds[0];
    return true;
}

int ToolProcess::read (char* buffer, int bufferSize, int timeoutMs)
{
    if (pipeFd < 0)
        return -1;

    pollfd p { pipeFd, POLLIN, 0 };
    const auto ready = ::poll (&p, 1, timeoutMs);

    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;

    if (ready < 0)
    {
        closePipe();
        return -1;
    }

    for (;;)
    {
        const auto n = ::read (pipeFd, buffer, (size_t) bufferSize);

        if (n > 0)
            return (int) n;

        if (n < 0 && errno == EINTR)
            continue;

        // End of file or a read error: the pipe is closed here once, and later calls return -1
        // through the pipeFd check.
        closePipe();
        return -1;
    }
}

bool ToolProcess::waitForExit (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! reap (false))
    {
        if (pid <= 0)
            return exited;

        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

void ToolProcess::kill()
{
    if (pid > 0)
        ::kill (pid, SIGKILL);
}

void ToolProcess::terminate()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);

        // A program stuck in the kernel (a hung USB call) dies only once that call
        // returns; it is then left unreaped rather than holding its caller.
        if (! waitForExit (reapWaitMs))
            pid = -1;
    }

    closePipe();
}

bool ToolProcess::reap (bool block)
{
    if (pid <= 0)
        return exited;

    int state = 0;
    pid_t result;

    do
        result = ::waitpid (pid, &state, block ? 0 : WNOHANG);
    while (result < 0 && errno == EINTR);

    if (result == 0)
        return false;

    if (result == pid)
    {
        exited = true;

        if (WIFEXITED (state))
            exitStatus = WEXITSTATUS (state);
        else
            signalled = WIFSIGNALED (state);
    }

    // Also reached when waitpid fails outright: pid is cleared and exited stays false, so the run
    // counts as ended without a status.
    pid = -1;
    return exited;
}

void ToolProcess::closePipe()
{
    if (pipeFd >= 0)
        ::close (std::exchange (pipeFd, -1));
}
} // namespace vesk
