#include "ControllerFixture.h"
#include "ScriptedBoardTool.h"

#include "link/ProtocolWords.h"

#include <gmock/gmock.h>

namespace
{
using ::testing::ElementsAre;
using vesk::ConnectionState;
using vesk::ViewId;

class DeviceListReaction : public vesktest::ControllerFixture
{
protected:
    vesk::BoardDevice serialBoard (const juce::String& location, const juce::String& path) const
    {
        vesk::BoardDevice board;
        board.tag = "9990001-Teensy";
        board.serial = "9990001";
        board.model = "Teensy 3.2";
        board.location = location;
        board.interfaces.emplace_back ("Serial", path);
        return board;
    }

    void report (std::vector<vesk::BoardDevice> added, std::vector<vesk::BoardDevice> removed = {})
    {
        actions->devicesChanged (added, removed);
    }
};

TEST_F (DeviceListReaction, BoardsBecomeModulesAndTheViewFollows)
{
    plugIn ("usb-1-1", "kick", 6);
    plugIn ("usb-1-2", "snare", 7);
    startMonitor();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return actions->appModel.modules.size() == 2 && views.size() == 3; },
                                     longWaitMs));
    EXPECT_EQ (countInLog ("Actions::Devices changed. Added 2. Removed 0"), 1);

    // Both were reported in one call while view 4 was shown: 0 is posted twice.
    EXPECT_THAT (views, ElementsAre (ViewId::noModules, ViewId::moduleList, ViewId::moduleList));
    EXPECT_EQ (actions->currentView, ViewId::moduleList);

    // The handshake has not run when the module is made, so every new module is offered 7.
    for (auto& m : actions->appModel.modules)
        EXPECT_EQ (m->latestFirmwareVersion, 7);

    ASSERT_NE (waitForReadyModule ("usb-1-1"), nullptr);
    ASSERT_NE (waitForReadyModule ("usb-1-2"), nullptr);
    EXPECT_EQ (moduleAt ("usb-1-2")->model.firmware, 7);

    rack.removeModule (rack.getModules()[0]->getTag());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return actions->appModel.modules.size() == 1; },
                                     longWaitMs));
    // Its port hung up, which usually takes the module out before the next board list.
    EXPECT_TRUE (waitForLog ("AppModel::Removing device usb-1-1"));
    vesktest::runFor (100);
    EXPECT_EQ (views.size(), 3u);
    EXPECT_EQ (moduleAt ("usb-1-1"), nullptr);

    rack.removeModule (rack.getModules()[0]->getTag());
    // A listing taken while the port hangs up may still name the board and add it
    // once more before it goes for good: wait for the end state, not a count of views.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return actions->appModel.modules.empty() && views.size() >= 4 && views.back() == ViewId::noModules; },
                                     longWaitMs));
    vesktest::runFor (600);
    EXPECT_TRUE (actions->appModel.modules.empty());
    EXPECT_EQ (views.back(), ViewId::noModules);
    EXPECT_EQ (actions->currentView, ViewId::noModules);
}

TEST_F (DeviceListReaction, OverlaysKeepTheirViewUntilTheLastModuleLeaves)
{
    plugIn ("usb-1-1", "kick", 7);
    startMonitor();
    ASSERT_NE (waitForReadyModule ("usb-1-1"), nullptr);
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return actions->currentView == ViewId::moduleList; }));

    actions->setView (ViewId::helpOverlay);
    auto& second = plugIn ("usb-1-2", "clap", 7);
    ASSERT_NE (waitForReadyModule ("usb-1-2"), nullptr);
    vesktest::runFor (100);
    EXPECT_EQ (actions->currentView, ViewId::helpOverlay);

    rack.removeModule (second.getTag());
    rack.removeModule (rack.getModules()[0]->getTag());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return actions->currentView == ViewId::noModules; },
                                     longWaitMs));
    EXPECT_THAT (views, ElementsAre (ViewId::noModules, ViewId::moduleList, ViewId::helpOverlay, ViewId::noModules));
}

TEST_F (DeviceListReaction, SettingAViewPublishesItEveryTime)
{
    actions->setView (ViewId::vcvRequest);
    actions->setView (ViewId::vcvRequest);
    actions->setView (static_cast<ViewId> (7));
    EXPECT_THAT (views, ElementsAre (ViewId::vcvRequest, ViewId::vcvRequest, static_cast<ViewId> (7)));
    EXPECT_EQ (actions->currentView, static_cast<ViewId> (7));
}

TEST_F (DeviceListReaction, SerialBoardAtAPresentLocationIsSkippedInAnyCase)
{
    auto& sim = plugIn ("usb-1-1", "kick", 7);
    startMonitor();
    auto* module = waitForReadyModule ("usb-1-1");
    ASSERT_NE (module, nullptr);
    const auto added = countInLog ("AppModel::Add module from device ");
    const auto reports = countInLog ("Actions::Devices changed. Added 1. Removed 0");

    report ({ serialBoard ("USB-1-1", sim.getPortPath()) });

    EXPECT_EQ (actions->appModel.modules.size(), 1u);
    EXPECT_EQ (countInLog ("AppModel::Add module from device "), added);
    EXPECT_EQ (countInLog ("Actions::Devices changed. Added 1. Removed 0"), reports + 1);
}

TEST_F (DeviceListReaction, SerialWinsOverHalfKayAndBoardsWithNeitherAreIgnored)
{
    auto both = serialBoard ("usb-9-1", "/dev/null");
    both.interfaces.emplace_back ("halfkay", "/dev/hidraw9");

    auto neither = serialBoard ("usb-9-2", "/dev/null");
    neither.interfaces = { { "Seriously", "/dev/null" } };

    report ({ neither, both });

    // Treated as a serial board: offered the newest version; it then connects in loader mode.
    ASSERT_EQ (actions->appModel.modules.size(), 1u);
    EXPECT_EQ (moduleAt ("usb-9-1")->latestFirmwareVersion, 7);
    EXPECT_EQ (moduleAt ("usb-9-1")->connectionState.get(), ConnectionState::loaderMode);
    EXPECT_EQ (countInLog ("Actions:: device is in HalfKay mode"), 0);
    EXPECT_EQ (countInLog ("usb-9-2"), 0);
}

TEST_F (DeviceListReaction, KnownBootloaderBoardsGetAModuleUnknownOnesDoNot)
{
    actions->appModel.knownDevices["5550001"] = "snare";

    vesksim::ModuleSettings known;
    known.serial = "5550001";
    known.location = "usb-2-1";
    known.inBootloader = true;
    rack.addModule (known);

    vesksim::ModuleSettings stranger = known;
    stranger.serial = "5550002";
    stranger.location = "usb-2-2";
    rack.addModule (stranger);

    startMonitor();
    ASSERT_TRUE (waitForLog ("Actions:: device is in HalfKay mode 5550002"));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return actions->currentView == ViewId::moduleList; }));

    EXPECT_EQ (countInLog ("Actions:: device is in HalfKay mode 5550001"), 1);
    EXPECT_EQ (countInLog ("Actions:: board is recognised."), 1);
    ASSERT_EQ (actions->appModel.modules.size(), 1u);

    auto* module = moduleAt ("usb-2-1");
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (module->connectionState.get(), ConnectionState::loaderMode);
    EXPECT_TRUE (module->known);
    EXPECT_EQ (module->knownType, "snare");
    EXPECT_EQ (module->latestFirmwareVersion, 0);
}

TEST_F (DeviceListReaction, KnownBootloaderBoardTakesTheLocationOverFromItsSerialModule)
{
    auto& sim = plugIn ("usb-1-1", "kick", 7, "5550003");
    startMonitor();
    auto* serialModule = waitForReadyModule ("usb-1-1");
    ASSERT_NE (serialModule, nullptr);
    ASSERT_TRUE (waitForOwnType ("5550003"));

    // The board's button puts it into its bootloader at the same location: one
    // module of that location, now the bootloader's.
    sim.pressButton();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     {
                                         auto* m = moduleAt ("usb-1-1");
                                         return m != nullptr && m->connectionState.get() == ConnectionState::loaderMode; },
                                     longWaitMs));
    EXPECT_EQ (modulesAt ("usb-1-1"), 1);
    EXPECT_EQ (actions->appModel.modules.size(), 1u);
    EXPECT_EQ (moduleAt ("usb-1-1")->knownType, "kick");
    EXPECT_EQ (countInLog ("AppModel::Removing device usb-1-1"), 1);
}

TEST_F (DeviceListReaction, WithoutVersionsNewModulesAreOfferedNothing)
{
    actions->firmwareLibrary.versions.clear();
    plugIn ("usb-1-1", "kick", 3);
    startMonitor();
    auto* module = waitForReadyModule ("usb-1-1");
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (module->latestFirmwareVersion, 0);
}

TEST_F (DeviceListReaction, VanishedBoardsAreRemovedAfterTheAdditionsOfTheSameCall)
{
    auto& sim = plugIn ("usb-1-1", "kick", 7);
    startMonitor();
    ASSERT_NE (waitForReadyModule ("usb-1-1"), nullptr);
    actions->tyCmd.stopDeviceMonitor();

    auto gone = moduleAt ("usb-1-1")->device;
    auto replacement = serialBoard ("usb-1-9", "/dev/null");
    replacement.interfaces.emplace_back ("HalfKay", "/dev/hidraw9");

    std::vector<bool> events;
    actions->appModel.getModuleObservable().subscribe ([&] (const std::pair<bool, vesk::HardwareModule&>& e)
                                                       { events.push_back (e.first); });
    report ({ replacement }, { gone });

    EXPECT_THAT (events, ElementsAre (true, false));
    ASSERT_EQ (actions->appModel.modules.size(), 1u);
    EXPECT_EQ (actions->appModel.modules.front()->device.location, "usb-1-9");
    EXPECT_TRUE (sim.waitForPortClosed());
}
} // namespace

TEST_F (DeviceListReaction, BoardPluggedBackWithinOnePollIsConnectedAfresh)
{
    auto& sim = plugIn ("usb-1-1", "kick", 7);
    startMonitor();
    ASSERT_NE (waitForReadyModule ("usb-1-1"), nullptr);
    ASSERT_TRUE (waitForLog ("AppModel::Add module from device usb-1-1"));

    // Gone and back between two polls: every listing shows the board.
    sim.replug();

    ASSERT_TRUE (waitForLog ("AppModel::Add module from device usb-1-1", 2));
    ASSERT_TRUE (waitForLog ("HardwareModule::Handshake Complete for kick", 2));
    auto* module = waitForReadyModule ("usb-1-1");
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (modulesAt ("usb-1-1"), 1);

    // The link works: a command reaches the board.
    sim.clearReceived();
    module->connection.sendCommand (vesk::commands::trigger, {});
    EXPECT_TRUE (sim.waitForLine ("!trigger"));
    EXPECT_EQ (countInLog ("AppModel::Removing device usb-1-1"), 1);
}

TEST_F (DeviceListReaction, RackOfBoardsPluggedBackOverAndOverEndsWithEveryLinkWorking)
{
    std::vector<vesksim::SimModule*> sims;

    for (int i = 1; i <= 4; ++i)
        sims.push_back (&plugIn ("usb-1-" + std::to_string (i), "snare", 7));

    startMonitor();

    for (int i = 1; i <= 4; ++i)
        ASSERT_NE (waitForReadyModule ("usb-1-" + std::to_string (i)), nullptr);

    // Quicker than the poll, so that some come back while others are still being connected.
    for (int round = 0; round < 5; ++round)
    {
        for (auto* s : sims)
            s->replug();

        vesktest::runFor (60);
    }

    for (int i = 1; i <= 4; ++i)
    {
        const auto location = "usb-1-" + std::to_string (i);
        auto* sim = sims[(size_t) i - 1];

        ASSERT_TRUE (vesktest::runUntil ([&]
                                         {
                                             auto* m = moduleAt (location);
                                             return m != nullptr && m->connectionState.get() == ConnectionState::handshakeComplete
                                                    && m->connection.port != nullptr && m->connection.port->portDescriptor.load() != -1; },
                                         longWaitMs))
            << location;

        sim->clearReceived();
        moduleAt (location)->connection.sendCommand (vesk::commands::trigger, {});
        EXPECT_TRUE (sim->waitForLine ("!trigger")) << location;
        EXPECT_EQ (modulesAt (location), 1);
    }
}

TEST_F (DeviceListReaction, BoardWhosePortWouldNotOpenIsTriedAgainWhenListedWithAnotherPort)
{
    plugIn ("usb-1-1", "kick", 7, "4490640");

    // A listing taken just before the board came back still names its old port.
    const std::string staleListing = "[\n  {\"action\": \"add\", \"tag\": \"4490640-Teensy\", \"serial\": \"4490640\", "
                                     "\"description\": \"USB Serial\", \"model\": \"Teensy 3.1\", \"location\": \"usb-1-1\", "
                                     "\"capabilities\": [\"unique\", \"run\", \"reboot\", \"serial\"], "
                                     "\"interfaces\": [[\"Serial\", \"/dev/vesk-port-gone\"]]}\n]\n";
    rack.setRawListing (staleListing);
    startMonitor();
    ASSERT_TRUE (waitForLog ("HardwareModule:: serial connect failed for usb-1-1"));

    // Tried again at once; a port that stays unopenable is then tried only now and then.
    vesktest::runFor (1500);
    EXPECT_EQ (countInLog ("HardwareModule:: serial connect failed for usb-1-1"), 2);
    EXPECT_TRUE (actions->appModel.modules.empty());

    // Listed with its real port, the board gets its module.
    rack.setRawListing (std::nullopt);
    ASSERT_NE (waitForReadyModule ("usb-1-1"), nullptr);
    EXPECT_LE (countInLog ("HardwareModule:: serial connect failed for usb-1-1"), 3);
}

namespace
{
/** The tool's listing of the board at usb-1-1 with the given serial port. */
std::string listingWithPort (const std::string& port)
{
    return "[\n  {\"action\": \"add\", \"tag\": \"4490640-Teensy\", \"serial\": \"4490640\", "
           "\"description\": \"USB Serial\", \"model\": \"Teensy 3.1\", \"location\": \"usb-1-1\", "
           "\"capabilities\": [\"unique\", \"run\", \"reboot\", \"serial\"], "
           "\"interfaces\": [[\"Serial\", \""
           + port + "\"]]}\n]\n";
}
} // namespace

TEST_F (DeviceListReaction, BoardWhosePortKeepsFailingIsLoggedOnceUntilSomethingChanges)
{
    plugIn ("usb-1-1", "kick", 7, "4490640");
    actions->unopenablePortRetryMs = 100;

    // Counts the listings that report the board as new: every attempt to open its port.
    int attempts = 0;
    auto deliver = actions->tyCmd.runner->callback;
    actions->tyCmd.runner->callback = [&attempts, deliver] (std::vector<vesk::BoardDevice>& added, std::vector<vesk::BoardDevice>& removed)
    {
        for (const auto& b : added)
            if (b.location == "usb-1-1")
                ++attempts;

        deliver (added, removed);
    };

    const auto waitForAttempts = [&] (int n)
    {
        return vesktest::runUntil ([&]
                                   { return attempts >= n; },
                                   longWaitMs);
    };

    // What the log gained since an earlier copy of it, but for polls that failed
    // on a loaded machine (a tool that ended late).
    const auto logSince = [this] (const juce::String& before)
    {
        juce::StringArray lines;
        lines.addLines (logText().substring (before.length()));
        lines.removeString ("TyCmd::List devices failed.");
        lines.removeEmptyStrings();
        return lines.joinIntoString ("\n");
    };

    const auto failedAt = [this] (const juce::String& port)
    { return countInLog ("SerialConnection::connect to " + port + "\r\n"); };

    rack.setRawListing (listingWithPort ("/dev/vesk-port-gone"));
    startMonitor();

    // The first failure and its first repeat are logged, then the repeats go quiet.
    ASSERT_TRUE (waitForAttempts (3));
    const auto quietFrom = logText();
    ASSERT_TRUE (waitForAttempts (7));
    EXPECT_EQ (logSince (quietFrom), "") << "four more attempts";
    EXPECT_EQ (failedAt ("/dev/vesk-port-gone"), 2);
    EXPECT_EQ (countInLog ("HardwareModule:: serial connect failed for usb-1-1"), 2);
    EXPECT_TRUE (actions->appModel.modules.empty());

    // Another port: logged again, then quiet again.
    rack.setRawListing (listingWithPort ("/dev/vesk-port-gone-too"));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return failedAt ("/dev/vesk-port-gone-too") == 2; },
                                     longWaitMs));
    const auto secondQuietFrom = attempts + 1;
    ASSERT_TRUE (waitForAttempts (secondQuietFrom));
    const auto quietAgainFrom = logText();
    ASSERT_TRUE (waitForAttempts (secondQuietFrom + 4));
    EXPECT_EQ (logSince (quietAgainFrom), "");
    EXPECT_EQ (failedAt ("/dev/vesk-port-gone-too"), 2);

    // The board goes and comes back with the same port: logged again.
    rack.setRawListing (std::string ("[\n]\n"));
    ASSERT_TRUE (waitForLog ("TyCmd::Device gone "));
    rack.setRawListing (listingWithPort ("/dev/vesk-port-gone-too"));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return failedAt ("/dev/vesk-port-gone-too") == 4; },
                                     longWaitMs));
    ASSERT_TRUE (waitForAttempts (attempts + 4));
    EXPECT_EQ (failedAt ("/dev/vesk-port-gone-too"), 4);

    // Listed with its real port, the board gets its module, and says so.
    rack.setRawListing (std::nullopt);
    ASSERT_NE (waitForReadyModule ("usb-1-1"), nullptr);
    EXPECT_EQ (countInLog ("SerialConnection:: serial port created."), 1);
    EXPECT_EQ (countInLog ("AppModel::Adding module to list : "), 1);
}

TEST_F (DeviceListReaction, ARetryStillPendingEndsWithTheController)
{
    // Pooled beforehand, so that the module's state tree takes the pool's copy of the
    // name and every copy of this one is the controller's or the test's own.
    const juce::Identifier pooled ("usb-7-1");
    const juce::String location ("usb-7-1");
    const auto board = serialBoard (location, "/dev/vesk-port-gone");
    const auto copiesBefore = location.getReferenceCount();

    report ({ board }); // would not open: tried again at the next listing
    report ({ board }); // the same port again: tried again after a while
    ASSERT_TRUE (actions->appModel.modules.empty());

    shutDown();
    EXPECT_EQ (location.getReferenceCount(), copiesBefore) << "the pending retry outlived the controller";
}

TEST_F (DeviceListReaction, ModuleOnAPortSinceGivenToAnotherBoardIsConnectedAfreshToItsOwn)
{
    auto& kick = plugIn ("usb-1-1", "kick", 7, "4490640");
    auto& snare = plugIn ("usb-1-2", "snare", 7, "4490641");

    // A listing taken before the kick board was plugged back names the port it had
    // then, a number that the snare board has been given since.
    rack.setRawListing (listingOf ("4490640", "usb-1-1", snare.getPortPath()));
    startMonitor();
    ASSERT_NE (waitForReadyModule ("usb-1-1"), nullptr);

    rack.setRawListing (std::nullopt);

    for (auto* sim : { &kick, &snare })
    {
        const auto location = sim->getLocation();
        const juce::String port (sim->getPortPath());

        ASSERT_TRUE (vesktest::runUntil ([&]
                                         {
                                             auto* m = moduleAt (location);
                                             return m != nullptr && serialPortOf (*m) == port
                                                    && m->connectionState.get() == ConnectionState::handshakeComplete; },
                                         longWaitMs))
            << location;
    }

    // Each link reaches its own board, and only that one.
    for (auto* sim : { &kick, &snare })
    {
        moduleAt (sim->getLocation())->connection.sendCommand (vesk::commands::trigger, {});
        EXPECT_TRUE (sim->waitForLine ("!trigger")) << sim->getLocation();
        EXPECT_EQ (modulesAt (sim->getLocation()), 1);
    }

    EXPECT_EQ (kick.getTriggerCount(), 1);
    EXPECT_EQ (snare.getTriggerCount(), 1);
    EXPECT_EQ (moduleAt ("usb-1-1")->model.type, "kick");
}

namespace
{
/** What the known-devices file held for the kick board before it was first listed. */
struct StaleFirstListingCase
{
    const char* name;
    const char* fileBefore; // empty: no file
    juce::String typeAfterwards; // what the file holds for the kick board in the end
};

void PrintTo (const StaleFirstListingCase& c, std::ostream* os) { *os << c.name; }

class StaleFirstListing : public DeviceListReaction, public ::testing::WithParamInterface<StaleFirstListingCase>
{
};
} // namespace

TEST_P (StaleFirstListing, RecordsTheTypeOfTheBoardsOwnModule)
{
    const auto devicesFile = home.getFolder().getChildFile (".config/vesk/devices.dat");

    if (juce::String (GetParam().fileBefore).isNotEmpty())
    {
        ASSERT_TRUE (devicesFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (devicesFile.replaceWithText (GetParam().fileBefore));
    }

    actions->appModel.loadKnownDevices();
    ASSERT_EQ (actions->appModel.devicesFile, devicesFile);

    auto& kick = plugIn ("usb-1-1", "kick", 7, "4490640");
    auto& snare = plugIn ("usb-1-2", "snare", 7, "4490641");

    // The kick board's first listing names a port that the snare board has been given
    // since: the handshake over it answers for the snare. Only once, as a listing taken
    // just before a board was plugged back is: the next one waits for that handshake.
    vesktest::ScriptedBoardTool tool (home.getFolder().getChildFile ("listing-tool"), actions->tyCmd.tycmdPath);
    ASSERT_TRUE (tool.isReady());
    ASSERT_TRUE (tool.answerNextListingWith (listingOf ("4490640", "usb-1-1", snare.getPortPath())));
    ASSERT_TRUE (tool.holdListings());
    actions->tyCmd.runner->tycmdPath = tool.getPath();

    startMonitor();
    auto* wrong = waitForReadyModule ("usb-1-1");
    ASSERT_NE (wrong, nullptr);
    ASSERT_EQ (wrong->model.type, "snare");

    tool.release();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     {
                                         auto* m = moduleAt ("usb-1-1");
                                         return m != nullptr && serialPortOf (*m) == juce::String (kick.getPortPath())
                                                && m->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    ASSERT_NE (waitForReadyModule ("usb-1-2"), nullptr);
    EXPECT_EQ (moduleAt ("usb-1-1")->model.type, "kick");

    // Both listed at their ports for a while since.
    const auto listed = tool.listingsStarted();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return tool.listingsStarted() > listed + 2; },
                                     longWaitMs));
    ASSERT_TRUE (waitForSaves());

    // What a bootloader card of the kick board would offer to restore, as the file keeps it.
    std::vector<std::string> lines;

    for (const auto& line : juce::StringArray::fromLines (devicesFile.loadFileAsString().trim()))
        lines.push_back (line.toStdString());

    EXPECT_THAT (lines, ::testing::UnorderedElementsAre ("4490640:" + GetParam().typeAfterwards.toStdString(), "4490641:snare"));
    EXPECT_EQ (actions->appModel.knownDevices["4490640"], GetParam().typeAfterwards);
}

INSTANTIATE_TEST_SUITE_P (KnownDevices,
                          StaleFirstListing,
                          ::testing::Values (StaleFirstListingCase { "neverSeenBefore", "", "kick" },
                                             StaleFirstListingCase { "recordedBefore", "4490640:tom", "tom" }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

namespace
{
/** The tool's listing of the board 4490640 at usb-1-1 in its bootloader. */
std::string bootloaderListing()
{
    return "[\n  {\"action\": \"add\", \"tag\": \"4490640-Teensy\", \"serial\": \"4490640\", "
           "\"description\": \"HalfKay\", \"model\": \"Teensy 3.1\", \"location\": \"usb-1-1\", "
           "\"capabilities\": [\"upload\", \"reset\"], "
           "\"interfaces\": [[\"HalfKay\", \"/dev/hidraw7\"]]}\n]\n";
}
} // namespace

TEST_F (DeviceListReaction, BoardInItsBootloaderWhileAPortRetryIsPendingHasOneModule)
{
    actions->appModel.knownDevices["4490640"] = "kick";
    actions->unopenablePortRetryMs = 1000;

    // A known board whose serial port keeps failing: a retry is pending.
    rack.setRawListing (listingWithPort ("/dev/vesk-port-gone"));
    startMonitor();
    ASSERT_TRUE (waitForLog ("Actions::Port /dev/vesk-port-gone of usb-1-1 still would not open"));

    // Within that wait the board is listed in its bootloader.
    rack.setRawListing (bootloaderListing());
    ASSERT_TRUE (waitForLog ("Actions:: board is recognised."));
    ASSERT_EQ (modulesAt ("usb-1-1"), 1);

    // Time for the retry to come due and for listings after it.
    vesktest::runFor (actions->unopenablePortRetryMs + 1500);
    EXPECT_EQ (modulesAt ("usb-1-1"), 1);
    EXPECT_EQ (countInLog ("AppModel::Adding module to list : "), 1);

    // The board leaves: the window asks for modules again.
    rack.setRawListing (std::string ("[\n]\n"));
    ASSERT_TRUE (waitForLog ("TyCmd::Device gone "));
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return actions->appModel.modules.empty() && actions->currentView == ViewId::noModules; },
                                     longWaitMs))
        << actions->appModel.modules.size() << " modules left";

    // And on its return it has one module again.
    rack.setRawListing (bootloaderListing());
    ASSERT_TRUE (waitForLog ("Actions:: board is recognised.", 2));
    vesktest::runFor (1000);
    EXPECT_EQ (modulesAt ("usb-1-1"), 1);
}
