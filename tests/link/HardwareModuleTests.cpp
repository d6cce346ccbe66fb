/*
 * Unit tests for vesk::HardwareModule with no port open: a fixture builds a module for a fixed
 * board, records each connection state and reply it publishes, and passes replies straight to
 * handleResponse. The tests cover the seven-step handshake and how its values are parsed into the
 * model. They also cover which replies are stored silently, stored in the tree or published, the
 * loader-mode and failed-connect paths of connect, and how type names map to model codes. Many
 * checks read exact lines back from the log file written under a temporary home folder, so the
 * wording of log lines is part of what is tested.
 */
#include "LogFile.h"
#include "support/TestSupport.h"

#include "link/HardwareModule.h"
#include "link/ModuleIdentifiers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace
{
// Builds a board whose only interface is named Serial; tests that need other interfaces change
// interfaces on the fixture's copy and rebuild the module.
vesk::BoardDevice makeBoard (const juce::String& serialPath = "/dev/ttyVESK0")
{
    vesk::BoardDevice board;
    board.tag = "4490640-Teensy";
    board.location = "usb-1-2";
    board.model = "Teensy 3.1";
    board.serial = "4490640";
    board.interfaces = { { "Serial", serialPath } };
    return board;
}

// The replies a module expects, in the order it expects them. The tests rely on this order and on
// there being seven entries, matching handshake.expected on a new module. The hello value carries
// the type before its first underscore, here kick.
const std::vector<std::pair<const char*, const char*>> standardHandshake {
    { "hello", "kick_1" },
    { "firmware", "5" },
    { "version", "2" },
    { "sd", "1" },
    { "size", "4" },
    { "quadState", "0" },
    { "quad", "3" },
};

/** A module that is never connected: replies are handed to it directly. */
class ModuleTest : public ::testing::Test
{
protected:
    // The module is made in the constructor body, after every member has been initialised, because
    // it needs board. The two subscriptions collect each published state and reply so the tests
    // can compare them.
    ModuleTest()
    {
        module = std::make_unique<vesk::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
        module->connectionStateSubject.get_observable().subscribe ([this] (vesk::ConnectionState s)
                                                                   { states.push_back (s); });
        module->responseSubject.get_observable().subscribe ([this] (const std::pair<juce::String, juce::String>& r)
                                                            { responses.push_back (r); });
    }

    // Calls handleResponse directly with an already split key and value, so every test runs on the
    // calling thread with no timing involved.
    void reply (const juce::String& key, const juce::String& value) { module->handleResponse (key, value); }

    void completeHandshake()
    {
        for (const auto& [k, v] : standardHandshake)
            reply (k, v);
    }

    // Each of these rescans the log files on every call, so a check sees every line written up to
    // that moment.
    juce::StringArray logLines() const { return vesktest::readLogLines (home.getFolder()); }
    bool logged (const juce::String& line) const { return vesktest::logHasLine (home.getFolder(), line); }
    int countLogged (const juce::String& line) const { return vesktest::countLogLines (home.getFolder(), line); }

    vesktest::TempHome home;
    juce::SharedResourcePointer<SharedLogger> log;
    vesk::BoardDevice board = makeBoard();
    std::unique_ptr<vesk::HardwareModule> module;
    std::vector<vesk::ConnectionState> states;
    std::vector<std::pair<juce::String, juce::String>> responses;
};

using State = vesk::ConnectionState;
} // namespace

//==============================================================================
TEST_F (ModuleTest, NewModuleHasItsTreeAndDefaults)
{
    // The tree's type is the board location, and the tree holds the properties child. No
    // connectionState property exists until the first state change writes one.
    EXPECT_EQ (module->state.getType().toString(), "usb-1-2");
    EXPECT_EQ (module->state.getChildWithName (vesk::ids::MODULE_PROPERTIES), module->moduleProperties);
    EXPECT_EQ (module->connectionState.get(), State::connecting);
    EXPECT_FALSE (module->changingFirmware.get());
    EXPECT_FALSE (module->sendingBankPresets.get());
    EXPECT_FALSE (module->state.hasProperty (vesk::ids::connectionState));
    EXPECT_EQ (module->handshake.expected.size(), 7u);
    EXPECT_FALSE (module->handshakeDone);
}

TEST_F (ModuleTest, SevenRepliesCompleteTheHandshake)
{
    completeHandshake();

    // Completion is published once and appears in the tree as 4. The seven handshake replies
    // themselves are never published.
    EXPECT_EQ (states, (std::vector<State> { State::handshakeComplete }));
    EXPECT_EQ ((int) module->state[vesk::ids::connectionState], 4);
    EXPECT_TRUE (module->handshake.complete);
    EXPECT_TRUE (module->handshakeDone);
    EXPECT_EQ (module->model.type, "kick");
    EXPECT_EQ (module->model.firmware, 5);
    EXPECT_EQ (module->model.version, 2);
    EXPECT_TRUE (module->model.sd);
    EXPECT_EQ (module->model.size, 4);
    EXPECT_EQ (module->model.quadState, 0);
    EXPECT_EQ (module->model.quad, 3);
    EXPECT_TRUE (responses.empty());

    const auto lines = logLines();
    // The number in parentheses follows the connection state when the reply arrived: 0 while still
    // connecting here, 4 in the later tests that run after completion.
    EXPECT_TRUE (lines.contains ("Device Response:: /dev/ttyVESK0(0) : hello -> kick_1"));
    EXPECT_TRUE (lines.contains ("ModuleHandshake:: message matched : hello"));

    // indexOf gives -1 for a missing line, so these comparisons also check that each line exists.
    // They check that matching finishes before the model is filled, and that the model is filled
    // before the module logs its completion.
    const auto complete = lines.indexOf ("ModuleHandshake:: complete.");
    const auto info = lines.indexOf ("VeskModel::setHandshakeInfo. Type is kick from hello kick_1");
    const auto done = lines.indexOf ("HardwareModule::Handshake Complete for kick");
    EXPECT_GE (complete, 0);
    EXPECT_GT (info, complete);
    EXPECT_GT (done, info);
}

TEST_F (ModuleTest, StateFourIsInTheTreeBeforeItIsPublished)
{
    // Reads the tree from inside the publish callback, showing the tree already holds 4 by the
    // time listeners hear of the change.
    int seenInTree = -1;
    module->connectionStateSubject.get_observable().subscribe ([&] (State)
                                                               { seenInTree = module->state[vesk::ids::connectionState]; });

    completeHandshake();
    EXPECT_EQ (seenInTree, 4);
}

// One parsed handshake value. key and value replace that entry of standardHandshake, and type,
// firmware and sd are the model values expected afterwards.
struct ModelCase
{
    const char* key;
    const char* value;
    const char* type;
    int firmware;
    bool sd;
};

// Lets gtest name each case by its key and value in failure output instead of dumping raw bytes.
void PrintTo (const ModelCase& c, std::ostream* os)
{
    *os << c.key << ":" << c.value;
}

class ModelValues : public ModuleTest, public ::testing::WithParamInterface<ModelCase>
{
};

// Replays the standard handshake with one value replaced, checking that numbers are read like
// atoi. Leading spaces and a sign are allowed, trailing text is ignored, no leading digits give 0,
// and an overflowing value saturates at 2147483647. In these cases sd is true only when the number
// read is 1, so " 1abc" gives true and 2 gives false. The type is the hello value before its first
// underscore, so _x gives an empty type.
TEST_P (ModelValues, HandshakeValuesAreReadLikeAtoi)
{
    const auto& c = GetParam();

    for (const auto& [k, v] : standardHandshake)
        reply (k, juce::String (k) == c.key ? juce::String (c.value) : juce::String (v));

    EXPECT_EQ (module->model.type, c.type);
    EXPECT_EQ (module->model.firmware, c.firmware);
    EXPECT_EQ (module->model.sd, c.sd);
}

INSTANTIATE_TEST_SUITE_P (
    Values,
    ModelValues,
    ::testing::Values (ModelCase { "hello", "snare", "snare", 5, true },
                       ModelCase { "hello", "hihat_2_b", "hihat", 5, true },
                       ModelCase { "hello", "_x", "", 5, true },
                       ModelCase { "sd", "2", "kick", 5, false },
                       ModelCase { "sd", "0", "kick", 5, false },
                       ModelCase { "sd", " 1abc", "kick", 5, true },
                       ModelCase { "firmware", "  -7x", "kick", -7, true },
                       ModelCase { "firmware", "v7", "kick", 0, true },
                       ModelCase { "firmware", "", "kick", 0, true },
                       ModelCase { "firmware", "99999999999999", "kick", 2147483647, true }));

TEST_F (ModuleTest, ReplyOutOfOrderIsDroppedAndMustComeAgain)
{
    // firmware arrives while hello is awaited. It is logged as not matched and discarded rather
    // than stored, and the expected queue does not advance, so the full handshake sent afterwards
    // still completes.
    reply ("firmware", "5");

    EXPECT_TRUE (logged ("ModuleHandshake:: message not matched : firmware"));
    EXPECT_EQ (module->handshake.expected.front(), "hello");
    EXPECT_TRUE (module->handshake.received.empty());

    completeHandshake();
    EXPECT_EQ (module->connectionState.get(), State::handshakeComplete);
}

TEST_F (ModuleTest, KeysMatchByPrefixIgnoringCaseAndAreStoredAsTheyArrived)
{
    // A reply matches when its key starts with the awaited key, ignoring case, so HELLO, SD,
    // quadStateX and Quad all match. The received map keeps each key as sent, so a lookup needs
    // that exact spelling.
    reply ("HELLO", "clap_3");
    reply ("firmware", "6");
    reply ("version", "3");
    reply ("SD", "1");
    reply ("size", "4");
    reply ("quadStateX", "2");
    reply ("Quad", "9");

    EXPECT_EQ (module->handshake.received.count ("SD"), 1u);
    EXPECT_EQ (module->handshake.received.count ("sd"), 0u);
    EXPECT_EQ (module->handshake.received.at ("HELLO"), "clap_3");
    EXPECT_EQ (module->connectionState.get(), State::handshakeComplete);
    EXPECT_EQ (module->model.type, "clap");
    EXPECT_TRUE (module->model.sd);
    EXPECT_EQ (module->model.quadState, 2);
    EXPECT_EQ (module->model.quad, 9);
}

TEST_F (ModuleTest, SecondQuadStateWhileQuadIsAwaitedCountsAsQuad)
{
    // Sends the first six replies, leaving only quad awaited.
    for (int i = 0; i < 6; ++i)
        reply (standardHandshake[(size_t) i].first, standardHandshake[(size_t) i].second);

    // quadState begins with quad, so prefix matching takes it as the quad reply and its value 8
    // goes into model.quad while quadState keeps 0.
    reply ("quadState", "8");

    EXPECT_EQ (module->connectionState.get(), State::handshakeComplete);
    EXPECT_EQ (module->model.quadState, 0);
    EXPECT_EQ (module->model.quad, 8);
}

TEST_F (ModuleTest, ReconnectedHandshakeNeverTakesValuesOfTheEarlierOne)
{
    completeHandshake();
    ASSERT_TRUE (module->model.sd);

    // disconnect publishes connecting, which is the middle entry expected in states below.
    module->disconnect();
    module->handshake.reset(); // as connect does once the port is open
    EXPECT_EQ (module->handshake.received.at ("sd"), "1"); // earlier values stay

    reply ("hello", "snare_1");
    reply ("firmware", "7");
    reply ("version", "4");
    // sdcard matches the awaited sd by prefix and is stored under its own key. The model must
    // therefore read the key matched in this handshake, not the earlier sd entry that still says
    // 1.
    reply ("sdcard", "0");
    reply ("size", "16");
    reply ("quadState", "1");
    reply ("quad", "0");

    EXPECT_EQ (module->connectionState.get(), State::handshakeComplete);
    EXPECT_EQ (module->handshake.received.at ("sd"), "1"); // stale, not used
    EXPECT_EQ (module->handshake.received.at ("sdcard"), "0");
    EXPECT_EQ (module->model.type, "snare");
    EXPECT_EQ (module->model.firmware, 7);
    EXPECT_FALSE (module->model.sd);
    EXPECT_EQ (states, (std::vector<State> { State::handshakeComplete, State::connecting, State::handshakeComplete }));
    // Exactly one completion line for snare shows the second handshake completed once.
    EXPECT_EQ (countLogged ("HardwareModule::Handshake Complete for snare"), 1);
}

TEST_F (ModuleTest, StatisticsAreStoredSilentlyInAnyState)
{
    // cpu, audiomem and blocks are taken in any case and in any state, parsed like atoi (3x gives
    // 3), and never logged or published. The hello sent between them still advances the handshake,
    // leaving firmware awaited.
    reply ("cpu", "42");
    reply ("AUDIOMEM", "7");
    reply ("hello", "kick_1");
    reply ("blocks", "3x");

    EXPECT_EQ (module->cpu, 42);
    EXPECT_EQ (module->audiomem, 7);
    EXPECT_EQ (module->blocks, 3);
    EXPECT_EQ (module->handshake.expected.front(), "firmware");

    completeHandshake();
    reply ("cpu", "12");
    EXPECT_EQ (module->cpu, 12);
    EXPECT_TRUE (responses.empty());

    for (const auto& line : logLines())
    {
        EXPECT_FALSE (line.containsIgnoreCase ("cpu")) << line;
        EXPECT_FALSE (line.containsIgnoreCase ("audiomem")) << line;
        EXPECT_FALSE (line.containsIgnoreCase ("blocks")) << line;
    }
}

TEST_F (ModuleTest, RepliesBeforeCompletionAreNeitherStoredNorPublished)
{
    // Before completion, other keys go through handshake matching, where they are logged as not
    // matched and dropped without reaching the tree or the publisher.
    reply ("eeprom", "2:7");
    reply ("pong", "");

    EXPECT_TRUE (logged ("ModuleHandshake:: message not matched : eeprom"));
    EXPECT_TRUE (logged ("ModuleHandshake:: message not matched : pong"));
    EXPECT_EQ (module->moduleProperties.getNumProperties(), 0);
    EXPECT_TRUE (responses.empty());
}

TEST_F (ModuleTest, AfterCompletionEveryReplyIsPublishedAndEepromValuesStored)
{
    completeHandshake();

    // After completion every reply is published in arrival order, whatever its key. Of the eeprom
    // replies, the checks below show only 2:7 and 0:1 as properties, with the other three forms
    // adding none. EEPROM shows the key compare ignores case.
    reply ("eeprom", "2:7");
    reply ("EEPROM", "0:1");
    reply ("eeprom", "2:7:1");
    reply ("eeprom", "27");
    reply ("eeprom", ":5");
    reply ("quadState", "1");
    reply ("pong", "");

    EXPECT_EQ ((int) module->moduleProperties["2"], 7);
    EXPECT_EQ ((int) module->moduleProperties["0"], 1);
    EXPECT_EQ (module->moduleProperties.getNumProperties(), 2);

    const std::vector<std::pair<juce::String, juce::String>> expected {
        { "eeprom", "2:7" }, { "EEPROM", "0:1" }, { "eeprom", "2:7:1" }, { "eeprom", "27" }, { "eeprom", ":5" }, { "quadState", "1" }, { "pong", "" }
    };
    EXPECT_EQ (responses, expected);
    EXPECT_TRUE (logged ("Device Response:: /dev/ttyVESK0(4) : eeprom -> 2:7"));
    EXPECT_TRUE (logged ("HardwareModule::CMD:eeprom -> 2:7"));
}

TEST_F (ModuleTest, EepromValueIsInTheTreeWhenTheReplyIsPublished)
{
    completeHandshake();
    juce::var seen;
    // Subscribed after completion, so this callback hears only the eeprom reply and reads the tree
    // while that reply is being published.
    module->responseSubject.get_observable().subscribe ([&] (const std::pair<juce::String, juce::String>&)
                                                        { seen = module->moduleProperties["2"]; });

    reply ("eeprom", "2:7");
    EXPECT_EQ ((int) seen, 7);
}

TEST_F (ModuleTest, HelloAfterCompletionIsLoggedTwiceAndLeavesTheModelAlone)
{
    completeHandshake();
    // A hello after completion is logged both as a device response and as a command and is
    // published like any reply, but it leaves the model's type unchanged.
    reply ("hello", "snare_1");

    EXPECT_TRUE (logged ("Device Response:: /dev/ttyVESK0(4) : hello -> snare_1"));
    EXPECT_TRUE (logged ("HardwareModule::CMD:hello -> snare_1"));
    EXPECT_EQ (module->model.type, "kick");
    EXPECT_EQ (responses.size(), 1u);
}

TEST_F (ModuleTest, RepliesAfterDisconnectAreOnlyLogged)
{
    completeHandshake();
    // After disconnect, replies reach neither the handshake, the publishers nor the tree; only the
    // device response line is written, with state 0.
    module->disconnect();
    states.clear();

    reply ("eeprom", "2:7");

    EXPECT_TRUE (logged ("Device Response:: /dev/ttyVESK0(0) : eeprom -> 2:7"));
    EXPECT_FALSE (logged ("ModuleHandshake:: message not matched : eeprom"));
    EXPECT_TRUE (responses.empty());
    EXPECT_TRUE (states.empty());
    EXPECT_EQ (module->moduleProperties.getNumProperties(), 0);
}

TEST_F (ModuleTest, PropertyChangesBelowTheTreeReachTheCallbackAndTheBroadcaster)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    std::vector<juce::String> changed;
    // onPropertyChange hears each property set anywhere under the module's tree: connectionState
    // on completion and 2 from the eeprom reply, but nothing from the unrelated tree. The change
    // broadcaster calls listeners asynchronously, so the message loop is run until the counter
    // moves.
    module->onPropertyChange = [&] (const juce::Identifier& id)
    { changed.push_back (id.toString()); };
    module->addChangeListener (&counter);

    completeHandshake();
    reply ("eeprom", "2:7");
    juce::ValueTree elsewhere ("elsewhere");
    elsewhere.setProperty ("x", 1, nullptr);

    EXPECT_EQ (changed, (std::vector<juce::String> { "connectionState", "2" }));
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return counter.count > 0; }));
    module->removeChangeListener (&counter);
}

TEST_F (ModuleTest, MarksAreTreeProperties)
{
    std::vector<juce::String> changed;
    module->onPropertyChange = [&] (const juce::Identifier& id)
    { changed.push_back (id.toString()); };

    // The flags are backed by tree properties. Setting sendingBankPresets to the same value twice
    // reports one change, because a ValueTree property set to its current value sends no
    // notification.
    module->changingFirmware = true;
    module->sendingBankPresets = true;
    module->sendingBankPresets = true;

    EXPECT_TRUE ((bool) module->state[vesk::ids::changingFirmware]);
    EXPECT_TRUE ((bool) module->state[vesk::ids::sendingBankPresets]);
    EXPECT_EQ (changed, (std::vector<juce::String> { "changingFirmware", "sendingBankPresets" }));
}

//==============================================================================
TEST_F (ModuleTest, BoardInItsBootloaderGoesToLoaderModeOnce)
{
    // A halfKAY interface marks a board in its bootloader; the module is rebuilt so that it is
    // made with the changed board.
    board.interfaces = { { "Serial", "/dev/ttyVESK0" }, { "halfKAY", "/dev/hidraw2" } };
    module = std::make_unique<vesk::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
    module->connectionStateSubject.get_observable().subscribe ([this] (State s)
                                                               { states.push_back (s); });
    int writes = 0;
    module->onPropertyChange = [&] (const juce::Identifier&)
    { ++writes; };

    // Each connect returns false without opening the serial port and logs loader mode. The tree is
    // written only once, with 6, and loaderMode is never published. disconnect then publishes
    // connecting without touching any serial connection.
    EXPECT_FALSE (module->connect());
    EXPECT_FALSE (module->connect());

    EXPECT_EQ (module->connectionState.get(), State::loaderMode);
    EXPECT_EQ ((int) module->state[vesk::ids::connectionState], 6);
    EXPECT_EQ (writes, 1);
    EXPECT_TRUE (states.empty());
    EXPECT_EQ (module->connection.port, nullptr);
    EXPECT_EQ (countLogged ("HardwareModule:: set to loader mode"), 2);
    EXPECT_FALSE (logged ("SerialConnection::connect to /dev/ttyVESK0"));

    module->disconnect();
    EXPECT_EQ (module->connectionState.get(), State::connecting);
    EXPECT_EQ (states, (std::vector<State> { State::connecting }));
    EXPECT_TRUE (logged ("HardwareModule::Disconnect"));
    EXPECT_FALSE (logged ("SerialConnection::disconnect"));
}

TEST_F (ModuleTest, BoardWithoutSerialInterfaceThrows)
{
    // Interface names compare ignoring case, as the lowercase serial in the next test shows, but
    // the whole name must match, so Seriall is not found and connect throws.
    board.interfaces = { { "Seriall", "/dev/ttyVESK0" } };
    module = std::make_unique<vesk::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);

    try
    {
        module->connect();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Interface not found");
    }
}

TEST_F (ModuleTest, PortThatDoesNotOpenFailsTheConnect)
{
    // A path under the temporary home that does not exist. connect logs the failure, returns
    // false, publishes nothing and never sends the zdravo greeting.
    board.interfaces = { { "serial", home.getFolder().getChildFile ("gone").getFullPathName() } };
    module = std::make_unique<vesk::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
    module->connectionStateSubject.get_observable().subscribe ([this] (State s)
                                                               { states.push_back (s); });

    EXPECT_FALSE (module->connect());

    EXPECT_EQ (module->connectionState.get(), State::connecting);
    EXPECT_TRUE (states.empty());
    EXPECT_TRUE (logged ("HardwareModule::connect usb-1-2"));
    EXPECT_TRUE (logged ("SerialConnection:: serial port does not exist."));
    EXPECT_TRUE (logged ("HardwareModule:: serial connect failed for usb-1-2"));
    EXPECT_FALSE (logged ("SerialConnection::sendCommand zdravo : "));
}

TEST_F (ModuleTest, DestroyingTheModuleIsLogged)
{
    module.reset();
    EXPECT_TRUE (logged ("HardwareModule::Destroy Module. "));
}

//==============================================================================
TEST_F (ModuleTest, ModelCodeFollowsTheReportedType)
{
    // With no type set yet, getModelCode throws; once a type is set, its name maps to a two-letter
    // code in any case.
    try
    {
        (void) module->getModelCode();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Model Type is not yet set");
    }

    const std::vector<std::pair<const char*, const char*>> cases { { "Kick", "BD" }, { "snare", "SN" }, { "HIHAT", "HH" }, { "clap", "CP" }, { "klonk", "KL" } };

    for (const auto& [type, code] : cases)
    {
        module->model.type = type;
        EXPECT_EQ (module->getModelCode(), code) << type;
    }

    // Unlike modelCodeFor below, getModelCode rejects a code given as the type.
    module->model.type = "bd";

    try
    {
        (void) module->getModelCode();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Unknown model type. bd");
    }
}

TEST (ModelCodeFor, NamesAndCodesInAnyCase)
{
    // modelCodeFor accepts either the name or the code in any case. Anything else throws with the
    // input appended to the message: empty text, a hello value with its suffix, or a name with a
    // leading space.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "kick", "BD" }, { "BD", "BD" }, { "bd", "BD" }, { "Snare", "SN" }, { "sn", "SN" }, { "hihat", "HH" }, { "HH", "HH" }, { "clap", "CP" }, { "Cp", "CP" }, { "KLONK", "KL" }, { "kl", "KL" }
    };

    for (const auto& [name, code] : cases)
        EXPECT_EQ (vesk::modelCodeFor (name), code) << name;

    for (const juce::String bad : { "", "tom", "kick_1", " kick" })
    {
        try
        {
            (void) vesk::modelCodeFor (bad);
            FAIL() << "no exception for " << bad;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (juce::String (e.what()), "Unknown model type. " + bad);
        }
    }
}
