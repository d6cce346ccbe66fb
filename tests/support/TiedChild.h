#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vesktest
{
/** How startTiedChild starts a program. */
struct TiedChildOptions
{
    /** The child's whole environment, as NAME=value entries. */
    std::vector<std::string> environment;

    /** Standard output and error go here (made when missing); empty: /dev/null. */
    std::string outputFile;

    /** A given output file is emptied first, rather than appended to. */
    bool truncateOutput = false;

    /** This descriptor becomes the child's descriptor 3. */
    int descriptorThree = -1;

    /** The child leads a process group of its own. */
    bool ownProcessGroup = false;

    /** What the child gets when the thread that started it ends. */
    int parentDeathSignal = SIGKILL;
};

/** Starts the program at arguments[0] (no PATH search), standard input /dev/null,
    with fork and exec rather than posix_spawn, so that the child is tied to its
    starter: it gets parentDeathSignal when the starting thread ends, also when the
    process is killed and runs no clean-up. The kernel ties it to the thread, not
    the process: start children from the main thread, which lives as long as the
    process. Returns the child's process id, or -1 when it could not be started. */
pid_t startTiedChild (const std::vector<std::string>& arguments, const TiedChildOptions& options);
} // namespace vesktest
