/*
 * Integration tests that run vesk::HardwareModule against simulated modules in a SimRack through
 * the simulator's port paths, on real threads. They exercise connect, the zdravo greeting, the
 * handshake time-out of about four seconds, option writes and unplugging. boardFor turns a
 * simulated module's listing into the board a module is built from, and makeModule attaches
 * recorders for the states and replies each module publishes. Tests wait on the message loop with
 * runUntil or runFor, and many confirm behaviour by exact log lines.
 */
#include "LogFile.h"
#include "support/TestSupport.h"

#include "link/HardwareModule.h"
#include "link/ProtocolWords.h"
#include "sim/SimRack.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using State = vesk::ConnectionState;
using Reply = std::pair<juce::String, juce::String>;

// Copies the simulated module's listing into a board; when there is no listing, a default board is
// returned.
vesk::BoardDevice boardFor (const vesksim::SimModule& sim)
{
    const auto listing = sim.getListing();
    vesk::BoardDevice board;

    if (! listing.has_value())
        return board;

    board.tag = listing->tag;
    board.location = listing->location;
    board.model = listing->model;
    board.description = listing->description;
    board.serial = listing->serial;

    for (const auto& c : listing->capabilities)
        board.capabilities.push_back (c);

    for (const auto& [name, path] : listing->interfaces)
        board.interfaces.emplace_back (name, path);

    return board;
}

/** A simulated rack, the run's log in a temporary home, and one module of the
    application per simulated module, with what it published. */
class SimModuleTest : public ::testing::Test
{
protected:
    struct Watched
    {
        std::unique_ptr<vesk::HardwareModule> module;
        std::vector<State> states;
        std::vector<Reply> replies;
    };

    // Watched lives on the heap so the raw pointer captured by the subscriptions still points at
    // it after the unique_ptr is returned.
    std::unique_ptr<Watched> makeModule (vesksim::SimModule& sim)
    {
        auto w = std::make_unique<Watched>();
        auto board = boardFor (sim);
        w->module = std::make_unique<vesk::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
        auto* raw = w.get();
        w->module->connectionStateSubject.get_observable().subscribe ([raw] (State s)
                                                                      { raw->states.push_back (s); });
        w->module->responseSubject.get_observable().subscribe ([raw] (const Reply& r)
                                                               { raw->replies.push_back (r); });
        return w;
    }

    // Stops at the first line the simulator fails to send and returns false.
    static bool sendLines (vesksim::SimModule& sim, const std::vector<std::string>& lines)
    {
        for (const auto& l : lines)
            if (! sim.sendLine (l))
                return false;

        return true;
    }

    static bool hasReply (const Watched& w, const juce::String& key)
    {
        for (const auto& r : w.replies)
            if (r.first == key)
                return true;

        return false;
    }

    bool logged (const juce::String& line) const { return vesktest::logHasLine (home.getFolder(), line); }

    vesktest::TempHome home;
    juce::SharedResourcePointer<SharedLogger> log;
    vesksim::SimRack rack;
};

// The standard handshake as the simulator writes it: each reply is a line starting with !, with
// key and value separated by a colon.
const std::vector<std::string> handshakeLines { "!hello:kick_1", "!firmware:5", "!version:2", "!sd:1", "!size:4", "!quadState:0", "!quad:3" };
} // namespace

//==============================================================================
TEST_F (SimModuleTest, ModuleConnectsAndCompletesItsHandshake)
{
    vesksim::ModuleSettings settings;
    settings.drumType = "kick";
    settings.firmware = 6;
    settings.presetVersion = 3;
    settings.sdCard = false;
    settings.size = 16;
    auto& sim = rack.addModule (settings);
    auto w = makeModule (sim);

    ASSERT_TRUE (w->module->connect());
    // connect sends only the greeting; receivedBytes shows it is the single line !zdravo followed
    // by a newline.
    ASSERT_TRUE (sim.waitForLine ("!zdravo"));
    EXPECT_EQ (sim.receivedBytes(), "!zdravo\n");

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); }));
    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeComplete }));
    EXPECT_EQ ((int) w->module->state["connectionState"], 4);
    EXPECT_EQ (w->module->model.type, "kick");
    EXPECT_EQ (w->module->model.firmware, 6);
    EXPECT_EQ (w->module->model.version, 3);
    EXPECT_FALSE (w->module->model.sd);
    EXPECT_EQ (w->module->model.size, 16);
    EXPECT_EQ (w->module->getModelCode(), "BD");
    EXPECT_TRUE (w->module->handshakeDone);

    // Log lines carry the simulated module's location and tag, so the expected lines are built
    // from the sim.
    EXPECT_TRUE (logged ("HardwareModule::connect " + juce::String (sim.getLocation())));
    EXPECT_TRUE (logged ("HardwareModule:: serial connected to device with tag " + juce::String (sim.getTag())));
    EXPECT_TRUE (logged ("SerialConnection::sendCommand zdravo : "));
    EXPECT_TRUE (logged ("HardwareModule::Handshake Complete for kick"));

    // The time-out finds the handshake complete and does nothing.
    vesktest::runFor (4300);
    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeComplete }));
    EXPECT_FALSE (logged ("HardwareModule::Handshake Timed out"));
}

TEST_F (SimModuleTest, SilentModuleTimesOutAndALateHandshakeStillCompletes)
{
    auto& sim = rack.addModule();
    sim.setSilent (true);
    auto w = makeModule (sim);

    // Timing starts before connect. The time-out must not fire before about four seconds, and up
    // to 15 seconds is allowed for it.
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); },
                                     15000));
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_GE (elapsed, 3990u);
    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeTimedOut }));
    EXPECT_EQ ((int) w->module->state["connectionState"], 5);
    EXPECT_TRUE (logged ("HardwareModule::Handshake Timed out"));

    // A handshake arriving after the time-out is still matched and moves the state from timed out
    // to complete.
    ASSERT_TRUE (sendLines (sim, handshakeLines));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return w->states.size() == 2; }));
    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeTimedOut, State::handshakeComplete }));
    EXPECT_EQ (w->module->model.type, "kick");
    EXPECT_EQ (w->module->model.quad, 3);
}

TEST_F (SimModuleTest, PartialHandshakeTimesOut)
{
    auto& sim = rack.addModule();
    // The simulator leaves out quad, so quad is the one key still expected when the time-out
    // fires. The model's type stays empty because the model is filled only on completion.
    sim.setHandshakeKeys ({ "hello", "firmware", "version", "sd", "size", "quadState" });
    auto w = makeModule (sim);

    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); },
                                     15000));

    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeTimedOut }));
    EXPECT_EQ (w->module->handshake.expected, (std::deque<juce::String> { "quad" }));
    EXPECT_TRUE (w->module->model.type.isEmpty());
}

TEST_F (SimModuleTest, ReplyOutOfOrderIsNotMatched)
{
    auto& sim = rack.addModule();
    // The extra version before firmware is dropped as not matched, and the version sent later is
    // the one taken. The test expects version 4 and firmware 7 from a default simulated module.
    sim.setHandshakeKeys ({ "hello", "version", "firmware", "version", "sd", "size", "quadState", "quad" });
    auto w = makeModule (sim);

    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); }));

    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeComplete }));
    EXPECT_TRUE (logged ("ModuleHandshake:: message not matched : version"));
    EXPECT_EQ (w->module->model.version, 4);
    EXPECT_EQ (w->module->model.firmware, 7);
}

TEST_F (SimModuleTest, StatisticsLogLinesAndNoiseDoNotDisturbTheHandshake)
{
    auto& sim = rack.addModule();
    sim.setSilent (true);
    auto w = makeModule (sim);
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (sim.waitForLine ("!zdravo"));

    // Lines mixed into the handshake: statistics with colon or space separators, a # line logged
    // as the module's own log under its tag, an unknown line logged as such, and lines starting
    // with @ or :. None of them may disturb matching.
    ASSERT_TRUE (sendLines (sim, { "!hello:kick_1", "!cpu:42", "#booting", "!AudioMem 7", "garbage", "@100 1:2", ":MODEL kick" }));
    ASSERT_TRUE (sendLines (sim, { "!firmware:5", "!blocks:9", "!version:2", "!sd:1", "!size:4", "!quadState:0", "!quad:3" }));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); }));

    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeComplete }));
    EXPECT_EQ (w->module->cpu, 42);
    EXPECT_EQ (w->module->audiomem, 7);
    EXPECT_EQ (w->module->blocks, 9);
    EXPECT_TRUE (w->replies.empty());
    EXPECT_TRUE (logged ("HardwareModule::log::" + juce::String (sim.getTag()) + ": booting"));
    EXPECT_TRUE (logged ("SerialConnection:: Unknown Response :garbage"));

    for (const auto& line : vesktest::readLogLines (home.getFolder()))
        EXPECT_FALSE (line.containsIgnoreCase ("cpu") || line.containsIgnoreCase ("audiomem") || line.containsIgnoreCase ("blocks")) << line;
}

TEST_F (SimModuleTest, AfterTheHandshakeEepromRepliesAreStoredAndEveryReplyPublished)
{
    vesksim::ModuleSettings settings;
    settings.eeprom = { { 2, 7 }, { 0, 1 } };
    auto& sim = rack.addModule (settings);
    auto w = makeModule (sim);
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); }));

    // Requests go out through the connection directly, with ping sent last. Since replies are
    // expected in send order, the pong shows both eeprom replies have already arrived.
    for (const auto* address : { "2", "0" })
        w->module->connection.sendCommand (vesk::commands::eeprom, address);

    w->module->connection.sendCommand (vesk::commands::ping, {});
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return hasReply (*w, "pong"); }));

    EXPECT_EQ ((int) w->module->moduleProperties["2"], 7);
    EXPECT_EQ ((int) w->module->moduleProperties["0"], 1);
    EXPECT_EQ (w->replies, (std::vector<Reply> { { "eeprom", "2:7" }, { "eeprom", "0:1" }, { "pong", "" } }));
    EXPECT_TRUE (logged ("HardwareModule::CMD:eeprom -> 2:7"));

    // !name vesk uses a space separator and is published with key name and value vesk. cpu is
    // stored but not published, which leaves four replies in all.
    sim.sendLine ("!cpu:5");
    sim.sendLine ("!name vesk");
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return hasReply (*w, "name"); }));
    EXPECT_EQ (w->replies.back(), (Reply { "name", "vesk" }));
    EXPECT_EQ (w->module->cpu, 5);
    EXPECT_EQ (w->replies.size(), 4u);
}

struct OptionCase
{
    int option;
    int value;
    const char* line;
};

TEST_F (SimModuleTest, OptionsAreWrittenAsEepromLines)
{
    // Each option and value with the eepromW line expected for it. Option 1 writes address 2 and
    // turns negative values into 0, option 2 writes address 3 and keeps negatives, and options 4
    // and -1 both go to address 255.
    const std::vector<OptionCase> cases {
        { 1, 3, "!eepromW 2:7" },
        { 1, 0, "!eepromW 2:0" },
        { 1, -2, "!eepromW 2:0" },
        { 0, 1, "!eepromW 0:1" },
        { 2, 2, "!eepromW 3:2" },
        { 3, 0, "!eepromW 4:0" },
        { 4, 1, "!eepromW 255:1" },
        { -1, 5, "!eepromW 255:5" },
        { 2, -3, "!eepromW 3:-3" },
    };

    auto& sim = rack.addModule();
    auto w = makeModule (sim);
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); }));
    // Clears the handshake traffic so that only the option writes are compared.
    sim.clearReceived();

    std::vector<std::string> expected;

    for (const auto& c : cases)
    {
        w->module->setOption ({ c.option, c.value });
        expected.push_back (c.line);
    }

    ASSERT_TRUE (sim.waitForLineCount (expected.size()));
    EXPECT_EQ (sim.receivedLines(), expected);
    // The simulator keeps the last value written to each address: 2 was last written as 0 and 3 as
    // -3.
    EXPECT_EQ (sim.getEeprom (2), 0);
    EXPECT_EQ (sim.getEeprom (3), -3);
    EXPECT_EQ (sim.getEeprom (0), 1);
    EXPECT_EQ (w->module->moduleProperties.getNumProperties(), 0); // only the module's replies fill the tree
    EXPECT_TRUE (logged ("SerialConnection::sendCommand eepromW : 2:7"));
}

TEST_F (SimModuleTest, ModuleDestroyedBeforeItsTimeOutCausesNothing)
{
    auto& sim = rack.addModule();
    sim.setSilent (true);
    auto w = makeModule (sim);
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (sim.waitForLine ("!zdravo"));

    // Destroying the module closes the port; the checks below show its pending time-out later
    // publishes and logs nothing.
    w->module.reset();
    EXPECT_TRUE (sim.waitForPortClosed());
    vesktest::runFor (4500);

    EXPECT_TRUE (w->states.empty());
    EXPECT_FALSE (logged ("HardwareModule::Handshake Timed out"));
    EXPECT_TRUE (logged ("HardwareModule::Destroy Module. "));
}

TEST_F (SimModuleTest, DisconnectDoesNotCancelTheTimeOut)
{
    auto& sim = rack.addModule();
    sim.setSilent (true);
    auto w = makeModule (sim);
    ASSERT_TRUE (w->module->connect());
    vesktest::runFor (1500);
    w->module->disconnect();
    EXPECT_EQ (w->states, (std::vector<State> { State::connecting }));
    EXPECT_TRUE (sim.waitForPortClosed());

    // Reconnected and still silent: the first connect's time-out marks it,
    // well before the second connect's would.
    const auto reconnected = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return w->states.size() == 2; },
                                     15000));
    // The first time-out falls about 4000 ms after the first connect, and 1500 ms of that passed
    // before disconnect. That leaves roughly 2500 ms after reconnecting, under the 3900 ms bound.
    EXPECT_LT (juce::Time::getMillisecondCounter() - reconnected, 3900u);
    EXPECT_EQ (w->states.back(), State::handshakeTimedOut);

    // The second time-out finds state 5 and does nothing.
    vesktest::runUntil ([&]
                        { return juce::Time::getMillisecondCounter() - reconnected > 4500; },
                        10000);
    EXPECT_EQ (w->states.size(), 2u);
    EXPECT_EQ (vesktest::countLogLines (home.getFolder(), "HardwareModule::Handshake Timed out"), 1);
}

TEST_F (SimModuleTest, BoardInItsBootloaderOpensNothing)
{
    // The bootloader interface name is matched in any case. The board lists it first and a Serial
    // interface for the sim's port after it, and connect must still open nothing and send no
    // bytes.
    for (const auto* interfaceName : { "HalfKay", "HALFKAY", "halfkay" })
    {
        vesksim::ModuleSettings settings;
        settings.inBootloader = true;
        auto& sim = rack.addModule (settings);
        auto board = boardFor (sim);
        ASSERT_FALSE (board.interfaces.empty());
        board.interfaces.front().first = interfaceName;
        board.interfaces.emplace_back ("Serial", sim.getPortPath());

        vesk::HardwareModule module (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);

        EXPECT_FALSE (module.connect()) << interfaceName;
        EXPECT_EQ (module.connectionState.get(), State::loaderMode);
        EXPECT_EQ (module.connection.port, nullptr);
        vesktest::runFor (100);
        EXPECT_FALSE (sim.isPortOpen());
        EXPECT_TRUE (sim.receivedBytes().empty());
    }

    EXPECT_TRUE (logged ("HardwareModule:: set to loader mode"));
}

TEST_F (SimModuleTest, ModuleThatVanishesMidHandshakeLeavesNoThreadRunning)
{
    auto& sim = rack.addModule();
    sim.setSilent (true);
    auto w = makeModule (sim);
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (sim.waitForLine ("!zdravo"));
    ASSERT_TRUE (sendLines (sim, { "!hello:kick_1", "!firmware:5" }));
    // Two of seven keys matched leaves five awaited, so the handshake is half done when the module
    // is unplugged.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return w->module->handshake.expected.size() == 5; }));

    sim.unplug();

    auto& connection = w->module->connection;
    // After unplugging, both the input and output threads must stop on their own, and the port
    // descriptor is reset to -1.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! connection.input->isThreadRunning() && ! connection.output->isThreadRunning(); },
                                     10000));
    EXPECT_EQ (connection.port->portDescriptor, -1);

    w->module->setOption ({ 0, 1 }); // queued on a closed port, never sent
    // The time-out still fires on the unplugged module and marks it as timed out.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! w->states.empty(); },
                                     15000));
    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeTimedOut }));

    w->module.reset();
    EXPECT_TRUE (logged ("HardwareModule::Destroy Module. "));
}

TEST_F (SimModuleTest, ReconnectAfterDisconnectCompletesAgain)
{
    auto& sim = rack.addModule();
    auto w = makeModule (sim);
    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return w->states.size() == 1; }));

    w->module->disconnect();
    ASSERT_TRUE (sim.waitForPortClosed());
    // Changes what the simulated module reports before it is reconnected, so the values of the
    // second handshake can be told apart from the first.
    sim.flash ("snare", 5, 2);

    ASSERT_TRUE (w->module->connect());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return w->states.size() == 3; }));

    EXPECT_EQ (w->states, (std::vector<State> { State::handshakeComplete, State::connecting, State::handshakeComplete }));
    EXPECT_EQ (w->module->model.type, "snare");
    EXPECT_EQ (w->module->model.firmware, 5);
    EXPECT_EQ (w->module->getModelCode(), "SN");
}
