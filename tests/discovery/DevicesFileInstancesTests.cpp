// Several running instances saving the known-devices file in one home folder.
#include "DiscoverySupport.h"
#include "link/AppModel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* instanceVariable = "VESK_TEST_SAVING_INSTANCE";
constexpr int instanceCount = 3;
constexpr int savesPerInstance = 400;
constexpr int entriesPerTable = 300;

/** The table one instance saves: its own serials, so that every instance's file differs. */
std::map<juce::String, juce::String> tableOf (int instance)
{
    std::map<juce::String, juce::String> table;

    for (int entry = 0; entry < entriesPerTable; ++entry)
        table["instance" + juce::String (instance) + "-board" + juce::String (entry)] = "snare";

    return table;
}

/** The file that holds exactly the table. */
std::string fileOf (const std::map<juce::String, juce::String>& table)
{
    std::string text;

    for (const auto& [serial, type] : table)
        text += (text.empty() ? "" : "\r\n") + (serial + ":" + type).toStdString();

    return text;
}

juce::File syncFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("sync");
}

/** Waits for the file to appear, polling; false when the time is up. */
bool waitForFile (const juce::File& file, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! file.exists())
    {
        if (std::chrono::steady_clock::now() >= end)
            return file.exists();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** The whole content of the file, or nothing when it cannot be opened. */
std::optional<std::string> readWhole (const std::string& path)
{
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    std::string text;
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    ::close (fd);
    return text;
}

// Not a test of its own: the test below starts this test program again to run it,
// as one more instance saving into the same home folder.
TEST (DevicesFileInstance, DISABLED_SavesItsTableOverAndOver)
{
    const auto instance = juce::String (std::getenv (instanceVariable)).getIntValue();
    ASSERT_GT (instance, 0) << instanceVariable << " names the instance";

    vesk::AppModel model;
    model.loadKnownDevices();
    model.knownDevices = tableOf (instance);

    ASSERT_TRUE (syncFolder().getChildFile ("ready-" + juce::String (instance)).create());
    ASSERT_TRUE (waitForFile (syncFolder().getChildFile ("go"), 120000));

    for (int save = 0; save < savesPerInstance; ++save)
        model.saveKnownDevices();

    EXPECT_EQ (discovery::countInLog ("AppModel::Devices file not updated"), 0);
    EXPECT_TRUE (syncFolder().getChildFile ("done-" + juce::String (instance)).create());
}

/** The instances started for a test; any still running at its end are stopped. */
struct Instances
{
    ~Instances()
    {
        for (auto& instance : running)
            if (instance->isRunning())
                instance->kill();
    }

    std::vector<std::unique_ptr<juce::ChildProcess>> running;
};

TEST (DevicesFile, InstancesSavingAtOnceNeverFailNorShowAPartTable)
{
    vesktest::TempHome home;
    const auto folder = home.getFolder().getChildFile (".config/vesk");
    const auto file = folder.getChildFile ("devices.dat");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (syncFolder().createDirectory());

    // Every instance's file, and the one there at the start.
    std::set<std::string> wholeTables;

    for (int instance = 0; instance <= instanceCount; ++instance)
        wholeTables.insert (fileOf (tableOf (instance)));

    ASSERT_TRUE (file.replaceWithText (fileOf (tableOf (0))));

    Instances instances;
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    // One after the other, so that each has a log file of its own.
    for (int instance = 1; instance <= instanceCount; ++instance)
    {
        const vesktest::ScopedEnvironmentVariable name (instanceVariable, juce::String (instance));
        instances.running.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (instances.running.back()->start (juce::StringArray { program,
                                                                          "--gtest_also_run_disabled_tests",
                                                                          "--gtest_filter=DevicesFileInstance.DISABLED_SavesItsTableOverAndOver" }));
        ASSERT_TRUE (waitForFile (syncFolder().getChildFile ("ready-" + juce::String (instance)), 120000)) << "instance " << instance << " started";
    }

    // Every read while they save must find one whole table.
    std::atomic<bool> stop { false };
    int reads = 0;
    int partReads = 0;
    std::string firstPart;

    std::thread reader ([&]
                        {
                            const auto path = file.getFullPathName().toStdString();

                            while (! stop.load())
                            {
                                const auto text = readWhole (path);
                                ++reads;

                                if (! text.has_value() || wholeTables.count (*text) == 0)
                                {
                                    if (partReads++ == 0)
                                        firstPart = text.has_value() ? std::to_string (text->size()) + " bytes" : "no file";
                                }
                            } });

    EXPECT_TRUE (syncFolder().getChildFile ("go").create());

    for (int instance = 1; instance <= instanceCount; ++instance)
    {
        auto& process = *instances.running[(size_t) instance - 1];

        if (! process.waitForProcessToFinish (240000))
        {
            ADD_FAILURE() << "instance " << instance << " did not finish its saves";
            process.kill();
        }

        // Its exit code alone would not tell a crash.
        const auto output = process.readAllProcessOutput();
        EXPECT_TRUE (syncFolder().getChildFile ("done-" + juce::String (instance)).exists()) << output;
        EXPECT_EQ (process.getExitCode(), 0u) << output;
    }

    stop = true;
    reader.join();

    EXPECT_GT (reads, 0);
    EXPECT_EQ (partReads, 0) << "of " << reads << " reads; the first: " << firstPart;
    EXPECT_EQ (vesktest::countInLog (home.getFolder(), "AppModel::Devices file not updated"), 0);
    EXPECT_EQ (wholeTables.count (readWhole (file.getFullPathName().toStdString()).value_or ("")), 1u);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1) << "no temporary file left";
}
} // namespace
