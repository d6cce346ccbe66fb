// The module list and the known devices, against simulated modules.
#include "DiscoverySupport.h"
#include "link/AppModel.h"
#include "sim/SimRack.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

using namespace discovery;
using vesk::ConnectionState;

namespace
{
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

vesksim::ModuleSettings settingsWithSerial (const std::string& serial, const std::string& drumType = "kick")
{
    vesksim::ModuleSettings settings;
    settings.serial = serial;
    settings.drumType = drumType;
    return settings;
}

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
        moduleEvents = model->getModuleObservable().subscribe ([this] (const std::pair<bool, vesk::HardwareModule&>& e)
                                                               { events.push_back ({ e.first, &e.second, model->modules.size() }); });
        serials = model->knownDeviceSubject.get_observable().subscribe ([this] (const juce::String& s)
                                                                        { published.add (s); });
    }

    void TearDown() override
    {
        moduleEvents.unsubscribe();
        serials.unsubscribe();
    }

    juce::File devicesFile() const { return home.getFolder().getChildFile (".config/vesk/devices.dat"); }

    void writeDevicesFile (const juce::String& text)
    {
        ASSERT_TRUE (devicesFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (devicesFile().replaceWithText (text, false, false, nullptr));
    }

    static bool waitForState (vesk::HardwareModule& module, ConnectionState state, int timeoutMs = 20000)
    {
        return vesktest::runUntil ([&]
                                   { return module.connectionState.get() == state; },
                                   timeoutMs);
    }

    /** The "eeprom" requests the module received, in order. */
    static std::vector<std::string> eepromRequests (const vesksim::SimModule& module)
    {
        std::vector<std::string> requests;

        for (const auto& line : module.receivedLines())
            if (line.rfind ("!eeprom ", 0) == 0)
                requests.push_back (line);

        return requests;
    }

    /** Adds a module for the simulated board and waits for its handshake and its four EEPROM reads. */
    vesk::HardwareModule* addAndComplete (vesksim::SimModule& sim)
    {
        auto board = boardFor (sim);
        auto* module = model->addModuleFromDevice (board);

        if (module == nullptr)
            return nullptr;

        EXPECT_TRUE (waitForState (*module, ConnectionState::handshakeComplete));
        EXPECT_TRUE (vesktest::runUntil ([&]
                                         { return eepromRequests (sim).size() >= 4; },
                                         20000));
        return module;
    }

    vesktest::TempHome home;
    vesksim::SimRack rack;
    std::unique_ptr<vesk::AppModel> model = std::make_unique<vesk::AppModel>();
    std::vector<ModuleEvent> events;
    juce::StringArray published;
    events::subscription moduleEvents;
    events::subscription serials;
};

TEST_F (AppModelTest, StartsEmpty)
{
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

    EXPECT_THROW (model->addModuleFromDevice (board), std::runtime_error);
    EXPECT_TRUE (model->modules.empty());
    EXPECT_TRUE (events.empty());
}

TEST_F (AppModelTest, ModuleIsListedAndAnnouncedBeforeItsHandshake)
{
    auto& sim = rack.addModule (settingsWithSerial ("4490640"));
    auto board = boardFor (sim);

    auto* module = model->addModuleFromDevice (board);

    ASSERT_NE (module, nullptr);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_TRUE (events[0].added);
    EXPECT_EQ (events[0].module, module);
    EXPECT_EQ (events[0].listSizeSeen, 1u) << "observers see the module in the list";
    EXPECT_EQ (module->connectionState.get(), ConnectionState::connecting);
    EXPECT_EQ (module->state.getType().toString(), juce::String (sim.getLocation()));
    EXPECT_TRUE (logText().contains ("AppModel::Adding module to list : " + board.model));

    EXPECT_TRUE (waitForState (*module, ConnectionState::handshakeComplete));
}

TEST_F (AppModelTest, CompletedHandshakeRecordsTheBoardAndReadsItsOptions)
{
    model->loadKnownDevices();
    auto& sim = rack.addModule (settingsWithSerial ("4490640", "kick"));

    auto* module = addAndComplete (sim);
    ASSERT_NE (module, nullptr);

    EXPECT_EQ (eepromRequests (sim), (std::vector<std::string> { "!eeprom 2", "!eeprom 0", "!eeprom 3", "!eeprom 4" }));
    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:kick");
    EXPECT_EQ (model->knownDevices.at ("4490640"), "kick");
    EXPECT_EQ (published, juce::StringArray ("4490640"));
    EXPECT_EQ (countInLog ("AppModel::Adding to known devices : 4490640 : kick"), 1);

    // A second handshake of the same board: written and announced again, logged once.
    sim.clearReceived();
    module->disconnect();
    ASSERT_TRUE (module->connect());
    ASSERT_TRUE (waitForState (*module, ConnectionState::handshakeComplete));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return eepromRequests (sim).size() >= 4; },
                                     20000));

    EXPECT_EQ (eepromRequests (sim), (std::vector<std::string> { "!eeprom 2", "!eeprom 0", "!eeprom 3", "!eeprom 4" }));
    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:kick");
    EXPECT_EQ (published, juce::StringArray ("4490640", "4490640"));
    EXPECT_EQ (countInLog ("AppModel::Adding to known devices : "), 1);
}

TEST_F (AppModelTest, FileIsSortedWithCrLfBetweenEntriesAndKeepsTheFirstType)
{
    writeDevicesFile ("b2:snare\na1:kick\n4490641:hihat");
    model->loadKnownDevices();

    auto& newBoard = rack.addModule (settingsWithSerial ("4490640", "clap"));
    auto& changedBoard = rack.addModule (settingsWithSerial ("4490641", "klonk")); // flashed since it was recorded

    ASSERT_NE (addAndComplete (newBoard), nullptr);
    ASSERT_NE (addAndComplete (changedBoard), nullptr);

    EXPECT_EQ (devicesFile().loadFileAsString(), "4490640:clap\r\n4490641:hihat\r\na1:kick\r\nb2:snare");
    EXPECT_EQ (model->knownDevices.at ("4490641"), "hihat");
    EXPECT_EQ (countInLog ("AppModel::Adding to known devices : "), 1);
    EXPECT_EQ (published, juce::StringArray ("4490640", "4490641"));
}

TEST_F (AppModelTest, BoardWithoutSerialWritesNothingButStillReadsItsOptions)
{
    model->loadKnownDevices();
    auto& sim = rack.addModule (settingsWithSerial (""));

    ASSERT_NE (addAndComplete (sim), nullptr);

    EXPECT_EQ (eepromRequests (sim), (std::vector<std::string> { "!eeprom 2", "!eeprom 0", "!eeprom 3", "!eeprom 4" }));
    EXPECT_FALSE (devicesFile().exists());
    EXPECT_TRUE (published.isEmpty());
    EXPECT_TRUE (model->knownDevices.empty());
}

TEST_F (AppModelTest, HandshakeTimeOutLooksTheSerialUp)
{
    writeDevicesFile ("4490640:snare");
    model->loadKnownDevices();

    const std::vector<std::tuple<std::string, bool, juce::String>> cases { { "4490640", true, "snare" }, { "4490699", false, "" } };

    for (const auto& [serial, known, type] : cases)
    {
        auto& sim = rack.addModule (settingsWithSerial (serial));
        sim.setSilent (true);
        auto board = boardFor (sim);

        auto* module = model->addModuleFromDevice (board);
        ASSERT_NE (module, nullptr);
        ASSERT_TRUE (waitForState (*module, ConnectionState::handshakeTimedOut));

        EXPECT_EQ (module->known, known) << serial;
        EXPECT_EQ (module->knownType, type) << serial;
        EXPECT_TRUE (logText().contains ("AppModel::Check for previously known module with serial " + juce::String (serial)));
    }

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
        settings.inBootloader = true;
        auto board = boardFor (rack.addModule (settings));
        ASSERT_EQ (board.interfaces.at (0).first, "HalfKay");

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
    gone.location = "USB-1-2";
    model->removeDevice (gone);

    ASSERT_EQ (events.size(), 4u);
    EXPECT_FALSE (events[3].added);
    EXPECT_EQ (events[3].module, added[1]);
    EXPECT_EQ (events[3].listSizeSeen, 2u) << "observers see the list without the module";
    ASSERT_EQ (model->modules.size(), 2u);
    EXPECT_EQ (model->modules[0].get(), added[0]);
    EXPECT_EQ (model->modules[1].get(), added[2]);

    vesk::BoardDevice unknown;
    unknown.location = "usb-9-9";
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
    auto sub = model->vcvRequestResultSubject.get_observable().subscribe ([&] (bool ok)
                                                                          {
                                                                             EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                                                             results.push_back (ok); });

    std::thread ([this]
                 { model->setVcvRequestSuccess (true); })
        .join();
    drainMessages();
    EXPECT_EQ (results, std::vector<bool> { true });

    std::thread ([this]
                 { model->setVcvRequestSuccess (false); })
        .join();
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

    EXPECT_EQ (model.devicesFile, file);
    EXPECT_EQ (model.knownDevices, GetParam().expected);
    EXPECT_EQ (countInLog ("AppModel::Reading devices file"), 1);
    EXPECT_EQ (countInLog ("AppModel:: adding known device: "), GetParam().logged);

    // Saved back: one line per serial, in serial order, CR LF between them.
    juce::StringArray lines;

    for (const auto& [serial, type] : GetParam().expected)
        lines.add (serial + ":" + type);

    model.saveKnownDevices();
    EXPECT_EQ (file.loadFileAsString(), lines.joinIntoString ("\r\n"));
}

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
    EXPECT_EQ (countInLog ("AppModel::Reading devices file"), 0);
    EXPECT_FALSE (model.devicesFolder.exists()) << "reading creates nothing";
}

TEST (DevicesFile, SaveCreatesTheFolderAndWritesOneLinePerSerial)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    ASSERT_FALSE (model.devicesFolder.exists());

    model.knownDevices = { { "b", "snare" }, { "B", "kick" }, { "a", "clap" } };
    model.saveKnownDevices();

    EXPECT_EQ (model.devicesFile.loadFileAsString(), "B:kick\r\na:clap\r\nb:snare");
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 0);
    EXPECT_EQ (model.devicesFolder.findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file left";

    model.knownDevices.clear();
    model.saveKnownDevices();
    EXPECT_TRUE (model.devicesFile.existsAsFile());
    EXPECT_EQ (model.devicesFile.getSize(), 0);
}

TEST (DevicesFile, FileThatCannotBeWrittenIsLoggedAndTheTableKept)
{
    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    // A folder (not empty, so nothing can replace it) where the file belongs.
    ASSERT_TRUE (model.devicesFile.getChildFile ("keep").create());

    model.knownDevices = { { "1", "kick" } };
    model.saveKnownDevices();

    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 1);
    EXPECT_EQ (model.knownDevices.size(), 1u);

    vesk::AppModel unlocated; // never told where its file is
    unlocated.saveKnownDevices();
    EXPECT_EQ (countInLog ("AppModel::Devices file not updated"), 2);
}
} // namespace
