/*
 * Starts a child through vesktest::startTiedChild in a process group of its own, with the parent's
 * environment changed by a map, and follows its end by polling waitpid without blocking. hasEnded
 * records the exit status the one time the child is reaped; waitForEnd polls it, and sendSignal
 * and the destructor check it before signalling. The destructor kills the whole group of a child
 * still running and waits up to ten seconds for it. runCommand builds on this: it runs a command
 * to its end with its output sent to a temporary file, then returns the exit status and that text.
 */
#include "Spawned.h"

#include "support/TiedChild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2etest
{
namespace
{
    // Builds the child's environment from this process's environ with the given changes applied.
    std::vector<std::string> makeEnvironment (const std::map<std::string, std::string>& changes)
    {
        std::vector<std::string> result;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            // An entry's name is the text before its first "="; an entry whose name is among the
            // changes is dropped here.
            const auto name = entry.substr (0, entry.find ('='));

            if (changes.count (name) == 0)
                result.push_back (entry);
        }

        // Only changes with a value are added back, so {"DISPLAY", ""} removes DISPLAY from the
        // child's environment.
        for (const auto& [name, value] : changes)
            if (! value.empty())
                result.push_back (name + "=" + value);

        return result;
    }
} // namespace

Spawned::Spawned (const std::vector<std::string>& arguments, const Options& options)
{
    vesktest::TiedChildOptions tied;
    tied.environment = makeEnvironment (options.environment);
    tied.outputFile = options.outputFile;
    tied.descriptorThree = options.descriptorThree;
    tied.parentDeathSignal = options.parentDeathSignal;

    // Its own process group, so that ending it also ends what it started.
    tied.ownProcessGroup = true;

    pid = vesktest::startTiedChild (arguments, tied);
}

Spawned::~Spawned()
{
    if (pid > 0 && ! hasEnded())
    {
        ::kill (-pid, SIGKILL);
        waitForEnd (10000);
    }
}

bool Spawned::hasEnded()
{
    if (pid <= 0 || ended)
        return true;

    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);

    if (result == pid)
    {
        ended = true;
        // A child killed by a signal gets 128 plus the signal's number: SIGKILL, signal 9, gives
        // 137.
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    else if (result < 0 && errno == ECHILD)
    {
        ended = true;
    }

    return ended;
}

bool Spawned::waitForEnd (int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! hasEnded())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;

        // Polls every 10 ms until the child ends or the time runs out.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}

void Spawned::sendSignal (int signal) const
{
    // Nothing is sent once the child is known to have ended.
    if (pid > 0 && ! ended)
        ::kill (pid, signal);
}

CommandResult runCommand (const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment,
                          int timeoutMs)
{
    char pattern[] = "/tmp/vesk-e2e-output-XXXXXX";
    const int fd = ::mkstemp (pattern);

    // Only the file's name is kept; the child writes its output to it by name.
    if (fd >= 0)
        ::close (fd);

    CommandResult result;

    {
        Spawned::Options options;
        options.environment = environment;
        options.outputFile = pattern;

        // A script such as run.sh then ends what it started itself.
        options.parentDeathSignal = SIGTERM;
        Spawned command (arguments, options);

        // A failed start or a timeout leaves the result's exit status as CommandResult gives it.
        if (command.started() && command.waitForEnd (timeoutMs))
            result.exitStatus = command.getExitStatus();
    }

    std::ifstream in (pattern);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    ::unlink (pattern);
    return result;
}
} // namespace e2etest
