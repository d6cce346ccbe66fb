// The board poller against the tool stand-in, over a real message loop.
#include "DiscoverySupport.h"
#include "link/TyCmd.h"
#include "support/ThreadStartFailure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

using namespace discovery;

namespace
{
/** A board tool that writes its process id to the file, starts its listing and
    then hangs with its output open. */
juce::String hangingTool (const juce::File& folder, const juce::File& pidFile)
{
    // The shell writes the pid to a ".new" name and renames it, so a reader polling for the file
    // never sees it half written; quoted('\'') single-quotes the path for the shell.
    const auto pid = pidFile.getFullPathName().quoted ('\'');
    // exec replaces the shell with sleep, keeping the same pid and the output pipe open for 30 s
    // after the opening bracket, so the listing never completes on its own.
    return writeScript (folder, "hangingtool", "echo $$ > " + pid + ".new && mv " + pid + ".new " + pid + "\necho '['\nexec sleep 30")
        .getFullPathName();
}

pid_t readPid (const juce::File& pidFile)
{
    // A missing or empty file reads as 0, which isGone treats as not gone, so a tool that never
    // wrote its pid fails the checks.
    return (pid_t) pidFile.loadFileAsString().trim().getIntValue();
}

/** Ended and reaped: not even a zombie is left. */
bool isGone (pid_t pid)
{
    // Signal 0 sends nothing; kill fails with ESRCH only when no process, zombie included, has the
    // id, so a killed but unreaped tool still counts as present. The pid > 0 test keeps 0 or a
    // negative id from addressing a process group.
    return pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH;
}

// Copies of one callback call's two lists, kept so assertions can read them after the callback has
// returned.
struct Report
{
    std::vector<vesk::BoardDevice> added;
    std::vector<vesk::BoardDevice> removed;
};

class DeviceListTest : public ::testing::Test
{
protected:
    // The callback is set before any poll and checks that it runs on the message thread, so a test
    // sees reports only after messages are drained.
    void SetUp() override
    {
        // Without a tool path every poll would fail to start a process, and no test here could see
        // a board.
        ASSERT_TRUE (tycmd->runner->tycmdPath.isNotEmpty());
        tycmd->runner->callback = [this] (std::vector<vesk::BoardDevice>& added, std::vector<vesk::BoardDevice>& removed)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            reports.push_back ({ added, removed });
        };
    }

    /** One poll on this thread, then every posted report delivered. */
    void pollOnce()
    {
        // Runs one listing directly on the test thread, without the monitor thread, so the test
        // decides exactly when a listing happens.
        tycmd->runner->runDeviceListCommand();
        drainMessages();
    }

    /** One poll whose listing counted. On a loaded machine the tool can miss the
        100 ms it has to end after its output; that poll is then simply repeated. */
    void poll()
    {
        bool counted = false;

        // A poll counts when the failure line count did not grow across it. Up to 50 attempts are
        // made, and then the expectation below fails.
        for (int attempt = 0; attempt < 50 && ! counted; ++attempt)
        {
            const auto failuresBefore = countInLog (failed);
            tycmd->runner->runDeviceListCommand();
            // Any failure reason, such as a late exit or a parse error, writes the failure line,
            // so comparing counts catches all of them.
            counted = countInLog (failed) == failuresBefore;
        }

        EXPECT_TRUE (counted) << "no listing counted in 50 polls";
        // Failed listings report nothing (FailedListingTest checks this), so one drain after the
        // loop delivers only the counted listing's report.
        drainMessages();
    }

    // Each failed listing writes this line once, which makes its count in the log the number of
    // failures.
    static constexpr const char* failed = "TyCmd::List devices failed.";

    bool knows (const juce::String& location)
    {
        // The board map is read under the runner's lock, since the monitor thread writes it; it is
        // keyed by location, so count is 0 or 1.
        const juce::ScopedLock sl (tycmd->runner->lock);
        return tycmd->runner->boards.count (location) == 1;
    }

    // home.getFolder() is the scratch folder for the tool scripts, pid files and run counters
    // written below.
    vesktest::TempHome home;
    // rack.write decides what the tool lists at the next poll; tests pass boards, optionally raw
    // output, and extra values that the failure cases use to make the tool exit badly or stay
    // alive.
    FakeRack rack;
    // Held by unique_ptr so a test can destroy the TyCmd with reset() while a report is still
    // queued.
    std::unique_ptr<vesk::TyCmd> tycmd = std::make_unique<vesk::TyCmd>();
    // Appended only by the callback, on the message thread.
    std::vector<Report> reports;
};

TEST_F (DeviceListTest, ReportsBoardsThatComeInListingOrderAndGoInLocationOrder)
{
    // Listed out of location order (3, 1, 2), so the added list shows that listing order is kept.
    rack.write ({ rackBoard ("usb-1-3", "300"), rackBoard ("usb-1-1", "100"), rackBoard ("usb-1-2", "200") });
    poll();

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (locationsOf (reports[0].added), "usb-1-3,usb-1-1,usb-1-2");
    EXPECT_TRUE (reports[0].removed.empty());

    const auto& first = reports[0].added[0];
    EXPECT_EQ (first.tag, "300-Teensy");
    EXPECT_EQ (first.serial, "300");
    EXPECT_EQ (first.description, "USB Serial");
    EXPECT_EQ (first.model, "Teensy 3.2");
    EXPECT_EQ (first.capabilities, (std::vector<juce::String> { "unique", "run", "reboot", "serial" }));
    ASSERT_EQ (first.interfaces.size(), 1u);
    EXPECT_EQ (first.interfaces[0].first, "Serial");
    EXPECT_EQ (first.interfaces[0].second, "/dev/pts/sim-usb-1-3");
    // Each new board gets one log line carrying its toString text.
    EXPECT_EQ (countInLog ("TyCmd::New device "), 3);
    EXPECT_TRUE (logText().contains ("TyCmd::New device " + first.toString()));

    rack.write ({ rackBoard ("usb-1-2", "200") });
    poll();

    ASSERT_EQ (reports.size(), 2u);
    EXPECT_TRUE (reports[1].added.empty());
    // Removed boards come out sorted by location: usb-1-1 before usb-1-3, though they were listed
    // 3 then 1.
    EXPECT_EQ (locationsOf (reports[1].removed), "usb-1-1,usb-1-3");
    EXPECT_EQ (countInLog ("TyCmd::Device gone "), 2);

    // An unchanged listing makes no callback at all, not an empty report.
    poll();
    EXPECT_EQ (reports.size(), 2u) << "a steady rack reports nothing";

    rack.write ({});
    poll();

    ASSERT_EQ (reports.size(), 3u);
    EXPECT_EQ (locationsOf (reports[2].removed), "usb-1-2");
}

TEST_F (DeviceListTest, KeepsOnlyTeensy31And32IgnoringCaseWithNothingTrimmed)
{
    // Each pair is the model text and whether the board is kept: case is ignored but spaces are
    // not, and only 3.1 and 3.2 pass.
    const std::vector<std::pair<std::string, bool>> models {
        { "Teensy 3.1", true },
        { "Teensy 3.2", true },
        { "TEENSY 3.2", true },
        { "teensy 3.1", true },
        { "Teensy 3.2 ", false },
        { " Teensy 3.1", false },
        { "Teensy 3.6", false },
        { "Teensy 4.0", false },
        { "", false },
    };

    std::vector<vesksim::RackBoard> boards;
    juce::StringArray kept;

    for (size_t i = 0; i < models.size(); ++i)
    {
        // Index i gives each board its own location usb-2-i and serial 1000 + i, so the kept list
        // can be rebuilt from the table.
        const auto location = "usb-2-" + std::to_string (i);
        boards.push_back (rackBoard (location, std::to_string (1000 + i), models[i].first));

        if (models[i].second)
            kept.add (location);
    }

    rack.write (boards);
    poll();
    // The second poll checks that dropped boards are not reported later either, and that kept ones
    // are not reported twice.
    poll();

    ASSERT_EQ (reports.size(), 1u) << "dropped boards are never reported";
    EXPECT_EQ (locationsOf (reports[0].added), kept.joinIntoString (","));

    // knows reads the runner's map directly, showing that dropped models never enter it;
    // juce::String ((int) i) gives the same text as std::to_string (i) here.
    for (size_t i = 0; i < models.size(); ++i)
        EXPECT_EQ (knows ("usb-2-" + juce::String ((int) i)), models[i].second) << "model '" << models[i].first << "'";
}

TEST_F (DeviceListTest, BoardTurningFromSerialToHalfKayIsAddedAgainButNotTheReverse)
{
    rack.write ({ rackBoard ("usb-1-2", "4490640", "Teensy 3.1", "Serial") });
    poll();
    ASSERT_EQ (reports.size(), 1u);

    // Same location and serial, now on HalfKay: this counts as a fresh add with no removal, and it
    // is not logged as a new device.
    rack.write ({ rackBoard ("usb-1-2", "4490640", "Teensy 3.2", "HalfKay") });
    poll();

    ASSERT_EQ (reports.size(), 2u);
    ASSERT_EQ (reports[1].added.size(), 1u);
    EXPECT_TRUE (reports[1].removed.empty());
    EXPECT_EQ (reports[1].added[0].interfaces[0].first, "HalfKay");
    EXPECT_EQ (countInLog ("TyCmd::New device "), 1) << "the bootloader board is not logged as new";

    // Back to Serial: no report is made, but the stored record still takes the new listing, as
    // checked under the lock below.
    rack.write ({ rackBoard ("usb-1-2", "4490640", "Teensy 3.1", "Serial") });
    poll();

    EXPECT_EQ (reports.size(), 2u) << "the return to Serial is not reported";
    const juce::ScopedLock sl (tycmd->runner->lock);
    EXPECT_EQ (tycmd->runner->boards.at ("usb-1-2").interfaces[0].first, "Serial") << "the record is refreshed anyway";
}

TEST_F (DeviceListTest, InterfaceNamesCompareIgnoringCase)
{
    // Lower-case "serial" then upper-case "HALFKAY" still count as a Serial-to-HalfKay change,
    // which gives the second report.
    rack.write ({ rackBoard ("usb-1-2", "1", "Teensy 3.2", "serial") });
    poll();
    rack.write ({ rackBoard ("usb-1-2", "1", "Teensy 3.2", "HALFKAY") });
    poll();

    EXPECT_EQ (reports.size(), 2u);
}

TEST_F (DeviceListTest, BoardListedAtAnotherSerialPortIsAddedAgainOnce)
{
    rack.write ({ rackBoard ("usb-1-2", "4490640"), rackBoard ("usb-1-3", "4490641") });
    poll();
    ASSERT_EQ (reports.size(), 1u);

    // Plugged back between two polls, or listed before at a port it had already lost.
    auto moved = rackBoard ("usb-1-2", "4490640");
    // Only the port path changes, and the interface name is lower case, so the Serial match must
    // ignore case for the change to be seen.
    moved.interfaces = { { "serial", "/dev/pts/sim-usb-1-2-again" } };
    rack.write ({ moved, rackBoard ("usb-1-3", "4490641") });
    poll();

    ASSERT_EQ (reports.size(), 2u);
    ASSERT_EQ (reports[1].added.size(), 1u);
    EXPECT_TRUE (reports[1].removed.empty());
    EXPECT_EQ (reports[1].added[0].location, "usb-1-2");
    EXPECT_EQ (reports[1].added[0].interfaces[0].second, "/dev/pts/sim-usb-1-2-again");
    EXPECT_EQ (countInLog ("TyCmd::New device "), 2) << "the board is not logged as new";
    // The change is logged as a port change carrying the new record's text, not as a new device.
    EXPECT_EQ (countInLog ("TyCmd::Device port changed " + reports[1].added[0].toString()), 1);

    // A repeated listing at the new port matches the stored record, so nothing is reported.
    poll();
    EXPECT_EQ (reports.size(), 2u) << "the same port is not reported again";
}

TEST_F (DeviceListTest, LogsTheRawListingOnlyWhenItsCountChanges)
{
    const auto listLines = []
    { return countInLog ("TyCmd::Device List:"); };

    // The empty rack lists no entries; the stored count also starts at 0, so nothing is logged.
    poll(); // "[" and "]": the count 0 equals the initial one
    EXPECT_EQ (listLines(), 0);
    EXPECT_TRUE (reports.empty());

    rack.write ({ rackBoard ("usb-1-1", "1") });
    poll();
    poll();
    EXPECT_EQ (listLines(), 1);
    // The logged text is the tool's output from its opening bracket on, board objects included.
    EXPECT_TRUE (logText().contains ("TyCmd::Device List:[\n  {\"action\": \"add\", \"tag\": \"1-Teensy\""));

    // One entry replaced by another keeps the count at 1, so no raw listing is logged, though the
    // board change is still reported.
    rack.write ({ rackBoard ("usb-1-2", "2") }); // another board, the same count
    poll();
    EXPECT_EQ (listLines(), 1);
    EXPECT_EQ (reports.size(), 2u);

    // The count of 2 includes the dropped Teensy 4.0, so entries are counted as listed, not as
    // kept; the board set is unchanged, so no report is made.
    rack.write ({ rackBoard ("usb-1-2", "2"), rackBoard ("usb-9-9", "9", "Teensy 4.0") }); // counted though dropped
    poll();
    EXPECT_EQ (listLines(), 2);
    EXPECT_EQ (reports.size(), 2u);

    rack.write ({ rackBoard ("usb-1-3", "3"), rackBoard ("usb-1-2", "2") });
    poll();
    EXPECT_EQ (listLines(), 2);

    // Going to 0 entries logs the listing a third time; the one report removes both boards, sorted
    // by location.
    rack.write ({});
    poll();
    EXPECT_EQ (listLines(), 3);
    ASSERT_EQ (reports.size(), 4u);
    EXPECT_EQ (locationsOf (reports[3].removed), "usb-1-2,usb-1-3");
}

TEST_F (DeviceListTest, LogsWhatTheToolSaysBeforeTheListOnceUntilItChanges)
{
    const juce::String noTool = "tycmd stand-in: no simulated rack (VESK_SIM_RACK) and no tycmd on PATH";
    const juce::String denied = "Cannot open '/dev/hidraw0': Permission denied";

    // Text before the list is logged as a tool message; each log line ends in CR LF, which the
    // counts below include.
    rack.write ({}, (noTool + "\n[\n]\n").toStdString());
    poll();
    poll();
    poll();
    // Three polls with the same text log it once.
    EXPECT_EQ (countInLog ("TyCmd::" + noTool + "\r\n"), 1) << "not once per poll";
    EXPECT_TRUE (reports.empty());

    rack.write ({ rackBoard ("usb-1-1", "1") });
    poll();
    // A different message is logged at once and becomes the one that later repeats are checked
    // against.
    rack.write ({}, (denied + "\n[\n]\n").toStdString());
    poll();
    poll();
    rack.write ({}, (noTool + "\n[\n]\n").toStdString());
    poll();

    EXPECT_EQ (countInLog ("TyCmd::" + denied + "\r\n"), 1);
    // noTool is logged again because the text before it was denied: only a repeat of the latest
    // message is held back.
    EXPECT_EQ (countInLog ("TyCmd::" + noTool + "\r\n"), 2) << "said again after the tool said something else";
    // Two reports: usb-1-1 added, then removed when the denied listing came back empty.
    EXPECT_EQ (reports.size(), 2u);
}

TEST_F (DeviceListTest, StoredToolWithoutRackOrRealToolTellsTheLogOnce)
{
    // No simulated rack and no other tycmd on PATH: the stored stand-in lists no
    // boards and says why.
    unsetenv ("VESK_SIM_RACK");
    // PATH is saved to be restored below; getenv may return null, so that case is kept as an empty
    // string.
    const juce::String path = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    // Only the system folders stay on PATH, so the stored tool finds no other board tool to pass
    // the listing to.
    setenv ("PATH", "/usr/bin:/bin", 1);

    poll();
    poll();
    poll();
    // Restored before the checks so that later tests run with the full PATH.
    setenv ("PATH", path.toRawUTF8(), 1);

    EXPECT_EQ (countInLog ("TyCmd::tycmd stand-in: no simulated rack (VESK_SIM_RACK) and no tycmd on PATH"), 1);
    // The install hint line is also logged only once over the three polls.
    EXPECT_EQ (countInLog ("install the board tool (TyTools) to use real modules\r\n"), 1);
    EXPECT_TRUE (reports.empty());
}

//==============================================================================
struct FailureCase
{
    // Printed by PrintTo and used as the test's parameter name.
    const char* name;
    // Changes the rack, the runner or both so that the next listing fails in this case's way.
    std::function<void (const juce::File& scratch, FakeRack&, vesk::TyCmd::DeviceListRunner&)> breakTool;
    // Substrings the log must hold after the failed poll, besides the common failure line.
    std::vector<juce::String> logLines;
};

// Lets googletest print the case by its name instead of by its bytes.
void PrintTo (const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedListingTest : public DeviceListTest,
                          public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (FailedListingTest, LogsAndKeepsTheBoards)
{
    // Some cases replace the tool path; it is restored below so the last listing runs the working
    // tool.
    const auto toolPath = tycmd->runner->tycmdPath;
    rack.write ({ rackBoard ("usb-1-1", "1"), rackBoard ("usb-1-2", "2") });
    poll();
    ASSERT_EQ (reports.size(), 1u);

    GetParam().breakTool (home.getFolder(), rack, *tycmd->runner);
    const auto failuresBefore = countInLog (failed);
    // pollOnce rather than poll, since poll would repeat a failing listing up to 50 times.
    pollOnce();

    EXPECT_EQ (reports.size(), 1u) << "nothing is reported";
    EXPECT_TRUE (knows ("usb-1-1") && knows ("usb-1-2")) << "the boards are kept";
    // Exactly one failure line for the one broken listing.
    EXPECT_EQ (countInLog (failed), failuresBefore + 1);

    for (const auto& line : GetParam().logLines)
        EXPECT_TRUE (logText().contains (line)) << "missing log line: " << line;

    tycmd->runner->tycmdPath = toolPath;
    rack.write ({ rackBoard ("usb-1-1", "1"), rackBoard ("usb-1-2", "2") });
    poll();
    // The same two boards are still stored, so the good listing matches them and reports nothing.
    EXPECT_EQ (reports.size(), 1u) << "the next good listing finds the same boards";
}

// Limits shown by these cases and ListingsWithinTheParserBoundsAreRead: 64 nesting levels pass and
// 65 fail, 18-digit numbers pass and 19 fail, 3-digit exponents pass and 12 fail. A non-zero exit
// fails even with a good board list.
INSTANTIATE_TEST_SUITE_P (
    Discovery,
    FailedListingTest,
    ::testing::Values (
        FailureCase { "NoBracket",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, std::string ("tycmd: no luck today\n")); },
                      { "TyCmd:: No Json in output :tycmd: no luck today\n." } },
        FailureCase { "BrokenJson",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, std::string ("before [\n  {\"tag\": }\n]\nafter\n")); },
                      { "TyCmd::JSON Parse failed. ", "TyCmd:: Full process output :before [\n  {\"tag\": }\n]\nafter\n." } },
        FailureCase { "NonZeroExit",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, {}, 2); },
                      {} },
        FailureCase { "NonZeroExitWithABoardList",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({ rackBoard ("usb-1-1", "1") }, {}, 1); },
                      {} },
        FailureCase { "NotExecutable",
                      [] (const juce::File& scratch, FakeRack&, vesk::TyCmd::DeviceListRunner& runner)
                      {
    auto file = writeScript (scratch, "plain.txt", "echo '[]'");
    // Without the execute bit the process cannot run; this case expects only the common failure
    // line.
    file.setExecutePermission (false);
    runner.tycmdPath = file.getFullPathName();
                     },
                      {} },
        FailureCase { "Missing",
                      [] (const juce::File&, FakeRack&, vesk::TyCmd::DeviceListRunner& runner)
                      { runner.tycmdPath = "/nonexistent/tycmd"; },
                      { "TyCmd::Couldn't start process" } },
        FailureCase { "NoPath",
                      [] (const juce::File&, FakeRack&, vesk::TyCmd::DeviceListRunner& runner)
                      { runner.tycmdPath = {}; },
                      { "TyCmd::Couldn't start process" } },
        FailureCase { "NotEndedAfterItsOutput",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, {}, 0, 20000); },
                      {} },
        // Refused before the parser, whose recursion and number reading these would break.
        FailureCase { "NestedTenThousandsDeep",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, std::string (51200, '[') + std::string (51200, ']')); },
                      { "TyCmd::JSON Parse failed. " } },
        FailureCase { "NestedOneLevelTooDeep",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, std::string (65, '[') + std::string (65, ']')); },
                      { "TyCmd::JSON Parse failed. " } },
        FailureCase { "NumberOfThirtyDigits",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, std::string (R"([{"serial": 123456789012345678901234567890, "model": "Teensy 3.2", "location": "usb-1-9"}])")); },
                      { "TyCmd::JSON Parse failed. ", "TyCmd:: Full process output :[{\"serial\": 123456789012345678901234567890" } },
        FailureCase { "NumberOfNineteenDigits",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, std::string (R"([{"serial": 9999999999999999999, "model": "Teensy 3.2", "location": "usb-1-9"}])")); },
                      { "TyCmd::JSON Parse failed. " } },
        FailureCase { "ExponentOfTwelveDigits",
                      [] (const juce::File&, FakeRack& r, vesk::TyCmd::DeviceListRunner&)
                      { r.write ({}, std::string ("[1.5e123456789012]")); },
                      { "TyCmd::JSON Parse failed. " } }),
    [] (const ::testing::TestParamInfo<FailureCase>& p)
    { return std::string (p.param.name); });

//==============================================================================
// How much of any one tool output the log takes.
constexpr int logClip = 64 * 1024;

/** The log's size in bytes. */
int logBytes()
{
    // Counted in UTF-8 bytes to match logClip, which is a byte count.
    return (int) logText().getNumBytesAsUTF8();
}

juce::String leftOutNote (size_t wholeBytes)
{
    // Cast to a signed 64-bit value before subtracting. A 3000001-byte output gives "... (2934465
    // bytes left out)", since 3000001 - 65536 = 2934465.
    return "... (" + juce::String ((juce::int64) wholeBytes - logClip) + " bytes left out)";
}

struct FloodCase
{
    // Printed by PrintTo and used as the parameter name.
    const char* name;
    std::function<std::string (char fill)> output; // told apart by the fill character
    std::function<juce::String (char fill)> lineStart; // of the log line that carries it
    std::function<size_t (const std::string& output)> loggedBytes; // how much of it that line would take whole
};

void PrintTo (const FloodCase& c, std::ostream* os)
{
    *os << c.name;
}

class FloodedListingTest : public DeviceListTest,
                           public ::testing::WithParamInterface<FloodCase>
{
};

TEST_P (FloodedListingTest, IsLoggedOnceAndClippedUntilItChanges)
{
    const auto& c = GetParam();
    // Only the same-output rule here: a changed output may be written at once.
    tycmd->runner->setFailedOutputInterval (0);

    // The second fill changes the output, so it must be logged once more, clipped again.
    for (const char fill : { 'x', 'y' })
    {
        const auto output = c.output (fill);
        rack.write ({}, output);
        const auto bytesBefore = logBytes();
        const auto linesBefore = countInLog (c.lineStart (fill));
        // Notes from earlier fills do not match, since leftOutNote depends only on the whole size;
        // counting before and after still isolates this fill.
        const auto notesBefore = countInLog (leftOutNote (c.loggedBytes (output)));

        for (int i = 0; i < 3; ++i)
            pollOnce();

        EXPECT_EQ (countInLog (c.lineStart (fill)), linesBefore + 1) << fill << ": once while the output stays the same";
        EXPECT_EQ (countInLog (leftOutNote (c.loggedBytes (output))), notesBefore + 1) << fill << ": clipped, saying how much was left out";
        // Three polls of about 3 MB each may add only one clipped copy plus under 4096 bytes of
        // other lines.
        EXPECT_LT (logBytes() - bytesBefore, logClip + 4096) << fill << ": one clipped copy in three polls";
    }

    EXPECT_TRUE (reports.empty());
}

// In ThreeMegabytesBeforeAList, the clipped line holds only the text before the list, so its whole
// size is the 3000000 fill bytes; the other cases clip the whole output.
INSTANTIATE_TEST_SUITE_P (
    Discovery,
    FloodedListingTest,
    ::testing::Values (
        FloodCase { "ThreeMegabytesWithoutAList",
                    [] (char fill)
                    { return std::string (3000000, fill) + "\n"; },
                    [] (char fill)
                    { return "TyCmd:: No Json in output :" + juce::String::repeatedString (juce::String::charToString (fill), 20); },
                    [] (const std::string& output)
                    { return output.size(); } },
        FloodCase { "ThreeMegabytesOfUnparsableList",
                    [] (char fill)
                    { return "[" + std::string (3000000, fill) + "]"; },
                    [] (char fill)
                    { return "TyCmd:: Full process output :[" + juce::String::repeatedString (juce::String::charToString (fill), 20); },
                    [] (const std::string& output)
                    { return output.size(); } },
        FloodCase { "ListFiftyThousandDeep",
                    [] (char fill)
                    { return std::string (50000, '[') + fill + std::string (50000, ']'); },
                    [] (char)
                    { return juce::String ("TyCmd:: Full process output :[[[["); },
                    [] (const std::string& output)
                    { return output.size(); } },
        FloodCase { "ThreeMegabytesBeforeAList",
                    [] (char fill)
                    { return std::string (3000000, fill) + "\n[\n]\n"; },
                    [] (char fill)
                    { return "TyCmd::" + juce::String::repeatedString (juce::String::charToString (fill), 20); },
                    [] (const std::string&)
                    { return (size_t) 3000000; } }),
    [] (const ::testing::TestParamInfo<FloodCase>& p)
    { return std::string (p.param.name); });

//==============================================================================
/** A board tool that counts its runs in a file and then runs the given commands,
    which print a failed listing with the run's number ($n) in it. */
juce::String changingTool (const juce::File& folder, const juce::String& commands)
{
    // A run counter file in the scratch folder, single-quoted for the shell.
    const auto runs = folder.getChildFile ("runs").getFullPathName().quoted ('\'');
    // Each run reads the previous count, or 0 if the file is missing, adds 1 and stores it, so
    // every run prints a different $n and the output changes each poll.
    return writeScript (folder, "changingtool", "n=$(( $(cat " + runs + " 2>/dev/null || echo 0) + 1 ))\necho $n > " + runs + "\n" + commands)
        .getFullPathName();
}

/** The log's lines (each ended by CR LF; a tool's output within one may hold LF) from
    the given character on. */
juce::StringArray logLinesFrom (int start)
{
    // start is a character index taken from logText().length(), and substring works in characters.
    const auto text = logText().substring (start);
    juce::StringArray lines;

    for (int i = 0; i < text.length();)
    {
        // Splits only on CR LF, so an LF inside a tool's output stays within its line; a final
        // piece with no CR LF is kept as the last line.
        const auto end = text.indexOf (i, "\r\n");
        lines.add (text.substring (i, end < 0 ? text.length() : end));
        i = end < 0 ? text.length() : end + 2;
    }

    return lines;
}

int countStarting (const juce::StringArray& lines, const juce::String& start)
{
    int count = 0;

    for (const auto& line : lines)
        if (line.startsWith (start))
            ++count;

    return count;
}

/** How many failed listings the line says were not logged in full, or -1 when it says nothing of it. */
int notLoggedInFull (const juce::String& line)
{
    // The number after "TyCmd::" is read; text that does not begin with digits reads as 0.
    const auto count = line.fromFirstOccurrenceOf ("TyCmd::", false, false).getIntValue();
    const auto text = "TyCmd::" + juce::String (count) + (count == 1 ? " failed listing" : " failed listings") + " not logged in full";
    // The count is returned only if the whole line matches the rebuilt text. For example,
    // "TyCmd::3 failed listings not logged in full" gives 3, "TyCmd::1 failed listing not logged
    // in full" gives 1, and "TyCmd::List devices failed." gives -1.
    return count > 0 && line == text ? count : -1;
}

struct ChangingCase
{
    const char* name;
    const char* commands; // print a failed listing that names the run
    const char* shortLine; // logged at each failed listing
    const char* fullLine; // start of the line that carries the whole output
};

void PrintTo (const ChangingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangingFailedListingTest : public DeviceListTest,
                                  public ::testing::WithParamInterface<ChangingCase>
{
};

TEST_P (ChangingFailedListingTest, IsLoggedInFullAtMostOncePerIntervalSayingHowManyWereNot)
{
    const auto& c = GetParam();
    auto& runner = *tycmd->runner;
    const auto toolPath = runner.tycmdPath;
    // A 1 s interval between full writes of a changing failed output.
    constexpr int intervalMs = 1000;
    runner.setFailedOutputInterval (intervalMs);
    // The changing tool makes every listing fail with a different output.
    runner.tycmdPath = changingTool (home.getFolder(), c.commands);
    // Log position in characters; only lines after it are inspected.
    const auto logStart = logText().length();
    int polls = 0;

    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (; polls < 8; ++polls)
        pollOnce();

    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    const auto burst = logLinesFrom (logStart);
    // Every one of the polls failed.
    EXPECT_EQ (countStarting (burst, failed), polls);
    EXPECT_EQ (countStarting (burst, c.shortLine), polls) << "the short line stays at each poll";
    const auto written = countStarting (burst, c.fullLine);
    EXPECT_GE (written, 1) << "the first failed output is written in full";
    // The first failure is written in full, then at most one more per elapsed interval: for
    // example, 8 polls in 2500 ms allow at most 1 + 2 = 3.
    EXPECT_LE (written, 1 + (int) (elapsedMs / intervalMs)) << "in full at most once per interval, in " << elapsedMs << " ms";

    // Polls go on until the interval is over and an output is written in full again.
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    // Polls go on until a second full write appears, which shows the interval has run out.
    while (countStarting (logLinesFrom (logStart), c.fullLine) == written && juce::Time::getMillisecondCounter() < deadline)
    {
        pollOnce();
        ++polls;
    }

    ASSERT_EQ (countStarting (logLinesFrom (logStart), c.fullLine), written + 1) << "written in full again after the interval";

    // Within the full interval none of the next ones is written in full.
    runner.setFailedOutputInterval (60000);

    for (int i = 0; i < 3; ++i, ++polls)
        pollOnce();

    // Each failed listing is written in full or counted, and the count is logged
    // before the output is written in full again.
    const auto whileFailing = logLinesFrom (logStart);
    EXPECT_EQ (countStarting (whileFailing, failed), polls);
    int leftOut = 0;
    int leftOutSinceFull = 0;
    int countLines = 0;
    int fullAfterLeftOut = 0; // outputs written in full again after some were not
    bool writtenInFull = false;

    // Walks the log in order: a full line comes before its poll's failure line, so a failure line
    // right after a full line counts as written, and any other counts as left out.
    for (const auto& line : whileFailing)
    {
        if (line.startsWith (c.fullLine))
        {
            // A full write may only come once the pending count has been logged.
            EXPECT_EQ (leftOut, 0) << "not said how many were left out before: " << line.substring (0, 80);
            fullAfterLeftOut += leftOutSinceFull > 0 ? 1 : 0;
            leftOutSinceFull = 0;
            writtenInFull = true;
        }
        else if (const auto count = notLoggedInFull (line); count > 0)
        {
            // The logged count must equal the failures left out since the last count.
            EXPECT_EQ (count, leftOut) << line;
            leftOut = 0;
            ++countLines;
        }
        else if (line == failed)
        {
            leftOut += writtenInFull ? 0 : 1;
            leftOutSinceFull += writtenInFull ? 0 : 1;
            writtenInFull = false;
        }
    }

    // How many intervals the polls spanned is the machine's business: each time an
    // output is written in full again after some were not, and only then, the count comes.
    EXPECT_EQ (countLines, fullAfterLeftOut) << "the count comes with each output written in full again after some were not";
    // The three polls under the 60 s interval are still pending.
    EXPECT_EQ (leftOut, 3);

    // When listings work again, so is how many were left out since.
    const auto workingStart = logText().length();
    // With the working tool back, the next listing succeeds.
    runner.tycmdPath = toolPath;
    rack.write ({ rackBoard ("usb-1-1", "1") });
    poll();

    ASSERT_EQ (reports.size(), 1u);
    const auto working = logLinesFrom (workingStart);
    // The pending count is logged on the first working listing.
    EXPECT_TRUE (working.contains ("TyCmd::3 failed listings not logged in full")) << working.joinIntoString ("\n");

    // And the next failing listing is written in full at once.
    runner.tycmdPath = changingTool (home.getFolder(), c.commands);
    // A working listing resets the interval, so the next failure is written in full at once
    // despite the 60 s setting.
    pollOnce();
    EXPECT_EQ (countStarting (logLinesFrom (workingStart), c.fullLine), 1);
}

// WithoutAListSlowly sleeps 0.2 s per run, so 8 polls take at least 1.6 s, past the 1000 ms
// interval; the bound in the first check then allows 2 full writes.
INSTANTIATE_TEST_SUITE_P (
    Discovery,
    ChangingFailedListingTest,
    ::testing::Values (
        ChangingCase { "WithoutAList",
                       "echo \"tycmd: no board answers, run $n\"",
                       "TyCmd::List devices failed.",
                       "TyCmd:: No Json in output :tycmd: no board answers, run " },
        ChangingCase { "WithAnUnparsableList",
                       "echo \"[{\\\"run\\\" $n}]\"",
                       "TyCmd::JSON Parse failed. ",
                       "TyCmd:: Full process output :[{\"run\" " },
        // As on a busy machine: the first polls alone outlast the interval.
        ChangingCase { "WithoutAListSlowly",
                       "sleep 0.2; echo \"tycmd: no board answers, run $n\"",
                       "TyCmd::List devices failed.",
                       "TyCmd:: No Json in output :tycmd: no board answers, run " }),
    [] (const ::testing::TestParamInfo<ChangingCase>& p)
    { return std::string (p.param.name); });

TEST_F (DeviceListTest, AHugeListingIsLoggedClippedAndItsBoardKeptWhole)
{
    const std::string description (3000000, 'd');
    // A single board whose description is 3000000 bytes, which makes the raw listing far larger
    // than logClip.
    const auto listing = R"([{"tag": "1-Teensy", "model": "Teensy 3.2", "location": "usb-1-1", "description": ")" + description + "\"}]";
    rack.write ({}, listing);
    const auto bytesBefore = logBytes();
    poll();
    poll();

    ASSERT_EQ (reports.size(), 1u);
    ASSERT_EQ (reports[0].added.size(), 1u);
    EXPECT_EQ (reports[0].added[0].description, juce::String (description)) << "only the log is clipped";
    EXPECT_EQ (countInLog ("TyCmd::Device List:[{\"tag\""), 1);
    // The raw listing line is clipped by the listing's full size minus logClip.
    EXPECT_EQ (countInLog (leftOutNote (listing.size())), 1);
    EXPECT_EQ (countInLog ("TyCmd::New device Tag: 1-Teensy."), 1);
    EXPECT_EQ (countInLog ("TyCmd::Device gone "), 0);

    rack.write ({});
    poll();
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (countInLog ("TyCmd::Device gone Tag: 1-Teensy."), 1);
    // The new and gone lines both carry the record's toString text, with the huge description in
    // it, so both are clipped by the same amount.
    EXPECT_EQ (countInLog (leftOutNote (reports[0].added[0].toString().getNumBytesAsUTF8())), 2) << "new and gone, each clipped";
    // About three clipped lines for the listing, new and gone, plus some margin per line.
    EXPECT_LT (logBytes() - bytesBefore, 3 * (logClip + 1024));
}

TEST_F (DeviceListTest, EmptyOutputOfAToolThatEndedWellMeansNoBoards)
{
    rack.write ({ rackBoard ("usb-1-2", "2"), rackBoard ("usb-1-1", "1") });
    poll();

    // Empty output with a good exit is read as no boards, not as a failure, so both boards are
    // removed, sorted by location.
    rack.write ({}, std::string());
    poll();

    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (locationsOf (reports[1].removed), "usb-1-1,usb-1-2");
}

TEST_F (DeviceListTest, TextAroundTheListNeverReachesTheParser)
{
    // Text before the first bracket and after the last one is cut off before parsing.
    rack.write ({}, std::string ("warming up\n[\n  {\"tag\": \"1-Teensy\", \"model\": \"Teensy 3.2\", \"location\": \"usb-1-1\"}\n]\ndone\n"));
    poll();

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (locationsOf (reports[0].added), "usb-1-1");
    // The logged listing runs from the first bracket to the final one; "done" is not included.
    EXPECT_TRUE (logText().contains ("TyCmd::Device List:[\n  {\"tag\": \"1-Teensy\", \"model\": \"Teensy 3.2\", \"location\": \"usb-1-1\"}\n]\r\n"));
}

TEST_F (DeviceListTest, ListingsWithinTheParserBoundsAreRead)
{
    // 64 levels (the outer list and 63 nested ones), an 18-digit number, a 3-digit
    // exponent, and brackets and long digit runs inside text, in both kinds of quotes.
    const std::string listing = "[" + std::string (63, '[') + std::string (63, ']') + ", -1.5e-300, "
                                + R"({"serial": 123456789012345678, "model": "Teensy 3.2", "location": "usb-4-1", )"
                                + R"("description": ")" + std::string (100, '[') + R"(\" 1234567890123456789012345", )"
                                + "\"tag\": '" + std::string (100, '{') + "\\' 99999999999999999999'}]";
    rack.write ({}, listing);
    poll();

    ASSERT_EQ (reports.size(), 1u);
    ASSERT_EQ (reports[0].added.size(), 1u);
    // A numeric serial becomes its decimal text.
    EXPECT_EQ (reports[0].added[0].serial, "123456789012345678");
    // Inside single quotes, \' yields a plain quote and the 20-digit run stays text.
    EXPECT_EQ (reports[0].added[0].tag, juce::String (std::string (100, '{') + "' 99999999999999999999"));
    EXPECT_EQ (countInLog ("TyCmd::JSON Parse failed. "), 0);
}

TEST_F (DeviceListTest, ReadsFieldsAsTextAndSkipsWhatIsNotABoardOrAnInterface)
{
    const std::string listing = R"([
  {"tag": 12, "serial": 4490640, "model": "Teensy 3.2", "location": "usb-3-1", "capabilities": "none",
   "interfaces": [["Serial"], ["HalfKay", "\\.COM3\\.x"], ["Serial", "\\.c5"], ["X", "/dev/ttyACM0"], "notAnArray", []]}
  , "not a board"
  , {"model": "Teensy 3.1", "location": "usb-3-2", "capabilities": ["a", 5], "interfaces": {"Serial": "/dev/x"}}
])";
    // Entries that are not objects, such as "not a board", are skipped, so only two boards are
    // added.
    rack.write ({}, listing);
    poll();

    ASSERT_EQ (reports.size(), 1u);
    ASSERT_EQ (reports[0].added.size(), 2u);

    const auto& a = reports[0].added[0];
    // The number 12 becomes the text "12"; the missing description becomes empty.
    EXPECT_EQ (a.tag, "12");
    EXPECT_EQ (a.serial, "4490640");
    EXPECT_EQ (a.description, "");
    // A capabilities value that is not an array gives no capabilities.
    EXPECT_TRUE (a.capabilities.empty());

    const std::vector<std::pair<juce::String, juce::String>> interfaces {
        { "Serial", "" },
        { "HalfKay", R"(\\.\COM3\\.\x)" },
        { "Serial", R"(\.c5)" },
        { "X", "/dev/ttyACM0" },
        { "", "" },
    };
    // A one-item entry gives an empty path, a non-array entry is skipped, and an empty array gives
    // two empty strings; names are not filtered, so "X" stays.
    EXPECT_EQ (a.interfaces, interfaces);

    const auto& b = reports[0].added[1];
    EXPECT_EQ (b.tag, "");
    // Missing tag and serial become empty; the number 5 in capabilities becomes "5"; interfaces
    // given as an object give none.
    EXPECT_EQ (b.serial, "");
    EXPECT_EQ (b.capabilities, (std::vector<juce::String> { "a", "5" }));
    EXPECT_TRUE (b.interfaces.empty());
}

TEST_F (DeviceListTest, ChangesWithoutACallbackAreDroppedForGood)
{
    auto callback = std::move (tycmd->runner->callback);
    // With no callback the change is lost, but the board is still stored, so the next poll finds
    // nothing new to report.
    tycmd->runner->callback = nullptr;

    rack.write ({ rackBoard ("usb-1-1", "1") });
    poll();

    tycmd->runner->callback = std::move (callback);
    poll();

    EXPECT_TRUE (reports.empty());
    EXPECT_TRUE (knows ("usb-1-1"));
}

TEST_F (DeviceListTest, DestroyedWithAListStillPostedNeverCallsBack)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    // The report is posted to the message queue but not yet delivered when the TyCmd is destroyed.
    tycmd->runner->runDeviceListCommand(); // posts its report
    tycmd.reset();

    // Draining after destruction must not call the callback.
    drainMessages();
    EXPECT_TRUE (reports.empty());
}

TEST_F (DeviceListTest, ASlowListingLeavesTheListingsAfterItWorking)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    poll();
    ASSERT_EQ (reports.size(), 1u);

    // The tool stays alive long after its output: killed, and its listing thrown away.
    rack.write ({ rackBoard ("usb-1-1", "1") }, {}, 0, 20000);
    const auto failuresBefore = countInLog (failed);
    pollOnce();
    EXPECT_EQ (countInLog (failed), failuresBefore + 1);

    // A module plugged in afterwards is found.
    rack.write ({ rackBoard ("usb-1-1", "1"), rackBoard ("usb-1-2", "2") });
    poll();
    // The second poll confirms that only usb-1-2 was added and nothing was removed.
    poll();

    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (locationsOf (reports[1].added), "usb-1-2");
    EXPECT_TRUE (reports[1].removed.empty());
}

TEST_F (DeviceListTest, AListingCutOffAtTheOutputLimitLeavesNeitherProcessNorPipe)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    poll();
    ASSERT_EQ (reports.size(), 1u);

    const auto toolPath = tycmd->runner->tycmdPath;
    const auto pidFile = home.getFolder().getChildFile ("pid");
    tycmd->runner->tycmdPath = hangingTool (home.getFolder(), pidFile);
    // A time limit in milliseconds, as the log line below shows: the hanging tool never finishes
    // its listing within 300 ms.
    tycmd->runner->setOutputLimit (300);

    // Open descriptors are counted before, so a pipe left open by any cut-off listing would show
    // up.
    const auto descriptorsBefore = vesktest::countOpenDescriptors();
    const auto failuresBefore = countInLog (failed);

    for (int i = 0; i < 3; ++i)
    {
        // Deleted each round so readPid sees this run's pid; a tool that never started would read
        // as 0 and fail isGone.
        pidFile.deleteFile();
        pollOnce();
        EXPECT_TRUE (isGone (readPid (pidFile))) << "the tool is killed and reaped";
    }

    EXPECT_EQ (countInLog (failed), failuresBefore + 3);
    // The log says why each listing failed.
    EXPECT_EQ (countInLog ("TyCmd::Listing output not complete within 300 ms, tool stopped."), 3);
    EXPECT_EQ (vesktest::countOpenDescriptors(), descriptorsBefore) << "every cut-off listing closed its pipe";
    // A cut-off listing does not change the stored boards.
    EXPECT_TRUE (knows ("usb-1-1"));

    tycmd->runner->tycmdPath = toolPath;
    rack.write ({ rackBoard ("usb-1-1", "1"), rackBoard ("usb-1-2", "2") });
    poll();

    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (locationsOf (reports[1].added), "usb-1-2");
}

TEST_F (DeviceListTest, AToolThatPrintsWithoutEndIsStoppedAtTheOutputSizeLimit)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    poll();
    ASSERT_EQ (reports.size(), 1u);

    // Prints a listing that never closes, as fast as it can, with its output open.
    const auto toolPath = tycmd->runner->tycmdPath;
    const auto pidFile = home.getFolder().getChildFile ("pid");
    const auto pid = pidFile.getFullPathName().quoted ('\'');
    // The same pid-file write as the hanging tool, then yes prints the same unclosed entry without
    // end.
    const auto script = "echo $$ > " + pid + ".new && mv " + pid + ".new " + pid
                        + "\necho '['\nexec yes '{\"tag\": \"x\", \"location\": \"usb-9-9\"},'";
    tycmd->runner->tycmdPath = writeScript (home.getFolder(), "endlesstool", script).getFullPathName();
    // 64 * 1024 = 65536, the byte count that appears in the expected log line.
    tycmd->runner->setOutputSizeLimit (64 * 1024);

    const auto descriptorsBefore = vesktest::countOpenDescriptors();
    const auto failuresBefore = countInLog (failed);
    const auto cutOffBefore = countInLog ("TyCmd::Listing output longer than 65536 bytes");

    pollOnce();

    EXPECT_TRUE (isGone (readPid (pidFile))) << "the tool is killed and reaped";
    EXPECT_EQ (countInLog (failed), failuresBefore + 1);
    EXPECT_EQ (countInLog ("TyCmd::Listing output longer than 65536 bytes"), cutOffBefore + 1) << "one line says why";
    EXPECT_EQ (vesktest::countOpenDescriptors(), descriptorsBefore) << "its pipe is closed";
    EXPECT_TRUE (knows ("usb-1-1"));
    // None of the endless, unparsed entries are stored.
    EXPECT_FALSE (knows ("usb-9-9"));
    EXPECT_EQ (reports.size(), 1u);

    // The next normal listing counts.
    tycmd->runner->tycmdPath = toolPath;
    rack.write ({ rackBoard ("usb-1-1", "1"), rackBoard ("usb-1-2", "2") });
    poll();

    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (locationsOf (reports[1].added), "usb-1-2");
}

TEST_F (DeviceListTest, AForgottenBoardIsReportedAgainAsNew)
{
    rack.write ({ rackBoard ("usb-1-1", "1"), rackBoard ("usb-1-2", "2") });
    poll();
    ASSERT_EQ (reports.size(), 1u);

    // Locations compare exactly, so a different case forgets nothing.
    tycmd->runner->forgetBoard ("USB-1-1");
    EXPECT_TRUE (knows ("usb-1-1")) << "locations compare exactly";

    tycmd->runner->forgetBoard ("usb-1-1");
    EXPECT_FALSE (knows ("usb-1-1"));
    EXPECT_TRUE (knows ("usb-1-2"));

    // A forgotten board that is listed again is reported as added, with no removal.
    poll();
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (locationsOf (reports[1].added), "usb-1-1");
    EXPECT_TRUE (reports[1].removed.empty());
}

//==============================================================================
TEST_F (DeviceListTest, MonitorPollsOnItsOwnThreadUntilStopped)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    // Polls now run on TyCmd's own thread. runUntil waits up to 20 s, and reports can only arrive
    // if messages are dispatched while it waits.
    tycmd->startDeviceMonitor();

    EXPECT_TRUE (tycmd->isThreadRunning());
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return reports.size() == 1; },
                                     20000));
    EXPECT_EQ (locationsOf (reports[0].added), "usb-1-1");

    rack.write ({});
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return reports.size() == 2; },
                                     20000));
    EXPECT_EQ (locationsOf (reports[1].removed), "usb-1-1");

    tycmd->stopDeviceMonitor();
    EXPECT_FALSE (tycmd->isThreadRunning());
    // Each start and each stop is logged once.
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 1);
    EXPECT_EQ (countInLog ("TyCmd::Stop device monitor"), 1);
}

TEST_F (DeviceListTest, StartAndStopFromAnotherThreadAndBoardsSurviveARestart)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    // Starting and stopping from another thread must work the same as from the test thread.
    std::thread ([this]
                 { tycmd->startDeviceMonitor(); })
        .join();
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return reports.size() == 1; },
                                     20000));

    std::thread ([this]
                 { tycmd->stopDeviceMonitor(); })
        .join();
    EXPECT_FALSE (tycmd->isThreadRunning());
    // Anything posted before the stop is delivered before the rack changes.
    drainMessages();

    // What changed while stopped is reported at the first poll after the restart.
    rack.write ({ rackBoard ("usb-1-2", "2") });
    tycmd->startDeviceMonitor();
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return reports.size() == 2; },
                                     20000));
    EXPECT_EQ (locationsOf (reports[1].added), "usb-1-2");
    EXPECT_EQ (locationsOf (reports[1].removed), "usb-1-1");
}

TEST_F (DeviceListTest, StartingTwiceAndStoppingTwiceOnlyLog)
{
    tycmd->startDeviceMonitor();
    tycmd->startDeviceMonitor();
    // The second start adds no second client but is still logged, as the counts below show.
    EXPECT_EQ (tycmd->getNumClients(), 1);

    tycmd->stopDeviceMonitor();
    tycmd->stopDeviceMonitor();

    EXPECT_FALSE (tycmd->isThreadRunning());
    EXPECT_EQ (tycmd->getNumClients(), 0);
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);
    EXPECT_EQ (countInLog ("TyCmd::Stop device monitor"), 2);
}

TEST_F (DeviceListTest, AMonitorThreadThatCannotStartIsLoggedAndTriedAgainAtTheNextStart)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });

    {
        // While this object is in scope the monitor thread fails to start; it is gone before the
        // retry below.
        const vesktest::ThreadStartFailure failure;
        tycmd->startDeviceMonitor();
    }

    EXPECT_FALSE (tycmd->isThreadRunning());
    EXPECT_EQ (countInLog ("TyCmd::Could not start the device monitor thread"), 1);
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 0) << "no start is logged that did not happen";
    // No client is left registered, so the next start registers and starts again.
    EXPECT_EQ (tycmd->getNumClients(), 0) << "left stopped";

    tycmd->startDeviceMonitor();
    EXPECT_TRUE (tycmd->isThreadRunning());
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return reports.size() == 1; },
                                     20000));
    EXPECT_EQ (locationsOf (reports[0].added), "usb-1-1");
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 1);
    tycmd->stopDeviceMonitor();
}

TEST_F (DeviceListTest, StopEndsAHangingListingAtOnce)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    const auto toolPath = tycmd->runner->tycmdPath;
    const auto pidFile = home.getFolder().getChildFile ("pid");
    tycmd->runner->tycmdPath = hangingTool (home.getFolder(), pidFile);
    const auto descriptorsBefore = vesktest::countOpenDescriptors();

    tycmd->startDeviceMonitor();
    // The pid file shows the hanging listing is under way before the stop.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return pidFile.existsAsFile(); },
                                     20000));
    const auto pid = readPid (pidFile);

    const auto stopStarted = juce::Time::getMillisecondCounterHiRes();
    tycmd->stopDeviceMonitor();
    const auto stopMs = juce::Time::getMillisecondCounterHiRes() - stopStarted;

    // The tool would sleep 30 s, so a stop under 2 s shows it ended the listing at once.
    EXPECT_LT (stopMs, 2000.0) << "the tool hangs for 30 s";
    EXPECT_FALSE (tycmd->isThreadRunning());
    EXPECT_TRUE (isGone (pid)) << "the tool is killed and reaped";
    EXPECT_EQ (vesktest::countOpenDescriptors(), descriptorsBefore) << "its pipe is closed";
    drainMessages();
    EXPECT_TRUE (reports.empty());
    // The unfinished listing stored nothing.
    EXPECT_FALSE (knows ("usb-1-1"));

    // Started again, the monitor polls as before.
    tycmd->runner->tycmdPath = toolPath;
    tycmd->startDeviceMonitor();
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return reports.size() == 1; },
                                     20000));
    EXPECT_EQ (locationsOf (reports[0].added), "usb-1-1");
    tycmd->stopDeviceMonitor();
}

TEST_F (DeviceListTest, MonitorPollsEveryQuarterSecond)
{
    const auto runs = home.getFolder().getChildFile ("runs");
    // Each run appends its start time in nanoseconds and lists no boards.
    const auto script = "date +%s%N >> " + runs.getFullPathName().quoted ('\'') + "\necho '[]'";
    tycmd->runner->tycmdPath = writeScript (home.getFolder(), "timedtool", script).getFullPathName();

    tycmd->startDeviceMonitor();
    vesktest::runFor (3000);
    tycmd->stopDeviceMonitor();

    juce::StringArray starts;
    starts.addLines (runs.loadFileAsString().trim());
    // At least 5 runs in about 3 s.
    ASSERT_GE (starts.size(), 5) << starts.joinIntoString (" ");

    // Loose bounds for a loaded machine: a poll interval of 1 s, or of 100 ms, falls outside.
    const auto spanNs = (double) (starts[starts.size() - 1].getLargeIntValue() - starts[0].getLargeIntValue());
    const auto meanMs = spanNs / 1.0e6 / (starts.size() - 1);
    EXPECT_GT (meanMs, 200.0);
    EXPECT_LT (meanMs, 500.0);
}

TEST_F (DeviceListTest, DestroyedWhileMonitoringWithoutAnyLateCallback)
{
    rack.write ({ rackBoard ("usb-1-1", "1") });
    tycmd->startDeviceMonitor();

    // Waited for without running the message loop, so the report stays queued.
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (countInLog ("TyCmd::New device ") == 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    ASSERT_EQ (countInLog ("TyCmd::New device "), 1);
    // Destroying with the report still queued must keep drainMessages from calling back.
    tycmd.reset();
    drainMessages();
    EXPECT_TRUE (reports.empty());
}

//==============================================================================
/** A second client of the poll thread that keeps it busy in one slice for a
    while, as a late scheduler would: the thread is late to stop. */
class HoldingClient : public juce::TimeSliceClient
{
public:
    // The time to hold the thread inside one slice, in milliseconds.
    explicit HoldingClient (int holdMilliseconds)
        : holdMs (holdMilliseconds)
    {
    }

    int useTimeSlice() override
    {
        // Signalled before sleeping, so the waiter knows the thread is inside this slice; in JUCE
        // a negative return asks not to be called again.
        entered.signal();
        juce::Thread::sleep (holdMs);
        return -1; // called once
    }

    // Set once the poll thread enters useTimeSlice.
    juce::WaitableEvent entered;

private:
    const int holdMs;
};

// The two ways the late thread is stopped, one per test instance.
enum class StopBy
{
    stopDeviceMonitor,
    destructor
};

/** Holds the monitor's thread in another client for far longer than a poll takes,
    then stops the monitor the given way; returns what went wrong. */
std::string stopALatePollThread (StopBy stopBy)
{
    vesktest::TempHome home;
    FakeRack rack;
    rack.write ({ rackBoard ("usb-1-1", "1") });
    std::vector<Report> reports;
    // Holds the thread for 2 s, far longer than a poll.
    HoldingClient holder (2000); // declared first: it outlives the thread
    auto tycmd = std::make_unique<vesk::TyCmd>();
    tycmd->runner->callback = [&reports] (std::vector<vesk::BoardDevice>& added, std::vector<vesk::BoardDevice>& removed)
    { reports.push_back ({ added, removed }); };

    tycmd->startDeviceMonitor();
    // Added after the monitor starts, so the same thread runs both clients and stays stuck in the
    // holder's slice.
    tycmd->addTimeSliceClient (&holder);

    // Without this wait the stop might come before the thread is held.
    if (! holder.entered.wait (30000))
        return "the monitor thread never reached the holding client";

    juce::StringArray problems;

    if (stopBy == StopBy::destructor)
    {
        // Destruction while the thread is held must wait for it; a report still queued must not
        // arrive afterwards.
        tycmd.reset();
        const auto reportsBefore = reports.size();
        drainMessages();

        if (reports.size() != reportsBefore)
            problems.add ("a report arrived after the destructor");

        return problems.joinIntoString ("\n").toStdString();
    }

    // Stopping while the thread sits in the holder's slice must wait for it to finish, not kill
    // it.
    tycmd->stopDeviceMonitor();

    if (tycmd->isThreadRunning())
        problems.add ("the thread still runs after stopDeviceMonitor");

    if (countInLog ("TyCmd::Stop device monitor") != 1)
        problems.add ("\"TyCmd::Stop device monitor\" not logged once");

    // Started again, the monitor polls and reports what changed meanwhile.
    drainMessages();
    // Cleared so that reports[0] is the first report after the restart.
    reports.clear();
    rack.write ({ rackBoard ("usb-1-2", "2") });
    tycmd->startDeviceMonitor();

    // Because the runner kept usb-1-1, the restart should also report it removed; only the added
    // side is checked here.
    if (! vesktest::runUntil ([&reports]
                              { return ! reports.empty(); },
                              20000))
        problems.add ("no report after the monitor was started again");
    else if (locationsOf (reports[0].added) != "usb-1-2")
        problems.add ("the report after the restart adds " + locationsOf (reports[0].added));

    tycmd->stopDeviceMonitor();
    tycmd.reset();
    // An empty string means nothing went wrong.
    return problems.joinIntoString ("\n").toStdString();
}

std::string nameOf (StopBy stopBy)
{
    // Used both for the parameter names and for PrintTo.
    return stopBy == StopBy::destructor ? "destructor" : "stopDeviceMonitor";
}

void PrintTo (StopBy stopBy, std::ostream* os)
{
    *os << nameOf (stopBy);
}

class LatePollThread : public ::testing::TestWithParam<StopBy>
{
};

TEST_P (LatePollThread, IsWaitedForAndNeverKilled)
{
    // Run apart: a thread killed by force ends the whole program.
    const auto stopBy = GetParam();
    // stopALatePollThread returns its problems as text, empty when there are none.
    vesktest::expectCleanEndInChildRun ([stopBy]
                                        { return stopALatePollThread (stopBy); });
}

// One instance per StopBy value, named stopDeviceMonitor and destructor.
INSTANTIATE_TEST_SUITE_P (StoppedBy,
                          LatePollThread,
                          ::testing::Values (StopBy::stopDeviceMonitor, StopBy::destructor),
                          [] (const ::testing::TestParamInfo<StopBy>& p)
                          { return nameOf (p.param); });
} // namespace
