// The module list and the known devices, against simulated modules.
#include "DiscoverySupport.h"
#include "link/AppModel.h"
#include "sim/SimRack.h"
#include "support/NamedPipe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace discovery;
using vesk::ConnectionState;

namespace
{
// Turns what the simulated module reports in a board listing into the BoardDevice the model takes,
// field by field; a module with no listing gives a default BoardDevice.
vesk::BoardDevice boardFor (const vesksim::SimModule& module)
{
    const auto listing = module.getListing();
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

// Settings for one simulated module with the given serial and the drum type its firmware reports;
// an empty serial gives a board without one.
vesksim::ModuleSettings settingsWithSerial (const std::string& serial, const std::string& drumType = "kick")
{
    vesksim::ModuleSettings settings;
    settings.serial = serial;
    settings.drumType = drumType;
    return settings;
}

/** A well-formed devices file just over the 1 MiB a load reads. Built in a
    std::string: a juce::String grows by copying and counts its characters from
    the start, so building it there takes minutes. */
juce::String tooLargeDevicesFile()
{
    std::string text;

    // The loop runs until the size is over the limit, not merely equal to it, so the result is
    // strictly larger than maxDevicesFileBytes; each round adds 26 bytes (8 + 9 + 9) of three
    // entries.
    while (text.size() <= vesk::AppModel::maxDevicesFileBytes)
        text += "1:kick\r\n2:snare\r\n3:hihat\r\n";

    return juce::String (text);
}

/** What the folder holds besides the lock file that saves share: devices.dat and
    any temporary file. */
int filesBesideTheLock (const juce::File& folder)
{
    int count = 0;

    // Only the folder's direct children are listed and the lock file is left out, so a count of 1
    // means devices.dat alone.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f.getFileName() != "devices.lock")
            ++count;

    return count;
}

// One notification of the module observable as the fixture saw it: added or removed, which module,
// and the size of the list at that moment.
struct ModuleEvent
{
    bool added;
    vesk::HardwareModule* module;
    size_t listSizeSeen;
};

class AppModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list size is read inside the callback, so it records the list as it stood when the
        // event was sent, which shows whether the list changed before observers were told.
        moduleEvents = model->getModuleObservable().subscribe ([this] (const std::pair<bool, vesk::HardwareModule&>& e)
                                                               { events.push_back ({ e.first, &e.second, model->modules.size() }); });
        // Every serial the model announces is appended in order, repeats included.
        serials = model->knownDeviceSubject.get_observable().subscribe ([this] (const juce::String& s)
                                                                        { published.add (s); });
    }

    void TearDown() override
    {
        // Both subscriptions end before the fixture's members are destroyed, so no later event
        // writes into events or published.
        moduleEvents.unsubscribe();
        serials.unsubscribe();
    }

    // The devices file under the temporary home folder, where the model is expected to look for
    // it.
    juce::File devicesFile() const { return home.getFolder().getChildFile (".config/vesk/devices.dat"); }

    void writeDevicesFile (const juce::String& text)
    {
        ASSERT_TRUE (devicesFile().getParentDirectory().createDirectory());
        // A null line feed means no conversion: the text is written byte for byte, mixed line
        // breaks included.
        ASSERT_TRUE (devicesFile().replaceWithText (text, false, false, nullptr));
    }

    static bool waitForState (vesk::HardwareModule& module, ConnectionState state, int timeoutMs = 20000)
    {
        // Polls the module's connection state until it matches or timeoutMs passes, and returns
        // whether it matched.
        return vesktest::runUntil ([&]
                                   { return module.connectionState.get() == state; },
                                   timeoutMs);
    }

    /** The "eeprom" requests the module received, in order. */
    static std::vector<std::string> eepromRequests (const vesksim::SimModule& module)
    {
        std::vector<std::string> requests;

        // rfind at position 0 matches only lines that begin with "!eeprom ".
        for (const auto& line : module.receivedLines())
            if (line.rfind ("!eeprom ", 0) == 0)
                requests.push_back (line);

        return requests;
    }

    /** What a board listing started now reports of the simulated boards: for the
        types their modules recorded, the confirmation that they are the boards' own. */
    void listNow (std::initializer_list<const vesksim::SimModule*> sims)
    {
        std::vector<vesk::BoardDevice> listed;

        for (const auto* sim : sims)
            listed.push_back (boardFor (*sim));

        // The listing is stamped as started now, so it counts as started after any handshake that
        // has already completed; the saves it may set off are waited for before the test reads the
        // file.
        model->boardsListed (listed, std::chrono::steady_clock::now());
        ASSERT_TRUE (waitForSaves (*model));
    }

    /** Adds a module for the simulated board and waits for its handshake and its four EEPROM reads. */
    vesk::HardwareModule* addAndComplete (vesksim::SimModule& sim)
    {
        auto board = boardFor (sim);
        // Null when the board's port cannot be opened, and the caller then gets null too.
        auto* module = model->addModuleFromDevice (board);

        if (module == nullptr)
            return nullptr;

        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; a failure is recorded and the module is still returned.
        EXPECT_TRUE (waitForState (*module, ConnectionState::handshakeComplete));
        // Four option reads, the ones CompletedHandshakeRecordsTheBoardAndReadsItsOptions lists:
        // !eeprom 2, 0, 3 and 4.
        EXPECT_TRUE (vesktest::runUntil ([&]
                                         { return eepromRequests (sim).size() >= 4; },
                                         20000));
        return module;
    }

    // Declared first, so it is destroyed last, after the rack and the model.
    vesktest::TempHome home;
    vesksim::SimRack rack;
    // Held by unique_ptr so that a test can destroy the model early, as
    // VcvResultReachesTheMessageThreadAndNeverADestroyedModel does.
    std::unique_ptr<vesk::AppModel> model = std::make_unique<vesk::AppModel>();
    std::vector<ModuleEvent> events;
    juce::StringArray published;
    events::subscription moduleEvents;
    events::subscription serials;
};

TEST_F (AppModelTest, StartsEmpty)
{
    // A fresh model has no modules and no known devices, and its devices file stays unset until
    // loadKnownDevices is called.
    EXPECT_FALSE (model->vcvPluginInstalled);
    EXPECT_FALSE (model->vcvOfferExpired);
    EXPECT_TRUE (model->modules.empty());
    EXPECT_TRUE (model->knownDevices.empty());
    EXPECT_EQ (model->rootTree.getType().toString(), "VESK");
    EXPECT_EQ (model->devicesFile, juce::File());
}

TEST_F (AppModelTest, BoardWhosePortCannotOpenIsNotListed)
{
    vesk::BoardDevice board;
    board.location = "usb-4-4";
    board.model = "Teensy 3.2";
    board.interfaces = { { "Serial", "/nonexistent/ttyACM9" } };

    // The only port does not exist: the attempt is logged once, the model never gets as far as
    // adding the module, and no event is sent.
    EXPECT_EQ (model->addModuleFromDevice (board), nullptr);
    EXPECT_TRUE (model->modules.empty());
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (countInLog ("AppModel::Add module from device usb-4-4"), 1);
    EXPECT_EQ (countInLog ("AppModel::Adding module to list : "), 0);
}

TEST_F (AppModelTest, BoardWithoutSerialOrBootloaderInterfaceThrowsAndIsNotListed)
{
    vesk::BoardDevice board;
    board.location = "usb-4-5";
    board.interfaces = { { "Other", "/dev/null" } };

    // An interface that is neither Serial nor a bootloader one makes addModuleFromDevice throw
    // instead of returning null.
    EXPECT_THROW (model->addModuleFromDevice (board), std::runtime_error);
    EXPECT_TRUE (model->modules.empty());
    EXPECT_TRUE (events.empty());
}

TEST_F (AppModelTest, ModuleIsListedAndAnnouncedBeforeItsHandshake)
{
    auto& sim = rack.addModule (settingsWithSerial ("4490640"));
    auto board = boardFor (sim);

    // The added event fires as soon as the module is in the list, while its handshake is still
    // connecting; listSizeSeen of 1 shows that the list had grown before observers heard of it.
    auto* module = model->addModuleFromDevice (board);

    ASSERT_NE (module, nullptr);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_TRUE (events[0].added);
    EXPECT_EQ (events[0].module, module);
    EXPECT_EQ (events[0].listSizeSeen, 1u) << "observers see the module in the list";
    EXPECT_EQ (module->connectionState.get(), ConnectionState::connecting);
    // The module's state tree is named after the board's location.
    EXPECT_EQ (module->state.getType().toString(), juce::String (sim.getLocation()));
    EXPECT_TRUE (logText().contains ("AppModel::Adding module to list : " + board.model));

    EXPECT_TRUE (waitForState (*module, ConnectionState::handshakeComplete));
}

TEST_F (AppModelTest, CompletedHandshakeRecordsTheBoardAndReadsItsOptions)
{
    // Loaded first so that the model knows where its devices file is; the home folder holds none
    // yet.
    model->loadKnownDevices();
    auto& sim = rack.addModule (settingsWithSerial ("4490640", "kick"));

    auto* module = addAndComplete (sim);
    ASSERT_NE (module, nullptr);

    // The four option reads go out in this order.
    EXPECT_EQ (eepromRequests (sim), (std::vector<std::string> { "!eeprom 2", "!eeprom 0", "!eeprom 3", "!eeprom 4" }));
    EXPECT_EQ (model->knownDevices.at ("4490640"), "kick");
    EXPECT_EQ (published, juce::StringArray ("4490640"));
    EXPECT_EQ (countInLog ("AppModel::Adding to known devices : 4490640 : kick"), 1);

    // Written once a listing shows the board where the handshake reached it.
    EXPECT_EQ (devicesFile().loadFileAsString(), "");
    // The listing shows the board at the location and port the handshake used, which confirms the
    // recorded type and lets the save write it.
    listNow ({ &sim });
    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:kick");

    // A second handshake of the same board: written and announced again, logged once.
    sim.clearReceived();
    // Reconnecting the same module runs the handshake and the four reads again.
    module->disconnect();
    ASSERT_TRUE (module->connect());
    ASSERT_TRUE (waitForState (*module, ConnectionState::handshakeComplete));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return eepromRequests (sim).size() >= 4; },
                                     20000));

    EXPECT_EQ (eepromRequests (sim), (std::vector<std::string> { "!eeprom 2", "!eeprom 0", "!eeprom 3", "!eeprom 4" }));
    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:kick");
    // The serial is announced a second time, but the log line is not repeated and the file is
    // written with the same single entry.
    EXPECT_EQ (published, juce::StringArray ("4490640", "4490640"));
    EXPECT_EQ (countInLog ("AppModel::Adding to known devices : "), 1);
}

TEST_F (AppModelTest, FileIsSortedWithCrLfBetweenEntriesAndKeepsTheFirstType)
{
    // Unsorted, with LF only, and 4490641 already recorded as hihat.
    writeDevicesFile ("b2:snare\na1:kick\n4490641:hihat");
    model->loadKnownDevices();

    auto& newBoard = rack.addModule (settingsWithSerial ("4490640", "clap"));
    auto& changedBoard = rack.addModule (settingsWithSerial ("4490641", "klonk")); // flashed since it was recorded

    ASSERT_NE (addAndComplete (newBoard), nullptr);
    ASSERT_NE (addAndComplete (changedBoard), nullptr);
    listNow ({ &newBoard, &changedBoard });

    // Sorted by serial and joined by CR LF with none after the last entry; 4490641 keeps the type
    // the file held, not the klonk its firmware now reports.
    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:clap\r\n4490641:hihat\r\na1:kick\r\nb2:snare");
    EXPECT_EQ (model->knownDevices.at ("4490641"), "hihat");
    // Only the new board is logged as added, since the other was already known.
    EXPECT_EQ (countInLog ("AppModel::Adding to known devices : "), 1);
    EXPECT_EQ (published, juce::StringArray ("4490640", "4490641"));
}

/** A listing after a handshake recorded a new board's type, and what it shows. */
struct ListingCase
{
    const char* name;
    // Whether the listing's start time is taken after the handshake completed or before it began.
    bool startedAfterTheHandshake;
    const char* location; // empty: the board's own
    const char* port; // empty: the one the handshake used
    const char* serial; // empty: the board's own
    // Whether the listing confirms the type, which shows in the file being written and the type
    // surviving the module's removal.
    bool confirms;
};

void PrintTo (const ListingCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordedType : public AppModelTest, public ::testing::WithParamInterface<ListingCase>
{
};

TEST_P (RecordedType, IsTheBoardsOwnOnlyOnceALaterListingShowsTheBoardAtItsPort)
{
    const auto& c = GetParam();
    model->loadKnownDevices();
    auto& sim = rack.addModule (settingsWithSerial ("4490640", "kick"));
    // Taken before the handshake, so that a listing can be stamped as having started before it.
    const auto beforeTheHandshake = std::chrono::steady_clock::now();
    auto* module = addAndComplete (sim);
    ASSERT_NE (module, nullptr);

    auto shown = boardFor (sim);
    // Empty fields of the case keep the board's own values.
    shown.location = juce::String (c.location).isEmpty() ? shown.location : juce::String (c.location);
    shown.serial = juce::String (c.serial).isEmpty() ? shown.serial : juce::String (c.serial);

    // A port given by the case replaces every interface with a single Serial one at that port.
    if (juce::String (c.port).isNotEmpty())
        shown.interfaces = { { "Serial", c.port } };

    // A listing that started before the handshake may show the boards from before it, so only one
    // started after it can confirm.
    model->boardsListed ({ shown }, c.startedAfterTheHandshake ? std::chrono::steady_clock::now() : beforeTheHandshake);
    ASSERT_TRUE (waitForSaves (*model));
    EXPECT_EQ (devicesFile().loadFileAsString(), c.confirms ? "4490640:kick" : "");

    // Its module goes: a type that is the board's own stays, any other goes with it.
    auto board = boardFor (sim);
    // Removal takes an unconfirmed type out of the table, with a log line, while a confirmed one
    // stays in both the table and the file.
    model->removeDevice (board);

    EXPECT_EQ (model->knownDevices.count ("4490640"), c.confirms ? 1u : 0u);
    EXPECT_EQ (countInLog ("AppModel::Removing from known devices : 4490640 : kick"), c.confirms ? 0 : 1);
    EXPECT_EQ (devicesFile().loadFileAsString(), c.confirms ? "4490640:kick" : "");
}

// Only the first row confirms; each of the others differs from the handshake in one thing: the
// start time, the port, the serial or the location.
INSTANTIATE_TEST_SUITE_P (
    KnownDevices,
    RecordedType,
    ::testing::Values (ListingCase { "listedAtItsPort", true, "", "", "", true },
                       ListingCase { "listingBegunBeforeTheHandshakeEnded", false, "", "", "", false },
                       ListingCase { "listedAtAnotherPort", true, "", "/dev/pts/elsewhere", "", false },
                       ListingCase { "anotherBoardAtItsLocation", true, "", "", "5550001", false },
                       ListingCase { "listedAtAnotherLocation", true, "usb-9-9", "", "", false }),
    [] (const ::testing::TestParamInfo<ListingCase>& p)
    { return std::string (p.param.name); });

TEST_F (AppModelTest, BoardWithoutSerialWritesNothingButStillReadsItsOptions)
{
    model->loadKnownDevices();
    auto& sim = rack.addModule (settingsWithSerial (""));

    ASSERT_NE (addAndComplete (sim), nullptr);

    EXPECT_EQ (eepromRequests (sim), (std::vector<std::string> { "!eeprom 2", "!eeprom 0", "!eeprom 3", "!eeprom 4" }));
    // With an empty serial there is nothing to record: the options are still read, but no file is
    // created, nothing is announced and the table stays empty.
    EXPECT_FALSE (devicesFile().exists());
    EXPECT_TRUE (published.isEmpty());
    EXPECT_TRUE (model->knownDevices.empty());
}

TEST_F (AppModelTest, HandshakeTimeOutLooksTheSerialUp)
{
    writeDevicesFile ("4490640:snare");
    model->loadKnownDevices();

    // One serial the file records as snare and one it does not hold.
    const std::vector<std::tuple<std::string, bool, juce::String>> cases { { "4490640", true, "snare" }, { "4490699", false, "" } };

    for (const auto& [serial, known, type] : cases)
    {
        auto& sim = rack.addModule (settingsWithSerial (serial));
        // A silent module never answers, so its handshake ends in handshakeTimedOut and the model
        // falls back on the table it loaded.
        sim.setSilent (true);
        auto board = boardFor (sim);

        auto* module = model->addModuleFromDevice (board);
        ASSERT_NE (module, nullptr);
        ASSERT_TRUE (waitForState (*module, ConnectionState::handshakeTimedOut));

        // known and knownType come from the loaded table alone.
        EXPECT_EQ (module->known, known) << serial;
        EXPECT_EQ (module->knownType, type) << serial;
        EXPECT_TRUE (logText().contains ("AppModel::Check for previously known module with serial " + juce::String (serial)));
    }

    // Timed-out handshakes add nothing to the table and announce nothing.
    EXPECT_EQ (model->knownDevices.size(), 1u);
    EXPECT_TRUE (published.isEmpty());
}

TEST_F (AppModelTest, BootloaderBoardGetsItsKnownType)
{
    writeDevicesFile ("4490640:hihat");
    model->loadKnownDevices();

    const std::vector<std::tuple<std::string, bool, juce::String>> cases { { "4490640", true, "hihat" }, { "4490699", false, "" } };

    for (const auto& [serial, known, type] : cases)
    {
        auto settings = settingsWithSerial (serial);
        // A board in its bootloader is listed with a HalfKay interface instead of Serial.
        settings.inBootloader = true;
        auto board = boardFor (rack.addModule (settings));
        ASSERT_EQ (board.interfaces.at (0).first, "HalfKay");

        // It gets a module in loaderMode straight away, with no handshake, and its type comes from
        // the loaded table.
        auto* module = model->addModuleFromDevice (board);

        ASSERT_NE (module, nullptr) << "a bootloader board is listed";
        EXPECT_EQ (module->connectionState.get(), ConnectionState::loaderMode);
        EXPECT_EQ (module->known, known) << serial;
        EXPECT_EQ (module->knownType, type) << serial;
        EXPECT_EQ (events.back().module, module);
    }

    EXPECT_EQ (model->knownDevices.size(), 1u) << "an unknown bootloader board is not recorded";
}

TEST_F (AppModelTest, RemoveDeviceFindsTheLocationIgnoringCaseAndKeepsTheOrder)
{
    std::vector<vesk::HardwareModule*> added;

    for (const auto* location : { "usb-1-1", "usb-1-2", "usb-1-3" })
    {
        auto settings = settingsWithSerial ("");
        settings.location = location;
        auto board = boardFor (rack.addModule (settings));
        added.push_back (model->addModuleFromDevice (board));
        ASSERT_NE (added.back(), nullptr);
    }

    vesk::BoardDevice gone;
    // Upper case, while the boards were added with lower-case locations.
    gone.location = "USB-1-2";
    model->removeDevice (gone);

    // Three added events and one removed event.
    ASSERT_EQ (events.size(), 4u);
    EXPECT_FALSE (events[3].added);
    EXPECT_EQ (events[3].module, added[1]);
    EXPECT_EQ (events[3].listSizeSeen, 2u) << "observers see the list without the module";
    ASSERT_EQ (model->modules.size(), 2u);
    // The remaining modules keep the order they were added in.
    EXPECT_EQ (model->modules[0].get(), added[0]);
    EXPECT_EQ (model->modules[1].get(), added[2]);

    vesk::BoardDevice unknown;
    unknown.location = "usb-9-9";
    // An unknown location is logged, but it removes nothing and sends no event.
    model->removeDevice (unknown);

    EXPECT_EQ (events.size(), 4u);
    EXPECT_EQ (model->modules.size(), 2u);
    EXPECT_EQ (countInLog ("AppModel::Removing device usb-9-9"), 1);
}

TEST_F (AppModelTest, FlagFunctionsSetEveryModule)
{
    for (int i = 0; i < 2; ++i)
    {
        auto board = boardFor (rack.addModule (settingsWithSerial ("")));
        ASSERT_NE (model->addModuleFromDevice (board), nullptr);
    }

    // Each helper sets one flag on every module in the range and leaves the other flag alone, as
    // the second loop shows.
    vesk::setChangingFirmwareForAll (model->modules.begin(), model->modules.end(), true);
    vesk::setSendingBankPresetsForAll (model->modules.begin(), model->modules.end(), true);

    for (const auto& m : model->modules)
    {
        EXPECT_TRUE (m->changingFirmware.get());
        EXPECT_TRUE (m->sendingBankPresets.get());
    }

    vesk::setChangingFirmwareForAll (model->modules.begin(), model->modules.end(), false);

    for (const auto& m : model->modules)
    {
        EXPECT_FALSE (m->changingFirmware.get());
        EXPECT_TRUE (m->sendingBankPresets.get());
    }
}

TEST_F (AppModelTest, VcvResultReachesTheMessageThreadAndNeverADestroyedModel)
{
    std::vector<bool> results;
    // The subscriber checks that it runs on the message thread, although every result is set from
    // another thread.
    auto sub = model->vcvRequestResultSubject.get_observable().subscribe ([&] (bool ok)
                                                                          {
                                                                             EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                                                             results.push_back (ok); });

    // The thread has ended before the messages are handled, so the result can only arrive through
    // the message queue.
    std::thread ([this]
                 { model->setVcvRequestSuccess (true); })
        .join();
    drainMessages();
    EXPECT_EQ (results, std::vector<bool> { true });

    std::thread ([this]
                 { model->setVcvRequestSuccess (false); })
        .join();
    // The model is destroyed while the second result is still queued; draining afterwards must
    // deliver nothing, so results still holds only the first value.
    model.reset();
    drainMessages();
    EXPECT_EQ (results, std::vector<bool> { true });
}

//==============================================================================
struct FileCase
{
    const char* name;
    const char* content;
    std::map<juce::String, juce::String> expected;
    // How many entries the load logs as added, one for each line that parses, repeats of a serial
    // included.
    int logged;
};

void PrintTo (const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class DevicesFileTest : public ::testing::TestWithParam<FileCase>
{
protected:
    vesktest::TempHome home;
};

TEST_P (DevicesFileTest, ReadsEachLineItsOwnWay)
{
    const auto file = home.getFolder().getChildFile (".config/vesk/devices.dat");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (GetParam().content, false, false, nullptr));

    vesk::AppModel model;
    model.loadKnownDevices();

    // loadKnownDevices sets devicesFile under the home folder, though the test never names the
    // path to it.
    EXPECT_EQ (model.devicesFile, file);
    EXPECT_EQ (model.knownDevices, GetParam().expected);
    EXPECT_EQ (countInLog ("AppModel::Reading devices file"), 1);
    // LaterLineWins logs 2 although only one entry remains, since the second line overwrites the
    // first.
    EXPECT_EQ (countInLog ("AppModel:: adding known device: "), GetParam().logged);

    // Saved back: one line per serial, in serial order, CR LF between them.
    juce::StringArray lines;

    for (const auto& [serial, type] : GetParam().expected)
        lines.add (serial + ":" + type);

    // The file is read back only after waitForSaves reports the save done.
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));
    EXPECT_EQ (file.loadFileAsString(), lines.joinIntoString ("\r\n"));
}

// The rows show that CR, LF and CR LF each end a line, that a line counts only when it holds
// exactly one colon, that either side of the colon may be empty, and that nothing is trimmed.
INSTANTIATE_TEST_SUITE_P (
    Discovery,
    DevicesFileTest,
    ::testing::Values (
        FileCase { "CrLf", "1:kick\r\n2:snare", { { "1", "kick" }, { "2", "snare" } }, 2 },
        FileCase { "Lf", "1:kick\n2:snare\n", { { "1", "kick" }, { "2", "snare" } }, 2 },
        FileCase { "Cr", "1:kick\r2:snare", { { "1", "kick" }, { "2", "snare" } }, 2 },
        FileCase { "Mixed", "1:kick\r\n2:snare\n3:hihat\r4:clap", { { "1", "kick" }, { "2", "snare" }, { "3", "hihat" }, { "4", "clap" } }, 4 },
        FileCase { "LaterLineWins", "7:kick\r\n7:snare", { { "7", "snare" } }, 2 },
        FileCase { "TwoColonsNoColonAndEmptyLinesSkipped", "a:b:c\r\nnocolon\r\n\r\n8:clap", { { "8", "clap" } }, 1 },
        FileCase { "EmptyParts", ":kick\r\n9:", { { "", "kick" }, { "9", "" } }, 2 },
        FileCase { "NothingTrimmed", " 5 : hihat ", { { " 5 ", " hihat " } }, 1 },
        FileCase { "Empty", "", {}, 0 }),
    [] (const ::testing::TestParamInfo<FileCase>& p)
    { return std::string (p.param.name); });

TEST (DevicesFile, MissingFileGivesAnEmptyTableSilently)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();

    EXPECT_TRUE (model.knownDevices.empty());
    EXPECT_EQ (model.devicesFolder, home.getFolder().getChildFile (".config/vesk"));
    // No file, so no reading is logged.
    EXPECT_EQ (countInLog ("AppModel::Reading devices file"), 0);
    EXPECT_FALSE (model.devicesFolder.exists()) << "reading creates nothing";
}

TEST (DevicesFile, SaveCreatesTheFolderAndWritesOneLinePerSerial)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    ASSERT_FALSE (model.devicesFolder.exists());

    // A table with no entry gives an empty file.
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));
    EXPECT_TRUE (model.devicesFile.existsAsFile());
    EXPECT_EQ (model.devicesFile.getSize(), 0);

    // The expected text puts upper-case B before a and b, the order of the juce::String comparison
    // the map sorts by.
    model.knownDevices = { { "b", "snare" }, { "B", "kick" }, { "a", "clap" } };
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    EXPECT_EQ (model.devicesFile.loadFileAsString(), "B:kick\r\na:clap\r\nb:snare");
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 0);
    EXPECT_EQ (filesBesideTheLock (model.devicesFolder), 1) << "no temporary file left";

    // A new file gets the mode any new file of the user gets.
    const auto mask = ::umask (022);
    ::umask (mask);
    struct stat info = {};
    ASSERT_EQ (::stat (model.devicesFile.getFullPathName().toRawUTF8(), &info), 0);
    // With the usual mask 022 this expects 0644; with a mask of 077 it would expect 0600.
    EXPECT_EQ (info.st_mode & 0777, 0644u & ~mask);
}

TEST (DevicesFile, FileThatCannotBeWrittenIsLoggedAndTheTableKept)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    // A folder (not empty, so nothing can replace it) where the file belongs.
    ASSERT_TRUE (model.devicesFile.getChildFile ("keep").create());

    // The table is set only once the folder stands in the file's place, so every save attempt
    // meets it.
    model.knownDevices = { { "1", "kick" } };
    model.saveKnownDevices();

    // Said once, however often the save is tried again meanwhile.
    ASSERT_TRUE (vesktest::runUntil ([]
                                     { return countInLog ("AppModel::Devices file not updated") > 0; },
                                     30000));
    // Three more seconds give any retry time to log again; the count must stay at 1 while the
    // model is still saving, that is, still trying.
    vesktest::runFor (3000);
    EXPECT_TRUE (model.isSavingKnownDevices());
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 1);
    EXPECT_EQ (model.knownDevices.size(), 1u);

    vesk::AppModel unlocated; // never told where its file is
    // A model whose file was never set fails its save at once and logs it, which takes the count
    // to 2 without any wait.
    unlocated.saveKnownDevices();
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 2);
}

//==============================================================================
// A "devices.dat" that is there but cannot be read holds types the user may
// still want to restore: it is never replaced while the program runs.
enum class Unreadable
{
    noPermission,
    namedPipe,
    linkToDevice,
    folder,
    tooLarge
};

struct UnreadableCase
{
    const char* name;
    Unreadable kind;
};

void PrintTo (const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableDevicesFile : public ::testing::TestWithParam<UnreadableCase>
{
protected:
    /** What the file is, so that it can be told unchanged: kind and, for a regular file, content. */
    static std::string describe (const juce::File& file)
    {
        struct stat info = {};

        // lstat rather than stat, so a link is described as a link and never followed into the
        // device.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return "missing";

        if (S_ISLNK (info.st_mode))
            return "link to " + file.getLinkedTarget().getFullPathName().toStdString();

        if (S_ISFIFO (info.st_mode))
            return "pipe";

        if (S_ISDIR (info.st_mode))
            return "folder";

        // Reached for a regular file; one that cannot be opened, as in noPermission, reads as 0
        // bytes both times, which still compares equal.
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return "file of " + std::to_string (content.str().size()) + " bytes: " + content.str().substr (0, 40);
    }

    // ru_maxrss is the peak resident size, in KiB on Linux; it never shrinks, so a difference
    // shows the most the load added.
    static long peakResidentKiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    vesktest::TempHome home;
    juce::File file = home.getFolder().getChildFile (".config/vesk/devices.dat");
};

TEST_P (UnreadableDevicesFile, IsLoggedAndNeverReplacedDuringTheRun)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    std::unique_ptr<vesktest::NamedPipe> pipe;

    switch (GetParam().kind)
    {
        case Unreadable::noPermission:
            // Root ignores the mode, so the file would be readable after all.
            if (::geteuid() == 0)
            {
                GTEST_SKIP() << "root reads any file";
            }

            ASSERT_TRUE (file.replaceWithText ("1:kick\r\n2:snare\r\n3:hihat"));
            // Mode 0 takes every permission away; the test gives some back at its end.
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
            break;

        case Unreadable::namedPipe:
            pipe = std::make_unique<vesktest::NamedPipe> (file);
            ASSERT_TRUE (pipe->wasCreated());
            break;

        case Unreadable::linkToDevice:
            // /dev/zero never ends, so a load that read it without a limit would never stop or
            // would grow without bound.
            ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (file, false));
            break;

        case Unreadable::folder:
            ASSERT_TRUE (file.createDirectory());
            break;

        case Unreadable::tooLarge:
        {
            // Well-formed, but larger than any real one.
            ASSERT_TRUE (file.replaceWithText (tooLargeDevicesFile()));
            break;
        }
    }

    // Described before the model exists, for comparison after both saves.
    const auto before = describe (file);
    const auto peakBefore = peakResidentKiB();

    vesk::AppModel model;
    model.loadKnownDevices();

    // 64 * 1024 KiB, that is 64 MiB, is the most the peak may grow during the load.
    EXPECT_LT (peakResidentKiB() - peakBefore, 64 * 1024); // nothing huge was read into memory
    EXPECT_TRUE (model.knownDevices.empty());
    // Logged once with the file's path, and the table stays empty.
    EXPECT_EQ (countInLog ("AppModel::Devices file cannot be read, kept as it is: " + file.getFullPathName()), 1);

    // A board completes its handshake: the table takes it, the file stays.
    model.knownDevices["4"] = "clap";
    // Two saves in a row, so that the test can show the second is not logged again.
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    // After both saves the path is unchanged in kind and, for a regular file, in size and first
    // bytes.
    EXPECT_EQ (describe (file), before);
    EXPECT_EQ (model.knownDevices.size(), 1u);
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 1) << "said once, not at every save";
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1) << "nothing written beside it";

    if (pipe != nullptr)
    {
        EXPECT_FALSE (pipe->hadToRelease()) << "the pipe was waited on";
    }

    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
}

INSTANTIATE_TEST_SUITE_P (
    Discovery,
    UnreadableDevicesFile,
    ::testing::Values (UnreadableCase { "noPermission", Unreadable::noPermission },
                       UnreadableCase { "namedPipe", Unreadable::namedPipe },
                       UnreadableCase { "linkToDevice", Unreadable::linkToDevice },
                       UnreadableCase { "folder", Unreadable::folder },
                       UnreadableCase { "tooLarge", Unreadable::tooLarge }),
    [] (const ::testing::TestParamInfo<UnreadableCase>& p)
    { return std::string (p.param.name); });

TEST (DevicesFile, FileOfOneMebibyteIsRead)
{
    vesktest::TempHome home;
    const auto file = home.getFolder().getChildFile (".config/vesk/devices.dat");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    std::string text = "1:kick";

    // Padding with CR LF pairs brings the file to exactly 1,048,576 bytes: 6 bytes of entry and
    // 524,285 pairs.
    while (text.size() < 1024 * 1024)
        text += "\r\n";

    // Written with ofstream in binary mode, so no line break is converted and the size is exact.
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary) << text;
    ASSERT_EQ (file.getSize(), 1024 * 1024);

    vesk::AppModel model;
    model.loadKnownDevices();
    // A file of exactly the size a load reads is read in full, and its empty lines are skipped.
    EXPECT_EQ (model.knownDevices, (std::map<juce::String, juce::String> { { "1", "kick" } }));
}

TEST_F (AppModelTest, HandshakeLeavesAnUnreadableFileAsItIs)
{
    const auto text = tooLargeDevicesFile();
    writeDevicesFile (text);
    model->loadKnownDevices();

    auto& sim = rack.addModule (settingsWithSerial ("4", "clap"));
    ASSERT_NE (addAndComplete (sim), nullptr);

    // The file too large to read stays as it was, while the table takes the new board and its
    // serial is announced.
    EXPECT_EQ (devicesFile().loadFileAsString(), text);
    EXPECT_EQ (model->knownDevices.at ("4"), "clap");
    // The file not being updated is logged once.
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 1);
    EXPECT_EQ (published, juce::StringArray ("4"));
}

TEST_F (AppModelTest, TypeAnotherInstanceRecordedFirstStaysWhenItsBoardRunsOtherFirmware)
{
    // This instance started before the board was recorded anywhere.
    model->loadKnownDevices();

    // A second model in the same home records kick for the serial after this one loaded the empty
    // file.
    vesk::AppModel other;
    other.loadKnownDevices();
    other.knownDevices["4490640"] = "kick";
    other.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (other));
    ASSERT_EQ (devicesFile().loadFileAsString(), "4490640:kick");

    // Flashed with snare firmware since the other instance recorded it.
    auto& sim = rack.addModule (settingsWithSerial ("4490640", "snare"));
    auto* running = addAndComplete (sim);
    ASSERT_NE (running, nullptr);
    // The board's firmware now reports snare.
    ASSERT_EQ (running->model.type, "snare");

    // This model takes the type the file already holds instead of the one the handshake found, and
    // logs that the file holds it.
    EXPECT_EQ (model->knownDevices["4490640"], juce::String ("kick"));
    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:kick");
    EXPECT_EQ (countInLog ("AppModel::Known devices file already holds : 4490640 : kick"), 1);
    EXPECT_EQ (countInLog ("AppModel::Adding to known devices : 4490640"), 0);

    // Its card in the bootloader offers to reset the board to the type the file keeps.
    auto board = boardFor (sim);
    // Removed, then listed again in its bootloader, the board is known with the file's type and
    // the file is left as it was.
    model->removeDevice (board);
    sim.enterBootloader();
    auto loader = boardFor (sim);
    ASSERT_EQ (loader.interfaces.at (0).first, "HalfKay");

    auto* inLoader = model->addModuleFromDevice (loader);
    ASSERT_NE (inLoader, nullptr);
    EXPECT_EQ (inLoader->connectionState.get(), ConnectionState::loaderMode);
    EXPECT_TRUE (inLoader->known);
    EXPECT_EQ (inLoader->knownType, juce::String ("kick"));
    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:kick");
}

TEST_F (AppModelTest, TypeAnotherInstanceRecordsBeforeThisOnesIsConfirmedStays)
{
    model->loadKnownDevices();
    auto& sim = rack.addModule (settingsWithSerial ("4490640", "snare"));
    ASSERT_NE (addAndComplete (sim), nullptr);
    ASSERT_EQ (model->knownDevices["4490640"], juce::String ("snare"));

    // Before any listing confirms this instance's type, another one records its own.
    vesk::AppModel other;
    other.loadKnownDevices();
    other.knownDevices["4490640"] = "kick";
    other.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (other));

    // The listing confirms this model's snare, but the file already holds kick from the other
    // instance, and kick stays in the file and replaces snare in this table.
    listNow ({ &sim });

    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:kick");
    EXPECT_EQ (model->knownDevices["4490640"], juce::String ("kick"));
    EXPECT_EQ (countInLog ("AppModel::Known devices file already holds : 4490640 : kick"), 1);
}

//==============================================================================
// Two running instances in one home folder, each saving the boards it met.
enum class Turn
{
    load, // reads the file
    saveAll, // records its four boards, then saves
    saveNext // records the next of its four boards, then saves
};

struct TwoInstancesCase
{
    const char* name;
    std::vector<std::pair<char, Turn>> turns; // of instance 'a' or 'b'
};

void PrintTo (const TwoInstancesCase& c, std::ostream* os)
{
    *os << c.name;
}

/** The four boards an instance meets: serials and types of its own. */
std::vector<std::pair<juce::String, juce::String>> boardsOf (char instance)
{
    // Serials 4490641 to 4490644 for 'a' and 4490651 to 4490654 for 'b', so the two sets never
    // share a serial.
    const auto first = instance == 'a' ? 4490641 : 4490651;
    const auto* type = instance == 'a' ? "kick" : "snare";
    std::vector<std::pair<juce::String, juce::String>> boards;

    for (int board = 0; board < 4; ++board)
        boards.emplace_back (juce::String (first + board), type);

    return boards;
}

class DevicesFileOfTwoInstances : public ::testing::TestWithParam<TwoInstancesCase>
{
protected:
    vesktest::TempHome home;
};

TEST_P (DevicesFileOfTwoInstances, EndsWithTheBoardsOfBoth)
{
    // operator[] makes an instance on first use, so a case names instances by letter alone.
    std::map<char, vesk::AppModel> instances;
    std::map<char, size_t> recorded;

    for (const auto& [name, turn] : GetParam().turns)
    {
        auto& instance = instances[name];
        const auto boards = boardsOf (name);

        if (turn == Turn::load)
        {
            instance.loadKnownDevices();
            continue;
        }

        // saveAll records every remaining board and saveNext one more than so far; a saveAll after
        // an earlier one records nothing new, but the save still runs.
        const auto until = turn == Turn::saveAll ? boards.size() : recorded[name] + 1;

        // recorded keeps each instance's position from one turn to the next.
        for (; recorded[name] < until; ++recorded[name])
            instance.knownDevices[boards[recorded[name]].first] = boards[recorded[name]].second;

        instance.saveKnownDevices();
        ASSERT_TRUE (waitForSaves (instance));
    }

    juce::StringArray lines;

    for (const auto name : { 'a', 'b' })
        for (const auto& [serial, type] : boardsOf (name))
            lines.add (serial + ":" + type);

    // sort (false) is case-sensitive, like the file's order; these serials hold digits only.
    lines.sort (false);

    // Whatever each instance had read, the file must end with all eight boards.
    EXPECT_EQ (home.getFolder().getChildFile (".config/vesk/devices.dat").loadFileAsString(), lines.joinIntoString ("\r\n"));
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Discovery,
    DevicesFileOfTwoInstances,
    ::testing::Values (
        // The second never read the first one's boards.
        TwoInstancesCase { "bothLoadBeforeEitherSaves", { { 'a', Turn::load }, { 'b', Turn::load }, { 'a', Turn::saveAll }, { 'b', Turn::saveAll } } },
        // The second read them and kept them; the first never read the second's.
        TwoInstancesCase { "firstSavesAgainAfterTheSecondReadIt", { { 'a', Turn::load }, { 'a', Turn::saveAll }, { 'b', Turn::load }, { 'b', Turn::saveAll }, { 'a', Turn::saveAll } } },
        // Each save has to keep what the other added since this instance's last one.
        TwoInstancesCase { "oneBoardEachInTurn", { { 'a', Turn::load }, { 'b', Turn::load }, { 'a', Turn::saveNext }, { 'b', Turn::saveNext }, { 'a', Turn::saveNext }, { 'b', Turn::saveNext }, { 'a', Turn::saveNext }, { 'b', Turn::saveNext }, { 'a', Turn::saveNext }, { 'b', Turn::saveNext } } }),
    [] (const ::testing::TestParamInfo<TwoInstancesCase>& p)
    { return std::string (p.param.name); });

//==============================================================================
TEST (DevicesFile, SaveReplacesTheFileWholeSoThatAReaderKeepsTheOldContent)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    model.knownDevices = { { "1", "kick" }, { "2", "snare" } };
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    // Opened before the second save; on POSIX an open stream goes on reading the file it opened
    // even after another file is renamed over the path.
    std::ifstream reader (model.devicesFile.getFullPathName().toStdString(), std::ios::binary);
    ASSERT_TRUE (reader.is_open());

    model.knownDevices["3"] = "hihat";
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    std::ostringstream old;
    old << reader.rdbuf();
    // The earlier reader sees the whole old content, not a mix of old and new.
    EXPECT_EQ (old.str(), "1:kick\r\n2:snare");
    EXPECT_EQ (model.devicesFile.loadFileAsString(), "1:kick\r\n2:snare\r\n3:hihat");
}

TEST (DevicesFile, ReadOnlyFileInAWritableFolderIsReplaced)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    model.knownDevices = { { "1", "kick" } };
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));
    // Read-only for everyone, while the folder stays writable.
    ASSERT_EQ (::chmod (model.devicesFile.getFullPathName().toRawUTF8(), 0444), 0);

    model.knownDevices["2"] = "snare";
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    EXPECT_EQ (model.devicesFile.loadFileAsString(), "1:kick\r\n2:snare");
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 0);

    // It keeps its mode: the temporary file's, which no other user may open, is not its.
    struct stat info = {};
    ASSERT_EQ (::stat (model.devicesFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0444u);
}

TEST (DevicesFile, LineBreakInsideAnEntryIsWrittenAsCrLf)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    // One entry holds a lone LF and the other a CR LF.
    model.knownDevices = { { "1\n2", "kick" }, { "3", "sn\r\nare" } };
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    // The lone LF becomes CR LF, and the existing CR LF stays a single pair.
    EXPECT_EQ (model.devicesFile.loadFileAsString(), "1\r\n2:kick\r\n3:sn\r\nare");
}

TEST (DevicesFile, TableJustUnderTheReadLimitIsSavedWholeWithinSeconds)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();

    // 70,000 short lines, as real serials and types make them: the more lines, the
    // more a save that copies the whole text at each line break has to do.
    std::string expected;

    // Serials 1000000 to 1069999 are all seven digits, so the map's string order matches their
    // numeric order.
    for (int board = 0; board < 70000; ++board)
        model.knownDevices[juce::String (1000000 + board)] = "kick";

    // Built as the file should look: sorted by serial, with CR LF between entries.
    for (const auto& [serial, t] : model.knownDevices)
        expected += (expected.empty() ? "" : "\r\n") + (serial + ":" + t).toStdString();

    // 70,000 lines of 12 bytes plus 69,999 CR LF pairs make 979,998 bytes, under the
    // 1,048,576-byte limit.
    ASSERT_LE (expected.size(), vesk::AppModel::maxDevicesFileBytes);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // A deadline, not a speed goal: a save whose work grows with the square of the
    // table takes minutes here, one in step with it a second or two even in a
    // sanitizer build on a loaded machine.
    EXPECT_LT (seconds, 30.0);

    std::ifstream in (model.devicesFile.getFullPathName().toStdString(), std::ios::binary);
    std::ostringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ (saved.str().size(), expected.size());
    // Compared through EXPECT_TRUE, so a failure prints the message and not nearly a megabyte of
    // text.
    EXPECT_TRUE (saved.str() == expected) << "the saved bytes differ";
}

/** Who wrote a leftover temporary file: nobody known (a name without a process
    id), an instance that has ended, one still running, or this very process. */
enum class Writer
{
    unknown,
    ended,
    running,
    thisProcess
};

struct Leftover
{
    const char* name;
    const char* fileName; // for an unknown writer; the others' names carry their process id
    Writer writer;
    // Whether the leftover's times are set an hour back.
    bool old;
    // Whether the leftover gets mode 0444.
    bool readOnly;
    // Whether the leftover is a link to a file outside the folder, which must stay untouched.
    bool linkOutside;

    // Named as this version names its files, "devices_temp-<process id>-<random hex>.dat",
    // rather than "devices_temp-<process id>.dat" as the version before.
    bool ofThisVersion = false;

    // Locked as a writer of this version holds its file while it saves.
    bool locked = false;
};

void PrintTo (const Leftover& c, std::ostream* os)
{
    *os << c.name;
}

/** A process other than this one: running until the end of the test, or ended at once. */
class OtherProcess
{
public:
    explicit OtherProcess (bool keepRunning)
        : pid (::fork())
        , running (keepRunning)
    {
        // Only calls that are safe after fork in a threaded process.
        if (pid == 0)
        {
            // The child waits in pause until it is killed, or exits at once.
            if (keepRunning)
                ::pause();

            ::_exit (0);
        }

        // An ended child is reaped here, so its id names no process by the time the save runs; a
        // running one is reaped in the destructor after SIGKILL.
        if (pid > 0 && ! keepRunning)
            reap();
    }

    ~OtherProcess()
    {
        if (pid > 0 && running)
        {
            ::kill (pid, SIGKILL);
            reap();
        }
    }

    // The id the leftover's name carries, or -1 if fork failed.
    const pid_t pid;

private:
    void reap() const
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
    }

    const bool running;

    JUCE_DECLARE_NON_COPYABLE (OtherProcess)
};

class DevicesFileLeftover : public ::testing::TestWithParam<Leftover>
{
protected:
    /** The leftover the case describes, in the model's folder, as a kill during an earlier write leaves it. */
    juce::File makeLeftover()
    {
        const auto& c = GetParam();
        juce::String fileName = c.fileName;

        // Appended only for cases named the way this version names its files.
        const juce::String randomPart = c.ofThisVersion ? "-9f86d081884c7d65" : "";

        // This process's own id in the name, as a leftover from an earlier process that had the
        // same id would carry it.
        if (c.writer == Writer::thisProcess)
            fileName = "devices_temp-" + juce::String (::getpid()) + randomPart + ".dat";

        if (c.writer == Writer::ended || c.writer == Writer::running)
        {
            writer = std::make_unique<OtherProcess> (c.writer == Writer::running);
            EXPECT_GT (writer->pid, 0);
            fileName = "devices_temp-" + juce::String (writer->pid) + randomPart + ".dat";
        }

        const auto leftover = model.devicesFolder.getChildFile (fileName);
        // Written in every case, so the test can check it is never changed.
        EXPECT_TRUE (outside.replaceWithText ("not ours"));

        if (c.linkOutside)
        {
            // The leftover's name becomes a link to outside.txt, with nothing written through it.
            EXPECT_TRUE (outside.createSymbolicLink (leftover, false));
        }
        else
        {
            // Four bytes that stop partway through an entry.
            EXPECT_TRUE (leftover.replaceWithText ("1:ki"));

            if (c.readOnly)
            {
                EXPECT_EQ (::chmod (leftover.getFullPathName().toRawUTF8(), 0444), 0);
            }
        }

        if (c.locked)
        {
            // Another open of the file than any the save makes, so the save cannot take the lock.
            lock = ::open (leftover.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE (lock, 0);
            // LOCK_NB makes taking the lock fail rather than block; the test holds it until
            // TearDown.
            EXPECT_EQ (::flock (lock, LOCK_EX | LOCK_NB), 0);
        }

        if (c.old)
        {
            // An hour ago: the file itself, not what a link points to.
            const timespec hourAgo { ::time (nullptr) - 3600, 0 };
            const timespec times[2] { hourAgo, hourAgo };
            // AT_SYMLINK_NOFOLLOW sets the times of the link itself when the leftover is a link.
            EXPECT_EQ (::utimensat (AT_FDCWD, leftover.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
        }

        return leftover;
    }

    void SetUp() override
    {
        // loadKnownDevices sets devicesFolder, which is then created so the leftover has a folder
        // to go in.
        model.loadKnownDevices();
        ASSERT_TRUE (model.devicesFolder.createDirectory());
    }

    void TearDown() override
    {
        if (lock >= 0)
            ::close (lock);
    }

    vesktest::TempHome home;
    vesk::AppModel model;
    std::unique_ptr<OtherProcess> writer;
    int lock = -1;
    juce::File outside = home.getFolder().getChildFile ("outside.txt");
};

TEST_P (DevicesFileLeftover, IsRemovedAtTheNextSave)
{
    const auto leftover = makeLeftover();

    model.knownDevices = { { "1", "kick" } };
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    // The save succeeds, the leftover or its link is gone, devices.dat alone remains beside the
    // lock, and the link's target is unchanged.
    EXPECT_EQ (model.devicesFile.loadFileAsString(), "1:kick");
    EXPECT_FALSE (leftover.exists() || leftover.isSymbolicLink());
    EXPECT_EQ (filesBesideTheLock (model.devicesFolder), 1);
    EXPECT_EQ (outside.loadFileAsString(), "not ours");
}

// A leftover is removed when it is old, whatever its name, even while still locked, or when it is
// named as this version names its files and nobody holds its lock, whatever its process id says.
INSTANTIATE_TEST_SUITE_P (
    Discovery,
    DevicesFileLeftover,
    ::testing::Values (Leftover { "halfWritten", "devices_temp.dat", Writer::unknown, true, false, false },
                       Leftover { "readOnly", "devices_temp.dat", Writer::unknown, true, true, false },
                       Leftover { "linkToAnotherFile", "devices_temp.dat", Writer::unknown, true, false, true },
                       Leftover { "ofAnEarlierVersion", "devices_temp5a3c9e1f.dat", Writer::unknown, true, false, false },
                       Leftover { "oldOfARunningProcess", "", Writer::running, true, false, false },
                       // Of this version: no writer holds its lock any more, whatever the process id says.
                       Leftover { "ofAnEndedInstance", "", Writer::ended, false, false, false, true },
                       Leftover { "readOnlyOfAnEndedInstance", "", Writer::ended, false, true, false, true },
                       Leftover { "linkOfAnEndedInstance", "", Writer::ended, false, false, true, true },
                       Leftover { "unlockedOfARunningProcess", "", Writer::running, false, false, false, true },
                       Leftover { "ofAnEndedProcessWithThisProcessId", "", Writer::thisProcess, false, false, false, true },
                       Leftover { "linkOfAnEndedProcessWithThisProcessId", "", Writer::thisProcess, false, false, true, true },
                       Leftover { "oldStillLocked", "", Writer::running, true, false, false, true, true }),
    [] (const ::testing::TestParamInfo<Leftover>& p)
    { return std::string (p.param.name); });

// A fresh temporary file of another instance may be in the middle of its save.
class DevicesFileOfAnotherInstance : public DevicesFileLeftover
{
};

TEST_P (DevicesFileOfAnotherInstance, IsLeftToIt)
{
    const auto leftover = makeLeftover();

    model.knownDevices = { { "1", "kick" } };
    model.saveKnownDevices();
    ASSERT_TRUE (waitForSaves (model));

    // The save still succeeds, and the other file keeps its four bytes and is counted beside
    // devices.dat.
    EXPECT_EQ (model.devicesFile.loadFileAsString(), "1:kick");
    EXPECT_EQ (leftover.loadFileAsString(), juce::String ("1:ki"));
    EXPECT_EQ (filesBesideTheLock (model.devicesFolder), 2);
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 0);
}

// Every row here is fresh: either of an earlier version, whose writer takes no lock, or of this
// version and locked.
INSTANTIATE_TEST_SUITE_P (
    Discovery,
    DevicesFileOfAnotherInstance,
    ::testing::Values (Leftover { "running", "", Writer::running, false, false, false },
                       Leftover { "ofAnEarlierVersionAtItsOneName", "devices_temp.dat", Writer::unknown, false, false, false },
                       Leftover { "ofAnEarlierVersionAtARandomName", "devices_temp5a3c9e1f.dat", Writer::unknown, false, false, false },
                       // An earlier version takes no lock; its writer may be in another PID
                       // namespace, where the id in its name belongs to a running process.
                       Leftover { "ofAnEarlierVersionWhoseProcessSeemsEnded", "", Writer::ended, false, false, false },
                       Leftover { "ofAnEarlierVersionWithThisProcessId", "", Writer::thisProcess, false, false, false },
                       // A writer of this version holds its lock while it saves.
                       Leftover { "locked", "", Writer::running, false, false, false, true, true },
                       Leftover { "lockedWhileItsProcessSeemsEnded", "", Writer::ended, false, false, false, true, true },
                       Leftover { "lockedWithThisProcessId", "", Writer::thisProcess, false, false, false, true, true },
                       Leftover { "lockedAndReadOnly", "", Writer::ended, false, true, false, true, true }),
    [] (const ::testing::TestParamInfo<Leftover>& p)
    { return std::string (p.param.name); });
} // namespace
