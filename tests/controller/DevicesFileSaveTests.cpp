// Saves of the known-devices file while another process holds the lock that saves share.
#include "ControllerFixture.h"
#include "support/HeldFileLock.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace
{
const std::vector<std::string> drumTypes { "kick", "snare", "hihat", "clap", "klonk" };

juce::String joinedWithCrLf (const std::vector<std::string>& lines)
{
    juce::StringArray joined;

    for (const auto& line : lines)
        joined.add (line);

    return joined.joinIntoString ("\r\n");
}

/** Ticks every 5 ms on the message thread and keeps the longest gap between two
    ticks: how long the window went without being served. */
class MessageThreadGapMeter : private juce::Timer
{
public:
    MessageThreadGapMeter() { startTimer (5); }
    ~MessageThreadGapMeter() override { stopTimer(); }

    double longestGapMs() const noexcept { return longest; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (last > 0.0)
            longest = std::max (longest, now - last);

        last = now;
    }

    double last = 0.0;
    double longest = 0.0;
};

class DevicesFileSave : public vesktest::ControllerFixture
{
protected:
    DevicesFileSave()
    {
        actions->appModel.loadKnownDevices();
    }

    juce::File devicesFile() const { return home.getFolder().getChildFile (".config/vesk/devices.dat"); }
    juce::File lockFile() const { return home.getFolder().getChildFile (".config/vesk/devices.lock"); }

    /** Plugs in boards of serial numbers from the first one on; their locations are
        usb-1-<n>, their types go round the five drums. */
    std::vector<std::string> plugInBoards (int first, int count)
    {
        std::vector<std::string> lines;

        for (int i = first; i < first + count; ++i)
        {
            const auto serial = std::to_string (4490640 + i);
            const auto& type = drumTypes[(size_t) i % drumTypes.size()];
            plugIn ("usb-1-" + std::to_string (i + 1), type, 7, serial);
            lines.push_back (serial + ":" + type);
        }

        return lines;
    }

    bool allReady (int count)
    {
        return (int) actions->appModel.modules.size() == count
               && std::all_of (actions->appModel.modules.begin(), actions->appModel.modules.end(), [] (const auto& m)
                               { return m->connectionState.get() == vesk::ConnectionState::handshakeComplete; });
    }
};

struct HeldLockCase
{
    const char* name;
    int known; // boards the file holds already
    int fresh; // boards never seen before
};

void PrintTo (const HeldLockCase& c, std::ostream* os)
{
    *os << c.name;
}

class DevicesFileLockedByAnother : public DevicesFileSave,
                                   public ::testing::WithParamInterface<HeldLockCase>
{
};

TEST_P (DevicesFileLockedByAnother, NeitherHoldsTheWindowNorFillsTheLogAndTheFileGetsEveryBoardOnceFreed)
{
    const auto& c = GetParam();
    const auto knownLines = plugInBoards (0, c.known);
    const auto freshLines = plugInBoards (c.known, c.fresh);

    if (c.known > 0)
    {
        ASSERT_TRUE (devicesFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (devicesFile().replaceWithText (joinedWithCrLf (knownLines)));
        actions->appModel.loadKnownDevices();
        ASSERT_EQ (actions->appModel.knownDevices.size(), (size_t) c.known);
    }

    vesktest::HeldFileLock lock (lockFile());
    ASSERT_TRUE (lock.isHeld());

    MessageThreadGapMeter meter;
    startMonitor();

    const auto count = c.known + c.fresh;
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return allReady (count); },
                                     longWaitMs));
    ASSERT_TRUE (waitForLog ("AppModel::Known device confirmed at its port : ", c.fresh));

    // Saves go on failing while the lock is held: said once, not once per save or try.
    ASSERT_TRUE (waitForLog ("AppModel::Devices file not updated"));
    vesktest::runFor (3000);

    std::cout << "longest message-thread gap with the lock held: " << (int) meter.longestGapMs() << " ms" << std::endl;
    EXPECT_LT (meter.longestGapMs(), 400.0) << "a save waits 500 ms for the lock; the window went "
                                            << (int) meter.longestGapMs() << " ms without being served";
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 1);

    // Nothing the handshakes recorded is lost: once the lock is free, the file gets it all.
    lock.release();
    auto expected = knownLines;
    expected.insert (expected.end(), freshLines.begin(), freshLines.end());
    std::sort (expected.begin(), expected.end());
    const auto expectedText = joinedWithCrLf (expected);

    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return devicesFile().loadFileAsString() == expectedText; },
                                     longWaitMs))
        << "the file holds:\n"
        << devicesFile().loadFileAsString();
}

INSTANTIATE_TEST_SUITE_P (StartUp,
                          DevicesFileLockedByAnother,
                          ::testing::Values (HeldLockCase { "fourKnownBoards", 4, 0 },
                                             HeldLockCase { "fourNewBoards", 0, 4 },
                                             HeldLockCase { "eightNewBoards", 0, 8 }),
                          [] (const ::testing::TestParamInfo<HeldLockCase>& p)
                          { return std::string (p.param.name); });

TEST_F (DevicesFileSave, ATypeConfirmedWhileTheLockIsHeldReachesTheFileOnceItIsFreedWithNoHandshakeAfter)
{
    plugInBoards (0, 1);
    vesktest::HeldFileLock lock (lockFile());
    ASSERT_TRUE (lock.isHeld());

    startMonitor();
    ASSERT_TRUE (waitForOwnType ("4490640"));

    vesktest::runFor (300);
    lock.release();

    // Within a few seconds, with no handshake to trigger another save.
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return devicesFile().loadFileAsString() == "4490640:kick"; },
                                     10000))
        << "the file holds \"" << devicesFile().loadFileAsString() << "\"";
    const auto lines = rack.getModules().front()->receivedLines();
    EXPECT_EQ (std::count (lines.begin(), lines.end(), "!zdravo"), 1) << "one handshake only";
}
} // namespace
