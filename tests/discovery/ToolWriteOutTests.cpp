// The stored board tool written into the application data folder at construction.
#include "DiscoverySupport.h"
#include "link/ApplicationDataFolder.h"
#include "link/TyCmd.h"
#include "resources/BinaryResources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace discovery;

namespace
{
// Looks up the tool embedded in the program's binary resources under the name "tycmd-linux"; when
// that resource is absent the block is empty, which expectStoredToolAt catches with its size
// assertion before any comparison.
juce::MemoryBlock storedTool()
{
    int size = 0;
    const char* data = vesk::BinaryData::getNamedResource ("tycmd-linux", size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

// The whole file as one block; a missing file or a folder leaves the block empty, so comparing it
// with the stored tool then fails.
juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Keeps only the permission bits by masking with 07777, so a regular file with mode 0100755 gives
// 0755; a failed stat gives 0, which fails the execute check below.
mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class ToolWriteOutTest : public ::testing::Test
{
protected:
    juce::File dataFolder() const { return home.getFolder().getChildFile (".config/Vesk"); }
    juce::File toolFile() const { return dataFolder().getChildFile ("tycmd"); }

    // Checks the bytes, the execute bits, both paths held by the object and its runner, and the
    // log line; the final count of "tycmd*" files catches a temporary name left beside the tool
    // after writing.
    void expectStoredToolAt (const vesk::TyCmd& tycmd)
    {
        const auto tool = toolFile();
        ASSERT_GT (storedTool().getSize(), 0u);
        EXPECT_TRUE (contentOf (tool) == storedTool()) << "the file holds exactly the stored tool";
        // Masking with 0111 looks at the three execute bits only: 0755 passes, while the 0600 set
        // in the second-start test gives 0 and fails.
        EXPECT_EQ (modeOf (tool) & 0111, 0111u) << "executable by owner, group and others";
        EXPECT_EQ (tycmd.tycmdPath, tool.getFullPathName());
        EXPECT_EQ (tycmd.runner->tycmdPath, tool.getFullPathName());
        EXPECT_TRUE (logText().contains ("TyCmd::executable found at " + tool.getFullPathName()));
        EXPECT_EQ (dataFolder().findChildFiles (juce::File::findFiles, false, "tycmd*").size(), 1) << "no temporary file left";
    }

    vesktest::TempHome home;
};

TEST_F (ToolWriteOutTest, DataFolderIsCreatedWhenMissing)
{
    ASSERT_FALSE (dataFolder().exists());

    const auto folder = vesk::getApplicationDataFolder();

    EXPECT_EQ (folder, dataFolder());
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (ToolWriteOutTest, FirstStartWritesTheStoredTool)
{
    const vesk::TyCmd tycmd;
    expectStoredToolAt (tycmd);
    EXPECT_FALSE (tycmd.isThreadRunning()) << "construction starts no thread";
}

TEST_F (ToolWriteOutTest, SecondStartReplacesAnEditedCopy)
{
    {
        // The first instance is destroyed at the end of this block, before its copy is edited.
        const vesk::TyCmd first;
    }

    ASSERT_TRUE (toolFile().replaceWithText ("not the tool"));
    // With other text and no execute bits, both the content and the mode checks fail unless the
    // second construction rewrites the file.
    ASSERT_EQ (::chmod (toolFile().getFullPathName().toRawUTF8(), 0600), 0);

    const vesk::TyCmd second;
    expectStoredToolAt (second);
}

TEST_F (ToolWriteOutTest, ReplacesACopyThatIsRunningWithoutDisturbingIt)
{
    // A running executable cannot be opened for writing on Linux. The copy must have
    // really started (not only forked) before the new one is written.
    ASSERT_TRUE (dataFolder().createDirectory());
    ASSERT_TRUE (juce::File ("/bin/sh").copyFileTo (toolFile()));
    ASSERT_TRUE (toolFile().setExecutePermission (true));

    juce::ChildProcess running;
    ASSERT_TRUE (running.start (juce::StringArray { toolFile().getFullPathName(), "-c", "echo started; while :; do sleep 1; done" }));

    juce::String firstLine;
    char c = 0;

    // Byte by byte up to the first newline; reading "started" proves the copied shell was really
    // executed and is running the loop.
    while (running.readProcessOutput (&c, 1) == 1 && c != '\n')
        firstLine << c;

    ASSERT_EQ (firstLine, "started");

    const vesk::TyCmd tycmd;
    expectStoredToolAt (tycmd);
    EXPECT_TRUE (running.isRunning()) << "the other instance's copy keeps running";

    running.kill();
    running.waitForProcessToFinish (5000);
}

TEST_F (ToolWriteOutTest, ToolThatCannotBeWrittenIsReportedAndNotListed)
{
    // Creating a child inside the tool's path turns that path into a folder, so no tool file can
    // be written there.
    ASSERT_TRUE (toolFile().getChildFile ("keep").create()); // a folder where the tool belongs

    vesk::TyCmd tycmd;

    EXPECT_TRUE (logText().contains ("TyCmd::executable not found at " + toolFile().getFullPathName()));
    EXPECT_EQ (tycmd.tycmdPath, toolFile().getFullPathName()) << "kept for uploads";
    EXPECT_TRUE (tycmd.runner->tycmdPath.isEmpty());

    // The runner's path is empty, so starting the list command fails; countInLog counts
    // non-overlapping matches, so each message must appear exactly once.
    tycmd.runner->runDeviceListCommand();
    EXPECT_EQ (countInLog ("TyCmd::Couldn't start process"), 1);
    EXPECT_EQ (countInLog ("TyCmd::List devices failed."), 1);
}
} // namespace
