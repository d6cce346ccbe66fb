#include "link/ToolProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
constexpr int longWaitMs = 30000;

/** Everything the program prints until it closes its output. */
std::string readAll (vesk::ToolProcess& process)
{
    std::string text;
    char buffer[64];

    for (int n; (n = process.read (buffer, (int) sizeof (buffer), longWaitMs)) >= 0;)
        text.append (buffer, (size_t) n);

    return text;
}

const char* const shell = "/bin/sh";

TEST (ToolProcess, CapturesOutputAndErrorTogetherWithTheExitStatus)
{
    vesk::ToolProcess process;
    ASSERT_TRUE (process.start ({ shell, "-c", "echo out; echo err 1>&2; exit 3" }));
    EXPECT_EQ (readAll (process), "out\nerr\n");
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_EQ (process.getExitStatus(), 3);
    EXPECT_FALSE (process.wasSignalled());
}

TEST (ToolProcess, PassesArgumentsAsTheyAre)
{
    vesk::ToolProcess process;
    ASSERT_TRUE (process.start ({ "/bin/echo", "a b", "$HOME", "-B", "'q'" }));
    EXPECT_EQ (readAll (process), "a b $HOME -B 'q'\n");
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_EQ (process.getExitStatus(), 0);
}

TEST (ToolProcess, MissingProgramDoesNotStart)
{
    vesk::ToolProcess process;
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
    EXPECT_EQ (process.read (buffer, 16, 50), 0);
    EXPECT_FALSE (process.waitForExit (50));

    process.kill();
    EXPECT_EQ (readAll (process), "");
    ASSERT_TRUE (process.waitForExit (longWaitMs));
    EXPECT_TRUE (process.wasSignalled());
    EXPECT_EQ (process.getExitStatus(), -1);
}

TEST (ToolProcess, ProgramKilledFromOutsideIsNotASuccess)
{
    vesk::ToolProcess process;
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
        ASSERT_TRUE (process.start ({ shell, "-c", "echo $$; exec sleep 30" }));
        char buffer[32] = {};
        ASSERT_GT (process.read (buffer, (int) sizeof (buffer) - 1, longWaitMs), 0);
        pid = (pid_t) std::stoi (buffer);
    }

    // Killed and reaped: the process is gone entirely.
    EXPECT_NE (::kill (pid, 0), 0);
}
} // namespace
