/*
 * Runs a program in a child process with a changed environment and captures its stdout and stderr
 * through two pipes. The constructor builds everything before fork and then execs in the child.
 * pump polls both read ends, appends to out and err, and closes each end when it ends or fails.
 * The wait methods call pump in short slices until their condition holds or a deadline passes.
 * hasExited reaps the child without blocking, and the destructor kills and reaps a child still
 * running.
 */
#include "ToolProcess.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Walked to copy the parent's environment into the child's.
extern char** environ;

namespace vesktest
{
namespace
{
    using Clock = std::chrono::steady_clock;

    // Clamped at 0, because a negative timeout would make poll wait forever.
    int remainingMs (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return left > 0 ? static_cast<int> (left) : 0;
    }
} // namespace

ToolProcess::ToolProcess (const std::vector<std::string>& arguments, const Environment& environment, const std::string& workingDirectory)
{
    // Everything the child needs is built before fork: only exec-safe calls after it.
    std::map<std::string, std::string> variables;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        const auto equals = entry.find ('=');

        if (equals != std::string::npos)
            variables[entry.substr (0, equals)] = entry.substr (equals + 1);
    }

    // A value sets or overrides a variable, and an empty optional removes it.
    for (const auto& [name, value] : environment)
    {
        if (value)
            variables[name] = *value;
        else
            variables.erase (name);
    }

    std::vector<std::string> entries;

    for (const auto& [name, value] : variables)
        entries.push_back (name + "=" + value);

    // argv and envp point into entries and args. These stay alive until execve runs in the child,
    // so none may be changed after this.
    std::vector<char*> envp, argv;

    for (auto& e : entries)
        envp.push_back (e.data());

    envp.push_back (nullptr);
    auto args = arguments;

    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    int outPipe[2], errPipe[2];

    // O_CLOEXEC keeps the pipe ends out of the new program. dup2 clears the flag on the stdout and
    // stderr copies.
    if (::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe failed");

    pid = ::fork();

    // argv[0] must be a path, since execve does no PATH search. Exit 126 marks a failed chdir, and
    // 127 a failed exec.
    if (pid == 0)
    {
        ::dup2 (outPipe[1], STDOUT_FILENO);
        ::dup2 (errPipe[1], STDERR_FILENO);

        if (! workingDirectory.empty() && ::chdir (workingDirectory.c_str()) != 0)
            ::_exit (126);

        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    ::close (outPipe[1]);
    ::close (errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];

    if (pid < 0)
        throw std::runtime_error ("fork failed");
}

ToolProcess::~ToolProcess()
{
    if (! hasExited())
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    for (const int fd : { outFd, errFd })
        if (fd >= 0)
            ::close (fd);
}

// Reads at most 4096 bytes per stream on each call. When both streams are closed, it just sleeps
// for up to 10 ms, so calling loops do not spin.
void ToolProcess::pump (int timeoutMs)
{
    pollfd fds[2] = { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };

    if (outFd < 0 && errFd < 0)
    {
        ::poll (nullptr, 0, std::min (timeoutMs, 10));
        return;
    }

    if (::poll (fds, 2, timeoutMs) <= 0)
        return;

    for (int i = 0; i < 2; ++i)
    {
        // Skips streams already closed and streams poll flagged nothing on.
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;

        char buffer[4096];
        const auto n = ::read (fds[i].fd, buffer, sizeof (buffer));

        if (n > 0)
        {
            (i == 0 ? out : err).append (buffer, static_cast<size_t> (n));
        }
        else if (n == 0 || errno != EINTR)
        {
            ::close (fds[i].fd);
            (i == 0 ? outFd : errFd) = -1;
        }
    }
}

// Searches stdout only. The loop gives up at the deadline or once stdout has ended, then checks
// one last time.
bool ToolProcess::waitForOutput (const std::string& text, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (out.find (text) == std::string::npos)
    {
        if (Clock::now() >= deadline || outFd < 0)
            return out.find (text) != std::string::npos;

        pump (std::min (remainingMs (deadline), 50));
    }

    return true;
}

bool ToolProcess::waitForOutputClosed (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (outFd >= 0 || errFd >= 0)
    {
        if (Clock::now() >= deadline)
            return false;

        pump (std::min (remainingMs (deadline), 50));
    }

    return true;
}

// The result is cached once reaped, and a child killed by a signal gets exit status -1.
bool ToolProcess::hasExited()
{
    if (exited || pid <= 0)
        return true;

    int status = 0;

    if (::waitpid (pid, &status, WNOHANG) == pid)
    {
        exited = true;
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    return exited;
}

// Also waits for both pipes to reach end of file, so out and err hold all of the output.
bool ToolProcess::waitForExit (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! hasExited() || outFd >= 0 || errFd >= 0)
    {
        if (Clock::now() >= deadline)
            return false;

        pump (std::min (remainingMs (deadline), 20));
    }

    return true;
}

// exitStatus is set only if the child ended in time. Otherwise the destructor kills it.
ToolProcess::Result ToolProcess::run (const std::vector<std::string>& arguments, const Environment& environment, int timeoutMs)
{
    ToolProcess process (arguments, environment);
    Result result;

    if (process.waitForExit (timeoutMs))
        result.exitStatus = process.getExitStatus();

    result.out = process.getStdout();
    result.err = process.getStderr();
    return result;
}

// readlink does not end the string with NUL, so the length n is used instead. Example:
// /x/build/tests/run → /x/build/tests → /x/build → /x/build/bin.
std::string ToolProcess::binFolder()
{
    char path[PATH_MAX] = {};
    const auto n = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    std::string exe (path, n > 0 ? static_cast<size_t> (n) : 0);
    const auto dir = exe.substr (0, exe.rfind ('/'));
    return dir.substr (0, dir.rfind ('/')) + "/bin";
}
} // namespace vesktest
