// What a test starts ends with it, also when the test is killed (for example at its
// time limit) and cleans up nothing.
#include "AppSession.h"

#include <csignal>
#include <thread>
#include <unistd.h>

namespace e2etest
{
namespace
{
    constexpr const char* heldPidsVariable = "VESK_E2E_HELD_PIDS";

    /** Running and not merely a zombie waiting for its new parent to reap it. */
    bool isRunning (pid_t pid)
    {
        if (pid <= 0 || ::kill (pid, 0) != 0)
            return false;

        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
        return state.isNotEmpty() && state[0] != 'Z';
    }
} // namespace

/** Not a test on its own: KilledTest starts this in a test program of its own and
    kills that. It starts what end-to-end tests start (an Xvfb, the module simulator
    and the application), names their process ids and its home, and waits. */
class HeldChildren : public AppSession
{
};

TEST_F (HeldChildren, DISABLED_RunUntilKilled)
{
    const auto pidsFile = juce::SystemStats::getEnvironmentVariable (heldPidsVariable, {});
    ASSERT_TRUE (pidsFile.isNotEmpty()) << heldPidsVariable << " names the file for the process ids";

    const auto simulator = startSimulator (home.getChildFile ("sim-output.txt"));
    ASSERT_TRUE (simulator->started());

    startApp();
    ASSERT_FALSE (waitForWindow().isEmpty());

    const juce::File file (pidsFile);
    const auto written = file.getSiblingFile (file.getFileName() + ".new");
    ASSERT_TRUE (written.replaceWithText ("Xvfb " + juce::String (display->getServerPid()) + "\nsimulator " + juce::String (simulator->getPid())
                                              + "\napplication " + juce::String (app->getPid()) + "\nhome " + home.getFullPathName() + "\n",
                                          false,
                                          false,
                                          "\n"));
    ASSERT_TRUE (written.moveFileTo (file));

    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}

TEST (KilledTest, LeavesNothingItStartedRunning)
{
    char pattern[] = "/tmp/vesk-e2e-killed-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    ASSERT_NE (made, nullptr);
    const juce::File folder (made);
    const auto pidsFile = folder.getChildFile ("pids");
    const auto output = folder.getChildFile ("output.txt");

    // A temporary folder of its own, where the simulator makes its rack's folder.
    const auto temporary = folder.getChildFile ("tmp");
    ASSERT_TRUE (temporary.createDirectory());

    Spawned::Options options;
    options.environment = { { heldPidsVariable, pidsFile.getFullPathName().toStdString() },
                            { "TMPDIR", temporary.getFullPathName().toStdString() } };
    options.outputFile = output.getFullPathName().toStdString();
    Spawned test ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString(),
                    "--gtest_filter=HeldChildren.DISABLED_RunUntilKilled",
                    "--gtest_also_run_disabled_tests" },
                  options);
    ASSERT_TRUE (test.started());

    const auto ready = waitUntil ([&]
                                  { return pidsFile.existsAsFile() || test.hasEnded(); },
                                  180000);
    ASSERT_TRUE (ready && pidsFile.existsAsFile()) << output.loadFileAsString();

    // Killed as a time limit kills it: nothing of its own clean-up runs.
    test.sendSignal (SIGKILL);
    ASSERT_TRUE (test.waitForEnd (30000));

    juce::StringPairArray held;

    for (const auto& line : juce::StringArray::fromLines (pidsFile.loadFileAsString().trim()))
        held.set (line.upToFirstOccurrenceOf (" ", false, false), line.fromFirstOccurrenceOf (" ", false, false));

    // All are waited for before any is ended here: the application ends with its display.
    const char* const names[] = { "Xvfb", "simulator", "application" };

    for (const auto* name : names)
    {
        const auto pid = (pid_t) held[name].getIntValue();
        EXPECT_GT (pid, 0) << name;
        EXPECT_TRUE (waitUntil ([pid]
                                { return ! isRunning (pid); },
                                30000))
            << "the " << name << " outlived the killed test";
    }

    // Nor anything they made in the temporary folder.
    EXPECT_EQ (temporary.findChildFiles (juce::File::findFilesAndDirectories, false, "vesk-sim-*").size(), 0)
        << "the simulator's rack folder outlived the killed test";

    // What outlived it is ended here, so that a failure leaves nothing behind either.
    for (const auto* name : names)
        if (const auto pid = (pid_t) held[name].getIntValue(); isRunning (pid))
            ::kill (pid, SIGKILL);

    const juce::File home (held["home"]);

    if (home.getFullPathName().startsWith ("/tmp/vesk-e2e-home-"))
        home.deleteRecursively();

    folder.deleteRecursively();
}
} // namespace e2etest
