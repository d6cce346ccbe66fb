#include "Spawned.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2etest
{
namespace
{
    std::vector<std::string> makeEnvironment (const std::map<std::string, std::string>& changes)
    {
        std::vector<std::string> result;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            const auto name = entry.substr (0, entry.find ('='));

            if (changes.count (name) == 0)
                result.push_back (entry);
        }

        for (const auto& [name, value] : changes)
            if (! value.empty())
                result.push_back (name + "=" + value);

        return result;
    }

    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }
} // namespace

Spawned::Spawned (const std::vector<std::string>& arguments, const Options& options)
{
    auto args = arguments;
    auto env = makeEnvironment (options.environment);
    auto argv = pointersTo (args);
    auto envp = pointersTo (env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    const auto output = options.outputFile.empty() ? std::string ("/dev/null") : options.outputFile;
    posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    if (options.descriptorThree >= 0)
        posix_spawn_file_actions_adddup2 (&actions, options.descriptorThree, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);

    // Its own process group, so that ending it also ends what it started.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    if (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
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

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}

void Spawned::sendSignal (int signal) const
{
    if (pid > 0 && ! ended)
        ::kill (pid, signal);
}

CommandResult runCommand (const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment,
                          int timeoutMs)
{
    char pattern[] = "/tmp/vesk-e2e-output-XXXXXX";
    const int fd = ::mkstemp (pattern);

    if (fd >= 0)
        ::close (fd);

    CommandResult result;

    {
        Spawned::Options options;
        options.environment = environment;
        options.outputFile = pattern;
        Spawned command (arguments, options);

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
