// The known-devices file when the program closes while another process holds the lock that saves share.
#include "AppSession.h"

#include "support/HeldFileLock.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace e2etest
{
namespace
{
    // Five types that eight boards take in turn: boards 0 to 7 get kick, snare, hihat, clap,
    // klonk, kick, snare, hihat.
    const std::vector<std::string> drumTypes { "kick", "snare", "hihat", "clap", "klonk" };
} // namespace

// Holds the devices file's lock from outside the program to see what the program saves, and how
// quickly it ends, while the lock is held.
class DevicesFileAtClose : public RackSession
{
protected:
    // Both files lie under the session's home, so each test starts with neither.
    juce::File devicesFile() const { return home.getChildFile (".config/vesk/devices.dat"); }
    juce::File lockFile() const { return home.getChildFile (".config/vesk/devices.lock"); }

    /** Starts the program over the rack and waits until every board's type is its own. */
    void startAndConfirm (int boards)
    {
        startApp (rack.getRackFilePath());
        ASSERT_FALSE (waitForWindow().isEmpty());
        // The log line must appear once per board, so for eight boards this waits for eight
        // confirmations.
        ASSERT_TRUE (waitForLog ("AppModel::Known device confirmed at its port : ", boards));
    }
};

TEST_F (DevicesFileAtClose, ATypeConfirmedWhileTheLockIsHeldIsInTheFileOnceTheProgramHasEndedWhenTheLockIsFreedDuringTheClose)
{
    auto& kick = plugIn ("kick", 7);
    vesktest::HeldFileLock lock (lockFile());
    ASSERT_TRUE (lock.isHeld());
    startAndConfirm (1);

    // Every save so far has found the lock held.
    ASSERT_TRUE (waitForLog ("AppModel::Devices file not updated"));
    std::this_thread::sleep_for (std::chrono::seconds (1));

    ASSERT_TRUE (closeWindow());
    // The lock is freed 150 ms after the close is asked for, so that it comes free while the
    // program is closing.
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    lock.release();

    EXPECT_EQ (waitForAppEnd(), 0);
    // Exactly the one board's serial and confirmed type, saved only once the lock came free.
    EXPECT_EQ (devicesFile().loadFileAsString(), juce::String (kick.getSerial() + ":kick"));
}

TEST_F (DevicesFileAtClose, ALockNeverFreedLeavesTheProgramEndingWithinASecondWithEightModules)
{
    for (int i = 0; i < 8; ++i)
        plugIn (drumTypes[(size_t) i % drumTypes.size()], 7);

    vesktest::HeldFileLock lock (lockFile());
    ASSERT_TRUE (lock.isHeld());
    startAndConfirm (8);

    ASSERT_TRUE (closeWindow());
    const auto closed = std::chrono::steady_clock::now();
    const auto status = waitForAppEnd();
    const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - closed).count();

    std::cout << "the program ended " << (int) took << " ms after the close" << std::endl;
    EXPECT_EQ (status, 0);
    EXPECT_LT (took, 1000.0) << "the program took " << (int) took << " ms to end after the close";
    // One shutdown and a single failed save in the whole run, although the lock was never freed.
    EXPECT_EQ (countInLog ("--- Shutdown ---"), 1);
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 1);
}
} // namespace e2etest
