/*
 * Exercises vesk::ToolProcess, which runs a program from an argument list and hands back its
 * output and error in one stream together with how it ended, against /bin/sh and /bin/echo. Most
 * tests call start(), drain the output with read() until it returns a negative count, and only
 * then call waitForExit() before checking getExitStatus() and wasSignalled(). Others end a run
 * with kill(), terminate(), destruction or a second start() on the same object. They count open
 * descriptors and probe the process id to show that each run's pipe is closed and its process
 * reaped.
 */
#include "link/ToolProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// A generous bound for any read or wait that is expected to succeed; only a hung program reaches
// it.
constexpr int longWaitMs = 30000;

/** Everything the program prints until it closes its output. */
std::string readAll (vesk::ToolProcess& process)
{
    std::string text;
    char buffer[64];

    // read returns the bytes it got, 0 when its time-out passed with no output, and a negative
    // count once the output is closed or nothing was started; only the negative count ends the
    // loop, so a pause in the output does not cut the text short.
    for (int n; (n = process.read (buffer, (int) sizeof (buffer), longWaitMs)) >= 0;)
        text.append (buffer, (size_t) n);

    return text;
}

const char* const shell = "/bin/sh";

/** The program's first line, its process id ("echo $$"). */
pid_t readPid (vesk::ToolProcess& process)
{
    char buffer[32] = {};
    // One byte is kept back so the buffer stays null-terminated; a read of 0 (timed out) or less
    // gives -1, which the callers' ASSERT_GT rejects, and stoi stops at the newline after the
    // digits.
    const auto n = process.read (buffer, (int) sizeof (buffer) - 1, longWaitMs);
    return n > 0 ? (pid_t) std::stoi (std::string (buffer, (size_t) n)) : -1;
}

/** Ended and reaped: not even a zombie is left. */
bool isGone (pid_t pid)
{
    // Signal 0 only checks that the process exists, and a zombie still exists, so ESRCH here means
    // the process was both ended and reaped.
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

TEST (ToolProcess, CapturesOutputAndErrorTogetherWithTheExitStatus)
{
    vesk::ToolProcess process;
    // The expected text holds the error line after the output line in one string, so both streams
    // reach the same reader in the order the shell wrote them.
    ASSERT_TRUE (process.start ({ shell, "-c", "echo out; echo err 1>&2; exit 3" }));
    EXPECT_EQ (readAll (process), "out\nerr\n");
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_EQ (process.getExitStatus(), 3);
    EXPECT_FALSE (process.wasSignalled());
}

TEST (ToolProcess, PassesArgumentsAsTheyAre)
{
    vesk::ToolProcess process;
    // No shell sits between the list and the program: the space, $HOME, the option-like -B and the
    // quote marks reach echo exactly as given.
    ASSERT_TRUE (process.start ({ "/bin/echo", "a b", "$HOME", "-B", "'q'" }));
    EXPECT_EQ (readAll (process), "a b $HOME -B 'q'\n");
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_EQ (process.getExitStatus(), 0);
}

TEST (ToolProcess, MissingProgramDoesNotStart)
{
    vesk::ToolProcess process;
    // An empty argument list fails as well, and after both failures there is no run: read reports
    // -1 even with a null buffer and a zero length.
    EXPECT_FALSE (process.start ({ "/nonexistent/tycmd", "upload" }));
    EXPECT_FALSE (process.start ({}));
    EXPECT_FALSE (process.isStarted());
    EXPECT_EQ (process.read (nullptr, 0, 0), -1);
}

TEST (ToolProcess, ReadGivesUpAfterItsTimeOutWhileTheProgramIsSilent)
{
    vesk::ToolProcess process;
    ASSERT_TRUE (process.start ({ shell, "-c", "echo ready; exec sleep 30" }));

    char buffer[16];
    ASSERT_EQ (process.read (buffer, 6, longWaitMs), 6);
    EXPECT_EQ (std::string (buffer, 6), "ready\n");
    // With the program alive but silent, a 50 ms read returns 0 rather than -1, and a 50 ms wait
    // reports that it has not exited.
    EXPECT_EQ (process.read (buffer, 16, 50), 0);
    EXPECT_FALSE (process.waitForExit (50));

    // After kill the pipe reaches its end with nothing more to read, and a run ended by a signal
    // reports -1 as its exit status.
    process.kill();
    EXPECT_EQ (readAll (process), "");
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_TRUE (process.wasSignalled());
    EXPECT_EQ (process.getExitStatus(), -1);
}

TEST (ToolProcess, ProgramKilledFromOutsideIsNotASuccess)
{
    vesk::ToolProcess process;
    // The shell sends SIGSEGV to itself, so it ends without an exit code of its own; the status
    // must not read as 0.
    ASSERT_TRUE (process.start ({ shell, "-c", "kill -SEGV $$" }));
    readAll (process);
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_TRUE (process.wasSignalled());
    EXPECT_NE (process.getExitStatus(), 0);
}

TEST (ToolProcess, HandsDownNoOtherDescriptors)
{
    const auto file = juce::File::createTempFile (".txt");
    file.replaceWithText ("x");
    // A descriptor the test process holds open; the child's listing of its own descriptors must
    // not show it.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (fd, 0);

    vesk::ToolProcess process;
    ASSERT_TRUE (process.start ({ shell, "-c", "ls /proc/self/fd" }));
    const auto listed = readAll (process);
    ASSERT_TRUE (process.waitForExit (longWaitMs));

    // 0, 1, 2 and the listing's own descriptor of /proc/self/fd.
    EXPECT_EQ (juce::StringArray::fromLines (juce::String (listed).trim()).size(), 4) << listed;

    ::close (fd);
    file.deleteFile();
}

TEST (ToolProcess, DestructionEndsARunningProgram)
{
    pid_t pid = 0;

    {
        vesk::ToolProcess process;
        // A shell that execs sleep keeps its process id, so the $$ printed is the id of the sleep
        // the destructor has to end.
        ASSERT_TRUE (process.start ({ shell, "-c", "echo $$; exec sleep 30" }));
        char buffer[32] = {};
        ASSERT_GT (process.read (buffer, (int) sizeof (buffer) - 1, longWaitMs), 0);
        pid = (pid_t) std::stoi (buffer);
    }

    // Killed and reaped: the process is gone entirely.
    EXPECT_NE (::kill (pid, 0), 0);
}

TEST (ToolProcess, EachRunStartsCleanWhateverTheRunBeforeEndedWith)
{
    // Three ways a run can end: killed by the caller, killed by a signal it sent itself, and a
    // nonzero exit; each is followed by a fresh start on the same object.
    const std::vector<std::pair<const char*, std::function<void (vesk::ToolProcess&)>>> endings {
        { "killed", [] (vesk::ToolProcess& p)
          { ASSERT_TRUE (p.start ({ shell, "-c", "exec sleep 30" })); p.kill(); } },
        { "ended by a signal of its own", [] (vesk::ToolProcess& p)
          { ASSERT_TRUE (p.start ({ shell, "-c", "kill -SEGV $$" })); } },
        { "exit status 3", [] (vesk::ToolProcess& p)
          { ASSERT_TRUE (p.start ({ shell, "-c", "exit 3" })); } },
    };

    for (const auto& [name, endRun] : endings)
    {
        SCOPED_TRACE (name);
        vesk::ToolProcess process;
        endRun (process);
        readAll (process);
        ASSERT_TRUE (process.waitForExit (longWaitMs));

        ASSERT_TRUE (process.start ({ shell, "-c", "echo again" }));
        // Right after the new start nothing of the ended run shows: not exited, not signalled, and
        // status -1 until the new run is waited for.
        EXPECT_FALSE (process.hasExited());
        EXPECT_FALSE (process.wasSignalled());
        EXPECT_EQ (process.getExitStatus(), -1);

        EXPECT_EQ (readAll (process), "again\n");
        ASSERT_TRUE (process.waitForExit (longWaitMs));
        EXPECT_FALSE (process.wasSignalled());
        EXPECT_EQ (process.getExitStatus(), 0);
    }
}

TEST (ToolProcess, TerminateKillsReapsAndClosesThePipe)
{
    // Counted before the process object exists, so an equal count after terminate shows that its
    // pipe was closed.
    const auto descriptorsBefore = vesktest::countOpenDescriptors();
    vesk::ToolProcess process;
    ASSERT_TRUE (process.start ({ shell, "-c", "echo $$; exec sleep 30" }));
    const auto pid = readPid (process);
    ASSERT_GT (pid, 0);

    // terminate is expected to kill, reap and close in one call, with no waitForExit after it.
    process.terminate();

    EXPECT_TRUE (isGone (pid));
    EXPECT_TRUE (process.hasExited());
    EXPECT_TRUE (process.wasSignalled());
    EXPECT_EQ (vesktest::countOpenDescriptors(), descriptorsBefore);
    EXPECT_EQ (process.read (nullptr, 0, 0), -1);

    process.terminate(); // a second time, and on an ended run: nothing to do
    EXPECT_EQ (vesktest::countOpenDescriptors(), descriptorsBefore);
}

TEST (ToolProcess, StartingAgainEndsTheRunBeforeWithItsPipe)
{
    const auto descriptorsBefore = vesktest::countOpenDescriptors();
    vesk::ToolProcess process;
    ASSERT_TRUE (process.start ({ shell, "-c", "echo $$; exec sleep 30" }));
    const auto pid = readPid (process);
    ASSERT_GT (pid, 0);

    // The first run is still sleeping here, so this start must end and reap it before the new
    // program runs.
    ASSERT_TRUE (process.start ({ shell, "-c", "echo second" }));
    EXPECT_TRUE (isGone (pid));
    EXPECT_EQ (readAll (process), "second\n");
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_EQ (process.getExitStatus(), 0);
    EXPECT_EQ (vesktest::countOpenDescriptors(), descriptorsBefore);
}
} // namespace
