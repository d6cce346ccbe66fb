#include "support/TiedChild.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesktest
{
namespace
{
    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }

    /** In the child: makes fd available as target, kept open across exec. */
    bool placeAt (int fd, int target)
    {
        if (fd == target)
            return ::fcntl (fd, F_SETFD, 0) == 0;

        return ::dup2 (fd, target) == target;
    }
} // namespace

pid_t startTiedChild (const std::vector<std::string>& arguments, const TiedChildOptions& options)
{
    if (arguments.empty())
        return -1;

    // Everything the child needs is made here: after fork it may only make
    // async-signal-safe calls, since another thread may hold a lock it would need.
    auto args = arguments;
    auto env = options.environment;
    const auto argv = pointersTo (args);
    const auto envp = pointersTo (env);
    const auto output = options.outputFile.empty() ? std::string ("/dev/null") : options.outputFile;
    const auto outputFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.truncateOutput ? O_TRUNC : O_APPEND);
    const auto parent = ::getpid();

    // The child reports a failure before or at exec through this pipe; exec closes it.
    int report[2];

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return -1;

    const auto pid = ::fork();

    if (pid == 0)
    {
        const auto fail = [&report]
        {
            const int error = errno;
            [[maybe_unused]] const auto written = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        };

        if (::prctl (PR_SET_PDEATHSIG, (unsigned long) options.parentDeathSignal) != 0)
            fail();

        // The starter may have ended before the signal was set.
        if (::getppid() != parent)
            ::_exit (127);

        if (options.ownProcessGroup && ::setpgid (0, 0) != 0)
            fail();

        const int input = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open (output.c_str(), outputFlags, 0644);

        if (input < 0 || out < 0 || ! placeAt (input, 0) || ! placeAt (out, 1) || ! placeAt (1, 2))
            fail();

        if (options.descriptorThree >= 0 && ! placeAt (options.descriptorThree, 3))
            fail();

        ::execve (argv[0], argv.data(), envp.data());
        fail();
    }

    ::close (report[1]);

    if (pid < 0)
    {
        ::close (report[0]);
        return -1;
    }

    if (options.ownProcessGroup)
        ::setpgid (pid, pid); // also from here, so that the group exists once this returns

    int childError = 0;
    ssize_t n = 0;

    do
        n = ::read (report[0], &childError, sizeof (childError));
    while (n < 0 && errno == EINTR);

    ::close (report[0]);

    if (n > 0)
    {
        ::waitpid (pid, nullptr, 0);
        errno = childError;
        return -1;
    }

    return pid;
}
} // namespace vesktest
