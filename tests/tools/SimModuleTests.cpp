/*
 * Tests a simulated rack of drum modules, each reached through a pseudo-terminal port, with a
 * PortClient playing the system's side of that port. Each test builds its own SimRack, adds
 * modules from ModuleSettings (most from the kick() preset), opens the module's port path, writes
 * command lines and compares the reply lines. Other tests drive plugging, the bootloader, flashing
 * and removal, and check the rack file that lists the boards. Some of these read the rack file
 * from a second thread while the rack changes. Two parameterised suites take their test names from
 * each case's name field through CaseName.
 */
#include "PortClient.h"
#include "sim/RackFile.h"
#include "sim/SimRack.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

/** Names a parameterised test after its case. */
struct CaseName
{
    // Works for any gtest parameter-info type that carries a param with a name field. gtest
    // requires the returned names to be unique within a suite and made only of letters, digits and
    // underscores.
    template <typename Info>
    std::string operator() (const Info& testInfo) const
    {
        return testInfo.param.name;
    }
};

using vesksim::ModuleSettings;
using vesksim::SimModule;
using vesksim::SimRack;
using vesktest::PortClient;

namespace
{
// These values are the ones kickHandshake expects back. With no helloValue set, the hello reply
// comes out as "kick_1".
ModuleSettings kick()
{
    ModuleSettings settings;
    settings.drumType = "kick";
    settings.firmware = 5;
    settings.presetVersion = 2;
    settings.sdCard = false;
    settings.size = 4;
    settings.quadState = 0;
    settings.quad = 3;
    return settings;
}

// Stops early when readLine fails, so the result may be shorter than count. A comparison against
// the expected lines then shows exactly what arrived.
std::vector<std::string> readLines (PortClient& client, size_t count)
{
    std::vector<std::string> lines;
    std::string line;

    while (lines.size() < count && client.readLine (line))
        lines.push_back (line);

    return lines;
}

// The error text is dropped, so a failed read only shows up as an empty optional.
std::optional<vesksim::RackFile> readRack (const SimRack& rack)
{
    std::string error;
    return vesksim::RackFile::read (rack.getRackFilePath(), error);
}

// The seven replies a kick() module sends to "!zdravo", in the order the module sends them.
const std::vector<std::string> kickHandshake { "!hello:kick_1", "!firmware:5", "!version:2", "!sd:0", "!size:4", "!quadState:0", "!quad:3" };
} // namespace

TEST (SimModule, AnswersZdravoWithTheSevenRepliesInOrder)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    PortClient port (module.getPortPath());
    ASSERT_TRUE (port.isOpen());

    ASSERT_TRUE (port.write ("!zdravo\n"));
    EXPECT_EQ (readLines (port, 7), kickHandshake);
    // The module's own record of received lines shows the command arrived as a line of its own.
    EXPECT_TRUE (module.waitForLine ("!zdravo"));
}

TEST (SimModule, RepliesEndWithCrLf)
{
    SimRack rack;
    auto settings = kick();
    // helloValue replaces the whole value of the hello reply, not just the suffix after the drum
    // type.
    settings.helloValue = "kick_v5_custom";
    auto& module = rack.addModule (settings);
    PortClient port (module.getPortPath());

    port.write ("!zdravo\n");
    std::string line;
    ASSERT_TRUE (port.readLine (line));
    EXPECT_EQ (line, "!hello:kick_v5_custom");

    // readUntilQuiet returns raw bytes, line endings included. "!firmware:5" is 11 characters, and
    // CR LF makes 13.
    const auto rest = port.readUntilQuiet (500);
    EXPECT_EQ (rest.substr (0, 13), "!firmware:5\r\n");
}

// name becomes the test name, keys go to setHandshakeKeys, and expected lists the lines that
// should come back in order.
struct HandshakeCase
{
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> expected;
};

class SimModuleHandshakeFaults : public ::testing::TestWithParam<HandshakeCase>
{
};

TEST_P (SimModuleHandshakeFaults, SendsTheKeysAsSetUp)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    // The keys replace the default seven-key handshake before the port is opened.
    module.setHandshakeKeys (GetParam().keys);
    PortClient port (module.getPortPath());

    port.write ("!zdravo\n");
    EXPECT_EQ (readLines (port, GetParam().expected.size()), GetParam().expected);

    // Nothing follows a partial handshake.
    std::string extra;
    // The 300 ms wait makes sure no default reply follows the configured ones.
    EXPECT_FALSE (port.readLine (extra, 300)) << extra;
}

// outOfOrder swaps quad and quadState. repeatedAndForeign shows that an unknown key ("cpu") is
// answered with value 0 and that a repeated key is answered each time. none expects no reply at
// all.
INSTANTIATE_TEST_SUITE_P (SimModule,
                          SimModuleHandshakeFaults,
                          ::testing::Values (HandshakeCase { "partial", { "hello", "firmware", "version" }, { "!hello:kick_1", "!firmware:5", "!version:2" } },
                                             HandshakeCase { "outOfOrder", { "firmware", "hello", "version", "sd", "size", "quad", "quadState" }, { "!firmware:5", "!hello:kick_1", "!version:2", "!sd:0", "!size:4", "!quad:3", "!quadState:0" } },
                                             HandshakeCase { "repeatedAndForeign", { "hello", "cpu", "hello" }, { "!hello:kick_1", "!cpu:0", "!hello:kick_1" } },
                                             HandshakeCase { "none", {}, {} }),
                          CaseName());

TEST (SimModule, SilentModuleRecordsButNeverAnswers)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    // Silence stops replies only; incoming lines are still recorded, as the waitForLine below
    // relies on.
    module.setSilent (true);
    PortClient port (module.getPortPath());

    port.write ("!zdravo\n!eeprom 2\n");
    EXPECT_TRUE (module.waitForLine ("!eeprom 2"));
    std::string line;
    EXPECT_FALSE (port.readLine (line, 300)) << line;

    // Turning silence off restores normal answers on the same open port.
    module.setSilent (false);
    port.write ("!zdravo\n");
    EXPECT_EQ (readLines (port, 7), kickHandshake);
}

TEST (SimModule, SlowModuleWaitsBeforeEachReply)
{
    SimRack rack;
    auto settings = kick();
    // The delay applies before each reply, not once per command.
    settings.replyDelay = std::chrono::milliseconds (150);
    auto& module = rack.addModule (settings);
    PortClient port (module.getPortPath());

    const auto start = std::chrono::steady_clock::now();
    port.write ("!zdravo\n");
    EXPECT_EQ (readLines (port, 7), kickHandshake);
    // Seven replies at 150 ms each give at least 1050 ms from the write to the last line.
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (7 * 150));
}

TEST (SimModule, NoiseComesBeforeEachReply)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    PortClient port (module.getPortPath());

    // The noise setting stays in force for later replies until it is changed.
    module.setNoise (vesksim::Noise::garbage);
    port.write ("!eeprom 3\n");
    auto lines = readLines (port, 2);
    ASSERT_EQ (lines.size(), 2u);
    // Garbage noise comes out as one line that does not start with '!' and holds a NUL byte.
    EXPECT_NE (lines[0].front(), '!');
    EXPECT_NE (lines[0].find ('\0'), std::string::npos);
    // No eeprom value was set, so address 3 reads back as 0.
    EXPECT_EQ (lines[1], "!eeprom 3:0");

    module.setNoise (vesksim::Noise::overlong);
    port.write ("!eeprom 3\n");
    lines = readLines (port, 2);
    ASSERT_EQ (lines.size(), 2u);
    // Overlong noise is a 65536-character line of 'x' ahead of the real reply.
    EXPECT_EQ (lines[0], std::string (64 * 1024, 'x'));
    EXPECT_EQ (lines[1], "!eeprom 3:0");
}

TEST (SimModule, RecordsTheExactBytesItReceived)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    PortClient port (module.getPortPath());
    // Four complete lines, one with CR LF, followed by "half" with no line feed.
    const std::string sent = "!eepromW 2:7\n!ping\r\n@100 0:0.5\n!trigger\nhalf";

    port.write (sent);
    // Only the four complete lines count. "half" stays unsplit until a line feed arrives, which
    // never happens here.
    ASSERT_TRUE (module.waitForLineCount (4));
    ASSERT_TRUE (module.waitForLine ("!trigger"));

    // The unfinished line is held until its line feed comes.
    for (int i = 0; i < 250 && module.receivedBytes().size() < sent.size(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // The loop above waited up to 250 × 20 ms for the trailing bytes. The byte record holds
    // everything, including the unfinished "half".
    EXPECT_EQ (module.receivedBytes(), sent);
    // Lines are split on LF only, so the CR of "!ping\r\n" stays in its line.
    EXPECT_EQ (module.receivedLines(), (std::vector<std::string> { "!eepromW 2:7", "!ping\r", "@100 0:0.5", "!trigger" }));

    // clearReceived empties the line record, so the next check sees only the newly sent line.
    module.clearReceived();
    port.write ("!zdravo\n");
    ASSERT_TRUE (module.waitForLine ("!zdravo"));
    EXPECT_EQ (module.receivedLines(), std::vector<std::string> { "!zdravo" });
}

TEST (SimModule, ServesEepromAndTrigger)
{
    SimRack rack;
    auto settings = kick();
    // Addresses 0 and 1 hold 1; address 3 holds 2. Any address not listed reads as 0.
    settings.eeprom = { { 0, 1 }, { 3, 2 } };
    auto& module = rack.addModule (settings);
    PortClient port (module.getPortPath());

    // Eight commands produce six replies. The two eepromW writes send nothing; the later reads of
    // 2 and 4 show the stored values, a negative one included.
    port.write ("!eeprom 2\n!eeprom 0\n!eeprom 3\n!eepromW 2:7\n!eepromW 4:-1\n!eeprom 2\n!eeprom 4\n!trigger\n");
    // The trigger reply starts with '#', not '!'.
    EXPECT_EQ (readLines (port, 6), (std::vector<std::string> { "!eeprom 2:0", "!eeprom 0:1", "!eeprom 3:2", "!eeprom 2:7", "!eeprom 4:-1", "#trigger" }));
    EXPECT_EQ (module.getEeprom (2), 7);
    // Each "!trigger" adds one to the trigger count.
    EXPECT_EQ (module.getTriggerCount(), 1);
}

TEST (SimModule, StoresPresetsAndAnswersEachSaveWithQuadState)
{
    SimRack rack;
    auto settings = kick();
    // The save reply carries whatever quadState the settings hold, here 9.
    settings.quadState = 9;
    auto& module = rack.addModule (settings);
    PortClient port (module.getPortPath());

    // "@100" lines build up parameter values, and "!save n" stores them under slot n.
    port.write ("@100 0:1\n@100 1:0.5\n!save 0\n");
    std::string line;
    ASSERT_TRUE (port.readLine (line));
    EXPECT_EQ (line, "!quadState:9");

    port.write ("@100 0:32000\n!save 1\n");
    ASSERT_TRUE (port.readLine (line));
    EXPECT_EQ (line, "!quadState:9");

    // Each slot holds only the lines sent since the previous save, stored without the "@100 "
    // prefix.
    const std::map<int, std::vector<std::string>> expected { { 0, { "0:1", "1:0.5" } }, { 1, { "0:32000" } } };
    EXPECT_EQ (module.getSavedPresets(), expected);
}

TEST (SimModule, StopsAnsweringMidBank)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    // After one answered save, the module goes quiet for good but keeps recording and storing.
    module.setStopAnsweringAfterSaves (1);
    PortClient port (module.getPortPath());

    port.write ("@100 0:1\n!save 0\n");
    std::string line;
    ASSERT_TRUE (port.readLine (line));
    EXPECT_EQ (line, "!quadState:0");

    // The second save is still stored (two slots below), yet neither it nor the later "!zdravo"
    // gets an answer.
    port.write ("@100 0:2\n!save 1\n!zdravo\n");
    ASSERT_TRUE (module.waitForLine ("!zdravo"));
    EXPECT_FALSE (port.readLine (line, 300)) << line;
    EXPECT_EQ (module.getSavedPresets().size(), 2u);
}

TEST (SimModule, PushesRawBytesAndLogLines)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    PortClient port (module.getPortPath());

    // sendRaw adds no line ending. The raw bytes and the following log line therefore arrive as a
    // single line.
    ASSERT_TRUE (module.sendRaw (std::string ("\x01\x80", 2) + "ab"));
    // sendLog puts '#' in front of its text and ends the line.
    ASSERT_TRUE (module.sendLog ("booting"));
    ASSERT_TRUE (module.sendLine (":MODEL kick"));

    std::string line;
    ASSERT_TRUE (port.readLine (line));
    EXPECT_EQ (line, std::string ("\x01\x80", 2) + "ab#booting");
    ASSERT_TRUE (port.readLine (line));
    EXPECT_EQ (line, ":MODEL kick");
}

TEST (SimModule, ListsRunningAndBootloaderBoards)
{
    SimRack rack;
    auto settings = kick();
    settings.serial = "1234";
    settings.location = "usb-2-1";
    auto& module = rack.addModule (settings);
    const auto path = module.getPortPath();

    // The rack file describes each board by tag, model, description, location and interfaces. A
    // running board lists its serial port under the interface name "Serial".
    auto listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    ASSERT_EQ (listed->boards.size(), 1u);
    // The tag is the serial number with a fixed suffix.
    EXPECT_EQ (listed->boards[0].tag, "1234-Teensy");
    EXPECT_EQ (listed->boards[0].model, "Teensy 3.1");
    EXPECT_EQ (listed->boards[0].description, "USB Serial");
    EXPECT_EQ (listed->boards[0].location, "usb-2-1");
    EXPECT_EQ (listed->boards[0].interfaces, (std::vector<std::pair<std::string, std::string>> { { "Serial", path } }));

    // Pressing the button puts the board in its bootloader. The listing then shows a different
    // model and description, and a bootloader interface in place of the serial one.
    module.pressButton();
    EXPECT_TRUE (module.isInBootloader());
    listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    EXPECT_EQ (listed->boards[0].model, "Teensy 3.2");
    EXPECT_EQ (listed->boards[0].description, "HalfKay");
    EXPECT_EQ (listed->boards[0].interfaces, (std::vector<std::pair<std::string, std::string>> { { "HalfKay", module.getBootloaderPath() } }));

    // In its bootloader the board runs no firmware.
    {
        // The old port path still opens in the bootloader, but nothing answers on it.
        PortClient port (path);
        ASSERT_TRUE (port.isOpen());
        port.write ("!zdravo\n");
        std::string line;
        EXPECT_FALSE (port.readLine (line, 300)) << line;
    }

    // Leaving the bootloader brings the same port path back with the firmware answering again.
    module.leaveBootloader();
    EXPECT_EQ (module.getPortPath(), path);
    PortClient port (path);
    port.write ("!zdravo\n");
    EXPECT_EQ (readLines (port, 7), kickHandshake);
}

TEST (SimModule, BoardWithoutSerialNumber)
{
    SimRack rack;
    auto settings = kick();
    // With no serial number, the tag is built from the location with the same suffix, and the
    // listed serial is empty.
    settings.serial = "";
    settings.location = "usb-3-3";
    auto& module = rack.addModule (settings);

    EXPECT_EQ (module.getTag(), "usb-3-3-Teensy");
    const auto listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    EXPECT_EQ (listed->boards[0].serial, "");
    // Capabilities expected for a running board listed without a serial number.
    EXPECT_EQ (listed->boards[0].capabilities, (std::vector<std::string> { "run", "reboot", "serial" }));
}

TEST (SimModule, MakesUpUniqueSerialsAndLocationsAndRefusesDuplicates)
{
    SimRack rack;
    // With no settings, addModule makes up a distinct tag, location and port for each module.
    auto& a = rack.addModule();
    auto& b = rack.addModule();
    EXPECT_NE (a.getTag(), b.getTag());
    EXPECT_NE (a.getLocation(), b.getLocation());
    EXPECT_NE (a.getPortPath(), b.getPortPath());

    ModuleSettings clash;
    clash.location = a.getLocation();
    // Reusing a location throws, and the failed call leaves the module count unchanged.
    EXPECT_THROW (rack.addModule (clash), std::invalid_argument);
    EXPECT_EQ (rack.getModules().size(), 2u);
}

TEST (SimModule, KeepsItsPortPathAcrossAFlash)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    const auto path = module.getPortPath();

    module.enterBootloader();
    // flash takes the drum type, firmware and preset version that the next handshake reports.
    module.flash ("snare", 7, 2);

    EXPECT_EQ (module.getPortPath(), path);
    EXPECT_FALSE (module.isInBootloader());
    // Flashing also takes the board out of the bootloader and counts one flash.
    EXPECT_EQ (module.getFlashCount(), 1);

    PortClient port (path);
    port.write ("!zdravo\n");
    const auto lines = readLines (port, 3);
    EXPECT_EQ (lines, (std::vector<std::string> { "!hello:snare_1", "!firmware:7", "!version:2" }));
}

TEST (SimModule, FirmwareThatIsNoDrumFirmwareNeverAnswers)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    // An empty drum type leaves a board that is still listed as running but never answers.
    module.flash ("", 0, 0);

    const auto listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    ASSERT_EQ (listed->boards.size(), 1u);
    EXPECT_EQ (listed->boards[0].model, "Teensy 3.1");

    PortClient port (module.getPortPath());
    port.write ("!zdravo\n");
    std::string line;
    EXPECT_FALSE (port.readLine (line, 300)) << line;
}

TEST (SimModule, VanishesAndComesBack)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    const auto path = module.getPortPath();
    PortClient port (path);
    ASSERT_TRUE (port.isOpen());

    // After unplug, the port path is empty, sending fails and the board leaves the listing.
    module.unplug();
    EXPECT_FALSE (module.isPluggedIn());
    EXPECT_TRUE (module.getPortPath().empty());
    EXPECT_FALSE (module.sendLine ("!hello:kick_1"));

    auto listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    EXPECT_TRUE (listed->boards.empty());

    // The system's side sees the port hung up.
    EXPECT_FALSE (port.write (std::string (1, 'x')));

    // plugIn lists the board again under whatever path getPortPath now returns.
    module.plugIn();
    listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    ASSERT_EQ (listed->boards.size(), 1u);
    EXPECT_EQ (listed->boards[0].interfaces[0].second, module.getPortPath());

    PortClient again (module.getPortPath());
    again.write ("!zdravo\n");
    EXPECT_EQ (readLines (again, 7), kickHandshake);
}

TEST (SimModule, ReplugHangsUpThePortWhileTheListingKeepsTheBoard)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    PortClient port (module.getPortPath());
    ASSERT_TRUE (port.isOpen());

    // The rack file is read all through the replug: the board is never missing.
    std::atomic<bool> done { false };
    std::atomic<int> readsWithoutIt { 0 };
    std::thread reader ([&]
                        {
                            while (! done)
                            {
                                const auto listed = readRack (rack);

                                if (listed.has_value() && listed->boards.empty())
                                    ++readsWithoutIt;
                            } });

    module.replug();
    // Keeps the reader running a little after replug returns.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    done = true;
    reader.join();

    EXPECT_EQ (readsWithoutIt.load(), 0);
    EXPECT_TRUE (module.isPluggedIn());

    // The old port hung up; the new one is listed and answers.
    EXPECT_FALSE (port.write (std::string (1, 'x')));
    const auto listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    ASSERT_EQ (listed->boards.size(), 1u);
    EXPECT_EQ (listed->boards[0].interfaces[0].second, module.getPortPath());

    PortClient again (module.getPortPath());
    again.write ("!zdravo\n");
    EXPECT_EQ (readLines (again, 7), kickHandshake);
}

TEST (SimModule, RemovedModuleLeavesTheRack)
{
    SimRack rack;
    auto& a = rack.addModule();
    // The second module is kept only by tag, so no reference to it outlives its removal.
    const auto tag = rack.addModule().getTag();

    rack.removeModule (tag);
    EXPECT_EQ (rack.findModule (tag), nullptr);
    // The same address comes back, so the reference to a stays valid across the other module's add
    // and removal.
    EXPECT_EQ (rack.findModule (a.getTag()), &a);

    const auto listed = readRack (rack);
    ASSERT_TRUE (listed.has_value());
    ASSERT_EQ (listed->boards.size(), 1u);
    EXPECT_EQ (listed->boards[0].tag, a.getTag());
}

namespace
{
struct GoneCase
{
    std::string name;
    // A removed module has no path to report, so removeTheBoard returns an empty string and does
    // not touch the module after removing it.
    std::function<std::string (SimRack&, SimModule&)> takeAway; // the module's port path afterwards
};

std::string unplugTheBoard (SimRack&, SimModule& module)
{
    module.unplug();
    return module.getPortPath();
}

std::string plugTheBoardBack (SimRack&, SimModule& module)
{
    // replug hands out a new path, so the old one must still lead nowhere.
    module.replug();
    return module.getPortPath();
}

std::string removeTheBoard (SimRack& rack, SimModule& module)
{
    rack.removeModule (module.getTag());
    return {};
}
} // namespace

class SimModulePortGone : public ::testing::TestWithParam<GoneCase>
{
};

TEST_P (SimModulePortGone, OldPathLeadsNowhereRatherThanToATerminalOpenedSince)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    const auto old = module.getPortPath();

    // Every case must leave the module on a path other than the old one.
    const auto now = GetParam().takeAway (rack, module);
    EXPECT_NE (now, old);

    // A listing taken before the board went may still send a program to the old path:
    // there it must find no port, rather than whatever terminal was opened since by this
    // process (another board, a port of another test).
    std::vector<std::unique_ptr<vesktest::PseudoTerminal>> opened;

    // Opening 64 fresh pseudo-terminals gives a reused path many chances to show up.
    for (int i = 0; i < 64; ++i)
    {
        opened.push_back (std::make_unique<vesktest::PseudoTerminal>());
        ASSERT_TRUE (opened.back()->getPath().isNotEmpty());
        EXPECT_NE (opened.back()->getPath().toStdString(), old);
    }

    // errno is cleared so the saved value comes only from this open. O_NOCTTY keeps the test from
    // taking the terminal as its controlling terminal.
    errno = 0;
    const int fd = ::open (old.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    EXPECT_EQ (fd, -1);
    EXPECT_EQ (error, ENOENT);

    if (fd >= 0)
        ::close (fd);
}

INSTANTIATE_TEST_SUITE_P (SimModule,
                          SimModulePortGone,
                          ::testing::Values (GoneCase { "unplugged", unplugTheBoard },
                                             GoneCase { "pluggedBack", plugTheBoardBack },
                                             GoneCase { "removed", removeTheBoard }),
                          CaseName());

TEST (SimModule, TracksWhetherTheSystemHasThePortOpen)
{
    SimRack rack;
    auto& module = rack.addModule (kick());
    // No client has the port open right after the module is added.
    EXPECT_FALSE (module.isPortOpen());

    {
        PortClient port (module.getPortPath());
        EXPECT_TRUE (module.waitForPortOpen());
    }

    // Closing the client is seen through both the close count and the open flag.
    EXPECT_TRUE (module.waitForPortCloseCount (1));
    EXPECT_TRUE (module.waitForPortClosed());
    EXPECT_FALSE (module.isPortOpen());
}

TEST (SimModule, ExclusiveAccessIsClearedOnceTheSystemLetsGo)
{
    // The system opens its ports with exclusive access; a user who is not
    // root must still be able to open the port again after the system closed it.
    SimRack rack;
    auto settings = kick();
    // The port must be readable and writable by others, because the child may run as "nobody".
    settings.portMode = 0666;
    auto& module = rack.addModule (settings);
    const auto path = module.getPortPath();

    uid_t uid = ::getuid();
    gid_t gid = ::getgid();

    // On Linux, root is not refused by exclusive mode. The child therefore drops to "nobody" so
    // that the EBUSY checks mean something.
    if (uid == 0)
    {
        const auto* nobody = ::getpwnam ("nobody");
        ASSERT_NE (nobody, nullptr);
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }

    int toChild[2], toParent[2];
    ASSERT_EQ (::pipe (toChild), 0);
    ASSERT_EQ (::pipe (toParent), 0);

    // Exit codes 10 to 16 each mark one failing step of the child, and the parent checks for 0.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Only calls that are safe after fork in a threaded process.
        if ((::getuid() == 0 && (::setgroups (0, nullptr) != 0 || ::setgid (gid) != 0 || ::setuid (uid) != 0)) || ::getuid() == 0)
            ::_exit (10);

        const int first = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);

        if (first < 0 || ::ioctl (first, TIOCEXCL) != 0)
            ::_exit (11);

        // While the port is held, exclusive access refuses a second open.
        const int second = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);

        // Exclusive access must refuse a second open with EBUSY while the first is held.
        if (second >= 0 || errno != EBUSY)
            ::_exit (12);

        ::close (first);
        char c = 0;

        // The child tells the parent the port is closed, then waits until the module has seen that
        // close.
        if (::write (toParent[1], &c, 1) != 1 || ::read (toChild[0], &c, 1) != 1)
            ::_exit (13);

        const int third = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);

        // 14 means the exclusive flag outlived the close; 15 is any other open failure.
        if (third < 0)
            ::_exit (errno == EBUSY ? 14 : 15);

        const char zdravo[] = "!zdravo\n";

        // sizeof counts the terminating NUL, so 8 bytes are written.
        if (::write (third, zdravo, sizeof (zdravo) - 1) != static_cast<ssize_t> (sizeof (zdravo) - 1))
            ::_exit (16);

        ::close (third);
        ::_exit (0);
    }

    ::close (toChild[0]);
    ::close (toParent[1]);

    char c = 0;
    // The parent has closed its write end, so a child that dies early makes this read return 0
    // rather than hang.
    ASSERT_EQ (::read (toParent[0], &c, 1), 1);
    // The child may reopen only after the module has seen the first close.
    EXPECT_TRUE (module.waitForPortCloseCount (1));
    ASSERT_EQ (::write (toChild[1], &c, 1), 1);

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ::close (toChild[1]);
    ::close (toParent[0]);

    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    // The line written after the reopen reaches the module.
    EXPECT_TRUE (module.waitForLine ("!zdravo"));
}

TEST (SimModule, RackFileIsNeverSeenHalfWritten)
{
    SimRack rack;
    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, failures { 0 };
    std::string firstFailure;

    std::thread reader ([&]
                        {
        while (! done)
        {
            std::string error;
            const auto file = vesksim::RackFile::read (rack.getRackFilePath(), error);

            // A failed parse, or more boards than the rack could hold at any moment, counts as a
            // failure. Only the first error text is kept.
            if (! file || file->boards.size() > 4)
            {
                if (failures++ == 0)
                    firstFailure = error;
            }

            ++reads;
        } });

    // Each round adds, changes and removes two boards, so the rack file is rewritten many times
    // while the reader runs.
    for (int round = 0; round < 30; ++round)
    {
        auto& a = rack.addModule();
        auto& b = rack.addModule();
        a.enterBootloader();
        b.unplug();
        a.flash ("hihat", 7, 8);
        b.plugIn();
        rack.removeModule (a.getTag());
        rack.removeModule (b.getTag());
    }

    // Let the reader run at least a little past the last change.
    const auto target = reads.load() + 10;

    // Ten more reads make sure the reader also sees the final state.
    while (reads < target)
        std::this_thread::yield();

    done = true;
    reader.join();

    // firstFailure is read only after the reader has been joined.
    EXPECT_EQ (failures, 0) << firstFailure;
    EXPECT_GT (reads, 10);
}

TEST (SimRackFolder, AGivenFolderIsKeptAndLeftWithNoBoards)
{
    // mkdtemp creates only the top folder, so the rack itself has to create "a/b".
    char folder[] = "/tmp/vesk-rack-XXXXXX";
    ASSERT_NE (::mkdtemp (folder), nullptr);
    const std::string sub = std::string (folder) + "/a/b";

    {
        SimRack rack (sub);
        rack.addModule();
        EXPECT_EQ (rack.getRackFilePath(), sub + "/rack.txt");
        const auto listed = readRack (rack);
        ASSERT_TRUE (listed.has_value());
        EXPECT_EQ (listed->boards.size(), 1u);
        // The listing also names the control socket in the same folder.
        EXPECT_EQ (listed->controlSocket, sub + "/control.sock");
    }

    std::string error;
    // The given folder and its rack file outlive the rack, which leaves the file listing no boards
    // and no control socket.
    const auto after = vesksim::RackFile::read (sub + "/rack.txt", error);
    ASSERT_TRUE (after.has_value()) << error;
    EXPECT_TRUE (after->boards.empty());
    EXPECT_TRUE (after->controlSocket.empty());

    ::unlink ((sub + "/rack.txt").c_str());
    ::rmdir (sub.c_str());
    ::rmdir ((std::string (folder) + "/a").c_str());
    ::rmdir (folder);
}

TEST (SimRackFolder, ATemporaryRackRemovesItsFolder)
{
    std::string folder;

    {
        SimRack rack;
        rack.addModule();
        // The folder is saved before the rack goes out of scope, so its removal can be checked
        // afterwards.
        folder = rack.getFolder();
        EXPECT_EQ (::access (rack.getRackFilePath().c_str(), R_OK), 0);
    }

    EXPECT_NE (::access (folder.c_str(), F_OK), 0);
}
