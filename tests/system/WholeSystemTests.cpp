/*
 * Drives the whole controller without a window, over a simulated rack in a temporary home, through
 * one long scenario: discovery and handshakes, the known devices file, EEPROM reading, a firmware
 * upgrade, a bank load during which another board is unplugged, a reset of a board left in its
 * bootloader, the VCV request, and shutdown. The fixture builds the controller in
 * startLikeTheMainComponent, records what its subjects emit into vectors, and tears it down in
 * shutDown, which the destructor calls again. Each stage waits with runUntil on those records or
 * on module state. The shared log is then checked for the order of steps, and the process for any
 * worker thread left running.
 */
#include "SystemSupport.h"

#include "jobs/Actions.h"
#include "link/HardwareModule.h"
#include "request/LocalHttpServer.h"
#include "sim/SimRack.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using systemtest::countInLog;
using systemtest::firstOutOfOrder;
using systemtest::logText;
using ::testing::Contains;

constexpr int longWaitMs = 30000;

// Builds simulator settings for one board; callers set eeprom or inBootloader on the result
// afterwards.
vesksim::ModuleSettings moduleSettings (const std::string& location, const std::string& serial, const std::string& drumType, int firmware, int presetVersion)
{
    vesksim::ModuleSettings s;
    s.location = location;
    s.serial = serial;
    s.drumType = drumType;
    s.firmware = firmware;
    s.presetVersion = presetVersion;
    return s;
}

// A hihat preset's text is the version line, the type line, then one "k = d.25" line per value
// where d is k modulo 10, so hihatPreset (7, 2) gives "7\nhihat\n0 = 0.25\n1 = 1.25\n" and value
// 12 would read "12 = 2.25".
std::string hihatPreset (int version, int values)
{
    std::string text = std::to_string (version) + "\nhihat\n";

    for (int k = 0; k < values; ++k)
        text += std::to_string (k) + " = " + std::to_string (k % 10) + ".25\n";

    return text;
}

/** The whole system without a window: the controller built, subscribed to and
    started as the main component does it, over a simulated rack, in a fresh HOME. */
class WholeSystem : public ::testing::Test
{
protected:
    WholeSystem()
    {
        // Runs in the body, after home, rack and server are built and before any controller
        // exists, since the controller is only created in startLikeTheMainComponent.
        rack.setEnvironment();
    }

    ~WholeSystem() override
    {
        // The server, rack and home members are destroyed after this body, so they outlive the
        // controller.
        shutDown();

        if (HasFailure())
            std::cout << "---- application log ----\n"
                      << logText() << "\n-------------------------" << std::endl;
    }

    /** The main component's construction, without its views. */
    void startLikeTheMainComponent()
    {
        actions = std::make_unique<vesk::Actions>();
        // Replaces the bank folder dialog: whatever folder is offered, the value of bankFolder at
        // the time of the call is returned, so the test sets it before loadBank.
        actions->chooseBankFolder = [this] (const juce::File&)
        { return bankFolder; };
        actions->vcvRequestSettings.serverAddress = server.getAddress();
        actions->vcvRequestSettings.accessKey = "abcdefghijklmnopqrstuvw";

        // These subscriptions are made before startup so that its first view change, noModules, is
        // recorded.
        actions->viewSubject.get_observable().subscribe ([this] (vesk::ViewId v)
                                                         { views.push_back (v); });
        actions->firmwareOutcomeSubject.get_observable().subscribe ([this] (const vesk::FirmwareUploadOutcome& o)
                                                                    { firmwareOutcomes.push_back (o); });
        actions->bankOutcomeSubject.get_observable().subscribe ([this] (const vesk::BankOutcome& o)
                                                                { bankOutcomes.push_back (o); });
        actions->appModel.vcvRequestResultSubject.get_observable().subscribe ([this] (bool accepted)
                                                                              { vcvResults.push_back (accepted); });
        actions->startup();
        // Subscribed only after startup returns, so only announcements made after that point reach
        // knownSerials.
        actions->appModel.knownDeviceSubject.get_observable().subscribe ([this] (const juce::String& serial)
                                                                         { knownSerials.add (serial); });
    }

    /** The main component's destruction: monitor stopped, then the controller. */
    void shutDown()
    {
        // Returns at once when no controller exists, so the test's explicit call and the
        // destructor's call can both run.
        if (actions == nullptr)
            return;

        actions->tyCmd.stopDeviceMonitor();
        actions.reset();
    }

    // Linear search by location over the model's modules, null when none matches; the pointer is
    // only good while the module stays in that list.
    vesk::HardwareModule* moduleAt (const juce::String& location) const
    {
        for (const auto& m : actions->appModel.modules)
            if (m->device.location == location)
                return m.get();

        return nullptr;
    }

    vesk::HardwareModule* waitForReady (const juce::String& location, const juce::String& drumType = {})
    {
        // Waits for a completed handshake and, when drumType is given, for that model type; the
        // wait's own result is ignored.
        vesktest::runUntil ([&]
                            {
                                auto* m = moduleAt (location);
                                return m != nullptr && m->connectionState.get() == vesk::ConnectionState::handshakeComplete
                                       && (drumType.isEmpty() || m->model.type == drumType); },
                            longWaitMs);

        // The state is read again after the wait, so null means no completed handshake at that
        // location within the time allowed.
        auto* m = moduleAt (location);
        return m != nullptr && m->connectionState.get() == vesk::ConnectionState::handshakeComplete ? m : nullptr;
    }

    bool firmwareSucceededFor (const juce::String& location) const
    {
        // Any earlier success for the location counts, so each caller passes the board it has just
        // acted on.
        for (const auto& o : firmwareOutcomes)
            if (o.location == location && o.result == vesk::FirmwareUploadResult::success)
                return true;

        return false;
    }

    vesktest::TempHome home;
    vesksim::SimRack rack;
    // Every request is answered 200 with body "ok", which the VCV step expects to be reported as
    // accepted.
    vesktest::LocalHttpServer server { { 200, "ok" } };
    juce::File bankFolder;
    std::unique_ptr<vesk::Actions> actions;

    std::vector<vesk::ViewId> views;
    std::vector<vesk::FirmwareUploadOutcome> firmwareOutcomes;
    std::vector<vesk::BankOutcome> bankOutcomes;
    std::vector<bool> vcvResults;
    juce::StringArray knownSerials;
};

TEST_F (WholeSystem, FindsUpgradesLoadsResetsRequestsAndShutsDownCleanly)
{
    // A board seen before, remembered as a snare, now waiting in its bootloader.
    const auto devicesFile = home.getFolder().getChildFile (".config/vesk/devices.dat");
    devicesFile.getParentDirectory().createDirectory();
    // The serial is remembered as a snare although the simulator runs it as a kick in its
    // bootloader; the later reset is expected to restore snare, the remembered type.
    devicesFile.replaceWithText ("5550001:snare");

    // Firmware 6 is below the latest version 7 checked further down, so the kick is the board that
    // gets upgraded; its four EEPROM entries are what moduleProperties must show.
    auto kickSettings = moduleSettings ("usb-1-1", "4490640", "kick", 6, 4);
    kickSettings.eeprom = { { 0, 1 }, { 2, 7 }, { 3, 12 }, { 4, 64 } };
    auto& kickSim = rack.addModule (kickSettings);
    auto& snareSim = rack.addModule (moduleSettings ("usb-1-2", "4490641", "snare", 7, 2));
    auto& hihatSim = rack.addModule (moduleSettings ("usb-1-3", "4490642", "hihat", 7, 7));
    auto loaderSettings = moduleSettings ("usb-2-1", "5550001", "kick", 5, 4);
    loaderSettings.inBootloader = true;
    auto& loaderSim = rack.addModule (loaderSettings);

    bankFolder = home.getFolder().getChildFile ("hihat bank");
    bankFolder.createDirectory();
    // Two hihat presets, one with an upper-case extension, share the folder with a kick preset;
    // the bank step expects two presets stored, each of 54 lines.
    bankFolder.getChildFile ("current.vsk").replaceWithText (hihatPreset (7, 54));
    bankFolder.getChildFile ("older.VSK").replaceWithText (hihatPreset (5, 45));
    bankFolder.getChildFile ("kick.vsk").replaceWithText ("4\nkick\n0=1\n");

    startLikeTheMainComponent();

    //==============================================================================
    // Found, handshakes complete, written to the known devices, EEPROM read.
    auto* kick = waitForReady ("usb-1-1");
    auto* snare = waitForReady ("usb-1-2");
    auto* hihat = waitForReady ("usb-1-3");
    ASSERT_NE (kick, nullptr);
    ASSERT_NE (snare, nullptr);
    ASSERT_NE (hihat, nullptr);
    // The bootloader board never completes a handshake, so only its presence is awaited.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return moduleAt ("usb-2-1") != nullptr; },
                                     longWaitMs));
    auto* loader = moduleAt ("usb-2-1");
    // known and knownType come from the devices file written before startup.
    EXPECT_EQ (loader->connectionState.get(), vesk::ConnectionState::loaderMode);
    EXPECT_TRUE (loader->known);
    EXPECT_EQ (loader->knownType, "snare");

    EXPECT_EQ (kick->model.type, "kick");
    EXPECT_EQ (kick->model.firmware, 6);
    EXPECT_EQ (hihat->model.version, 7);
    EXPECT_EQ (kick->latestFirmwareVersion, 7);
    EXPECT_EQ (views.front(), vesk::ViewId::noModules);
    EXPECT_THAT (views, Contains (vesk::ViewId::moduleList));
    EXPECT_EQ (actions->currentView, vesk::ViewId::moduleList);

    // Discovered boards come in ascending serial order with the remembered 5550001 entry kept,
    // lines separated by CR LF and none after the last.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return devicesFile.loadFileAsString() == "4490640:kick\r\n4490641:snare\r\n4490642:hihat\r\n5550001:snare"; },
                                     longWaitMs))
        << devicesFile.loadFileAsString();
    EXPECT_TRUE (knownSerials.contains ("4490640") && knownSerials.contains ("4490641") && knownSerials.contains ("4490642"));

    // Four properties means every EEPROM entry set in kickSettings has been read.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->moduleProperties.getNumProperties() == 4; },
                                     longWaitMs));
    EXPECT_EQ ((int) kick->moduleProperties["0"], 1);
    EXPECT_EQ ((int) kick->moduleProperties["2"], 7);
    EXPECT_EQ ((int) kick->moduleProperties["3"], 12);
    EXPECT_EQ ((int) kick->moduleProperties["4"], 64);

    //==============================================================================
    // The kick is upgraded to generation 7 and comes back.
    actions->upgradeFirmware (*kick);
    // Success alone is not enough: the board comes back after flashing, so the test also waits for
    // its handshake to complete again before reading its firmware.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return firmwareSucceededFor ("usb-1-1") && kick->connectionState.get() == vesk::ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (kick->model.firmware, 7);
    EXPECT_EQ (kickSim.getFlashCount(), 1);

    //==============================================================================
    // The hihat receives a bank; the snare is unplugged meanwhile.
    actions->loadBank (*hihat);
    // Unplugged right after the bank load starts, so its removal is ordered against the bank log
    // lines further down.
    snareSim.unplug();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! bankOutcomes.empty(); },
                                     longWaitMs));
    EXPECT_TRUE (bankOutcomes[0].completed);
    EXPECT_EQ (bankOutcomes[0].presetsStored, 2);
    EXPECT_EQ (bankOutcomes[0].location, "usb-1-3");
    // Every saved slot must hold 54 lines, the count written by hihatPreset (7, 54).
    ASSERT_TRUE (hihatSim.waitForPresetCount (2));

    for (const auto& [slot, lines] : hihatSim.getSavedPresets())
        EXPECT_EQ (lines.size(), 54u) << "slot " << slot;

    EXPECT_FALSE (hihat->sendingBankPresets.get());

    // Once the monitor runs again, the unplugged snare is removed.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return moduleAt ("usb-1-2") == nullptr; },
                                     longWaitMs));
    snare = nullptr;
    // Kick, hihat and the bootloader board remain.
    EXPECT_EQ (actions->appModel.modules.size(), 3u);

    //==============================================================================
    // The bootloader board is reset to the type it had.
    actions->resetFirmware (*loader);
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return firmwareSucceededFor ("usb-2-1"); },
                                     longWaitMs));
    // The reset board returns at the same location, so the wait also requires the model type
    // snare.
    auto* restored = waitForReady ("usb-2-1", "snare");
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->model.firmware, 7);
    EXPECT_EQ (loaderSim.getDrumType(), "snare");

    //==============================================================================
    // The VCV request carries every known device.
    actions->sendVCVDetails ("owner@example.com");
    ASSERT_TRUE (server.waitForRequests (1));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! vcvResults.empty(); },
                                     longWaitMs));
    EXPECT_TRUE (vcvResults[0]);

    const auto request = server.getRequests().at (0);
    // rfind from position 0 only matches at the start, so this checks the request opens with that
    // request line.
    EXPECT_EQ (request.rfind ("POST /collect/quenmar_vcv.php HTTP/1.1\r\n", 0), 0u);
    // The devices field lists each known serial with its type in serial order, the remembered
    // bootloader board included, each entry ended by an encoded newline.
    EXPECT_EQ (vesktest::LocalHttpServer::getBody (request),
               "email=owner%40example.com"
               "&devices=4490640%3Akick%0A4490641%3Asnare%0A4490642%3Ahihat%0A5550001%3Asnare%0A"
               "&key=abcdefghijklmnopqrstuvw");

    //==============================================================================
    const auto bankPath = bankFolder.getFullPathName();
    // firstOutOfOrder searches for each text only after the end of the previous match, so this
    // checks the order of steps: startup, reading the devices file, discovery, handshakes, the
    // upgrade, the bank load inside a stopped monitor, the monitor's restart, then the reset and
    // the removal of usb-2-1.
    EXPECT_EQ (firstOutOfOrder ({ "Actions::startup. Version is 0.0.7",
                                  "AppModel::Reading devices file",
                                  "TyCmd::Start device monitor",
                                  "Actions::Devices changed. Added 4. Removed 0",
                                  "Actions:: device is in HalfKay mode 5550001",
                                  "Actions:: board is recognised.",
                                  "ModuleHandshake:: complete.",
                                  "Actions::Upload firmware to kick from ",
                                  "Actions::Load bank for hihat",
                                  "Actions::Load presets from " + bankPath,
                                  "TyCmd::Stop device monitor",
                                  "BankLoader::load from " + bankPath + " into module hihat",
                                  "BankLoader::Sending ",
                                  "SerialConnection::sendCommand save : 1",
                                  "TyCmd::Start device monitor",
                                  "Actions:: reset firmware to original type : snare",
                                  "AppModel::Removing device usb-2-1" }),
               "");
    // A separate sequence, because the snare's removal is only ordered against the bank load and
    // the reset, not against the lines in between.
    EXPECT_EQ (firstOutOfOrder ({ "Actions::Load bank for hihat",
                                  "AppModel::Removing device usb-1-2",
                                  "Actions:: reset firmware to original type : snare" }),
               "");
    // The unplugged snare is removed once, not on every later scan.
    EXPECT_EQ (countInLog ("AppModel::Removing device usb-1-2"), 1);
    EXPECT_EQ (countInLog ("abcdefghijklmnopqrstuvw"), 0); // the access phrase is never logged

    //==============================================================================
    // Teardown ends every thread of the system.
    shutDown();

    const juce::StringArray ours { "LoadBank", "UploadFirmware", "TyCmdThread", "vcvPostRequest", "SerialInThread", "SerialOutThread" };
    const auto anyLeft = [&ours]
    {
        for (const auto& name : systemtest::threadNames())
            if (ours.contains (name))
                return true;

        return false;
    };

    // Threads may end shortly after shutDown returns, so their absence is polled for up to ten
    // seconds; the failure message lists the names still present.
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return ! anyLeft(); },
                                     10000))
        << systemtest::threadNames().joinIntoString (", ");
}
} // namespace
