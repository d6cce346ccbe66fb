/*
 * These tests run the module strip end to end: a real controller drives the cards over a simulated
 * rack, through connecting, the ready display, options, locate, flashing, bootloader reset, bank
 * sending, and unplug and replug. Each test plugs simulated modules in, starts the device monitor,
 * acts on a card, then polls with runUntil until the card or the simulator reaches the expected
 * state, because the work arrives through the message loop. Helpers find a card by its module's
 * location, wait for a ready or confirmed card, check the exact lines a simulated module received,
 * and read the application log. Parameterised suites repeat one flow over pages, flash paths and
 * bank outcomes.
 */
#include "CardTestSupport.h"

#include "jobs/Actions.h"
#include "jobs/BankLoader.h"
#include "sim/SimRack.h"
#include "support/HeldFileLock.h"
#include "support/RealBoardTool.h"
#include "ui/ModuleSelectView.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <iostream>

namespace
{
// Every poll in these tests gives up after this many milliseconds, and a false result then fails
// the surrounding assertion.
constexpr int longWaitMs = 30000;

/** The strip on a real controller over a simulated rack, set up as start-up does
    (firmware versions 3, 5, 6 and 7, the device-list callback), in a temporary home. */
class CardFlow : public cardtest::CardTest
{
protected:
    void SetUp() override
    {
        // The rack's environment is set before the controller is built, so the controller made
        // afterwards sees the simulated rack.
        CardTest::SetUp();
        rack.setEnvironment();
        actions = std::make_unique<vesk::Actions>();
        // Version 7 is the newest available, so a module already on 7 has its upgrade button
        // disabled, as several tests check.
        actions->firmwareLibrary.versions = { 3, 5, 6, 7 };
        actions->installDeviceListCallback();

        strip = std::make_unique<vesk::ModuleSelectView>();
        // The strip is wide enough for several 200-pixel cards side by side; the unplug test
        // relies on a second card at x 220.
        strip->setBounds (10, 10, 1100, 320);
        strip->setActions (actions.get());
    }

    void TearDown() override
    {
        // As the main component goes: monitor stopped, views, then the controller.
        actions->tyCmd.stopDeviceMonitor();
        strip.reset();
        actions.reset();

        // The log is printed only for failed tests, because it is often the only trace of what the
        // asynchronous flow did.
        if (HasFailure())
            std::cout << "---- application log ----\n"
                      << logText() << "\n-------------------------" << std::endl;

        CardTest::TearDown();
    }

    vesksim::SimModule& plugIn (const std::string& location, const std::string& drumType, int firmware, int presetVersion = 4)
    {
        vesksim::ModuleSettings settings;
        settings.location = location;
        settings.drumType = drumType;
        settings.firmware = firmware;
        settings.presetVersion = presetVersion;
        // The rack owns the module, and the returned reference is what tests use to inspect and
        // steer it.
        return rack.addModule (settings);
    }

    void startMonitor()
    {
        // The view is set to the no-modules page before monitoring starts, as it would be at
        // start-up with nothing plugged in yet.
        actions->setView (vesk::ViewId::noModules);
        actions->tyCmd.startDeviceMonitor();
    }

    vesk::ModuleSummaryPanel* cardAt (const juce::String& location) const
    {
        // A linear search that skips cards without a module and returns null when nothing matches.
        // Callers search again after every wait, because a card can be replaced.
        for (auto* card : strip->cards)
            if (card->getModule() != nullptr && card->getModule()->device.location == location)
                return card;

        return nullptr;
    }

    /** The card of the location once it shows its module's full display. */
    vesk::ModuleSummaryPanel* waitForReadyCard (const juce::String& location, const juce::String& title)
    {
        vesktest::runUntil ([&]
                            {
                                auto* card = cardAt (location);
                                // Ready means the title shows the drum's short name and the
                                // version label is visible. While connecting, only the title is
                                // shown.
                                return card != nullptr && card->titleLabel.getText() == title && card->versionLabel.isVisible(); },
                            longWaitMs);

        // The card is looked up again after the wait, which gives null if the wait timed out.
        return cardAt (location);
    }

    /** The card of the simulated module once it shows its full display and the type
        its handshake recorded is the board's own (a listing has shown the board at its
        port since); null if not in time. */
    vesk::ModuleSummaryPanel* waitForKnownReadyCard (const vesksim::SimModule& sim, const juce::String& title)
    {
        auto* card = waitForReadyCard (sim.getLocation(), title);
        // The log line carries the module's serial, so only this board's confirmation counts; the
        // wait searches the log files in the temporary home.
        const auto confirmed = "AppModel::Known device confirmed at its port : " + juce::String (sim.getSerial()) + " : ";
        const auto known = vesktest::runUntil ([&]
                                               { return cardtest::countInLog (home.getFolder(), confirmed) > 0; },
                                               longWaitMs);
        return known ? card : nullptr;
    }

    static bool received (const vesksim::SimModule& sim, const std::string& line)
    {
        // Lines are compared whole, so "!trigger" with any argument would not match.
        const auto lines = sim.receivedLines();
        return std::find (lines.begin(), lines.end(), line) != lines.end();
    }

    bool runUntilReceived (const vesksim::SimModule& sim, const std::string& line) const
    {
        return vesktest::runUntil ([&]
                                   { return received (sim, line); },
                                   longWaitMs);
    }

    static juce::String shownMessage (const vesk::ModuleSummaryPanel& card)
    {
        // A hidden message label counts as an empty message, so an empty string means nothing is
        // shown to the user.
        return card.messageLabel.isVisible() ? card.messageLabel.getText() : juce::String();
    }

    juce::String logText() const
    {
        juce::String text;

        // Only the log files directly inside the config folder are read, and their contents are
        // joined in listing order.
        for (const auto& f : home.getFolder().getChildFile (".config/Vesk").findChildFiles (juce::File::findFiles, false, "*.log"))
            text << f.loadFileAsString();

        return text;
    }

    vesksim::SimRack rack;
    std::unique_ptr<vesk::Actions> actions;
    std::unique_ptr<vesk::ModuleSelectView> strip;
};

TEST_F (CardFlow, APluggedModuleShowsConnectingThenWhatItReported)
{
    auto& sim = plugIn ("usb-1-1", "kick", 5, 2);
    // The 150 ms reply delay keeps the module in its handshake long enough for the Connecting
    // title to be seen.
    sim.setReplyDelay (std::chrono::milliseconds (150));
    startMonitor();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     {
                                         auto* card = cardAt ("usb-1-1");
                                         return card != nullptr && card->titleLabel.getText() == "Connecting"; },
                                     longWaitMs));
    auto* card = cardAt ("usb-1-1");
    EXPECT_THAT (cardtest::visibleParts (*card), ::testing::ElementsAre ("title"));

    // Pointer equality shows that the same card goes from Connecting to ready and is not replaced.
    // Firmware 5 with preset format 2 shows as "v5.2", and the upgrade is enabled because 7 is
    // newer.
    ASSERT_EQ (waitForReadyCard ("usb-1-1", "BD"), card);
    EXPECT_EQ (card->sdLabel.getText(), "SD");
    EXPECT_EQ (card->versionLabel.getText(), "v5.2");
    EXPECT_TRUE (card->upgradeButton.isEnabled());
    EXPECT_EQ (card->firmwareSelector.drumCombo.getText(), "Kick");

    // Layout can land after the card is ready, so the bounds are polled before they are checked.
    vesktest::runUntil ([&]
                        { return card->getBounds() == juce::Rectangle<int> (0, 0, 200, 260); },
                        longWaitMs);
    EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (0, 0, 200, 260));
}

TEST_F (CardFlow, LocateSendsTheTriggerWithoutArgument)
{
    auto& sim = plugIn ("usb-1-1", "snare", 7);
    startMonitor();
    auto* card = waitForReadyCard ("usb-1-1", "SN");
    ASSERT_NE (card, nullptr);

    card->locateButton.triggerClick();

    // The trigger must be sent bare, and the simulator must count it exactly once.
    ASSERT_TRUE (runUntilReceived (sim, "!trigger"));
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return sim.getTriggerCount() == 1; },
                                     longWaitMs));
}

TEST_F (CardFlow, OptionsReadBackAndTheButtonToggleWritesTheModulesStore)
{
    vesksim::ModuleSettings settings;
    settings.location = "usb-1-1";
    settings.drumType = "hihat";
    settings.firmware = 7;
    // The pairs are address and value. Going by the assertions below, addresses 0, 2, 3 and 4 feed
    // the SD toggle, the button toggle and the two CV boxes.
    settings.eeprom = { { 0, 1 }, { 2, 5 }, { 3, 2 }, { 4, 1 } };
    auto& sim = rack.addModule (settings);
    startMonitor();

    auto* card = waitForReadyCard ("usb-1-1", "HH");
    ASSERT_NE (card, nullptr);

    // The module's values reach the controls; the CV values are written back once.
    ASSERT_TRUE (runUntilReceived (sim, "!eepromW 3:2"));
    ASSERT_TRUE (runUntilReceived (sim, "!eepromW 4:1"));
    EXPECT_TRUE (card->optionsPanel.alwaysLoadFromSdToggle.getToggleState());
    EXPECT_FALSE (card->optionsPanel.buttonTriggersSoundToggle.getToggleState());
    EXPECT_EQ (card->optionsPanel.xCvCombo.getText(), "Tune Bipolar");
    EXPECT_EQ (card->optionsPanel.yCvCombo.getText(), "Decay Unipolar");

    card->optionsButton.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return card->optionsPanel.isVisible(); },
                                     longWaitMs));
    // Toggling the button option moves address 2 from 5 to 7, which must be written to the module
    // and kept in its store.
    card->optionsPanel.buttonTriggersSoundToggle.triggerClick();

    ASSERT_TRUE (runUntilReceived (sim, "!eepromW 2:7"));
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return sim.getEeprom (2) == 7; },
                                     longWaitMs));

    const auto lines = sim.receivedLines();
    // The CV echo happens exactly once, and address 0 is never written back.
    EXPECT_EQ (std::count (lines.begin(), lines.end(), "!eepromW 3:2"), 1);
    EXPECT_EQ (std::count (lines.begin(), lines.end(), "!eepromW 0:1"), 0);
}

TEST_F (CardFlow, ChangedOptionsStayAfterThePageClosesAndNoOldValueIsWrittenBack)
{
    vesksim::ModuleSettings settings;
    settings.location = "usb-1-1";
    settings.drumType = "hihat";
    settings.firmware = 7;
    // Every option starts at zero, so any later write of a zero can only be a stale echo of the
    // first read-back.
    settings.eeprom = { { 0, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 } };
    auto& sim = rack.addModule (settings);
    startMonitor();

    auto* card = waitForReadyCard ("usb-1-1", "HH");
    ASSERT_NE (card, nullptr);

    // The read-back values reach the boxes and are echoed once, as always.
    ASSERT_TRUE (runUntilReceived (sim, "!eepromW 3:0"));
    ASSERT_TRUE (runUntilReceived (sim, "!eepromW 4:0"));
    cardtest::settle();
    // Settling and then clearing means that every line checked below comes from the user's own
    // changes.
    sim.clearReceived();

    auto& page = card->optionsPanel;
    card->optionsButton.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return page.isVisible(); },
                                     longWaitMs));

    // What a user's clicks and choices do.
    page.alwaysLoadFromSdToggle.triggerClick();
    page.buttonTriggersSoundToggle.triggerClick();
    // Synchronous notification runs the change handlers at once, as a user's choice would. Index 2
    // gives "Tune Bipolar" and index 1 gives "Decay Unipolar", as checked after reopening.
    page.xCvCombo.setSelectedItemIndex (2, juce::sendNotificationSync);
    page.yCvCombo.setSelectedItemIndex (1, juce::sendNotificationSync);

    for (const auto* line : { "!eepromW 0:1", "!eepromW 2:7", "!eepromW 3:2", "!eepromW 4:1" })
        ASSERT_TRUE (runUntilReceived (sim, line)) << line;

    // Closing and reopening the page renders the card again.
    card->optionsButton.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! page.isVisible(); },
                                     longWaitMs));
    cardtest::settle();
    card->optionsButton.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return page.isVisible(); },
                                     longWaitMs));
    cardtest::settle();

    EXPECT_TRUE (page.alwaysLoadFromSdToggle.getToggleState());
    EXPECT_TRUE (page.buttonTriggersSoundToggle.getToggleState());
    EXPECT_EQ (page.xCvCombo.getText(), "Tune Bipolar");
    EXPECT_EQ (page.yCvCombo.getText(), "Decay Unipolar");

    // Give a stale echo the time to arrive: none may.
    vesktest::runUntil ([]
                        { return false; },
                        500);
    const auto lines = sim.receivedLines();
    for (const auto* stale : { "!eepromW 0:0", "!eepromW 2:0", "!eepromW 3:0", "!eepromW 4:0" })
        EXPECT_EQ (std::count (lines.begin(), lines.end(), stale), 0) << stale;

    // The module's store must hold the new values, not only the page.
    EXPECT_EQ (sim.getEeprom (0), 1);
    EXPECT_EQ (sim.getEeprom (2), 7);
    EXPECT_EQ (sim.getEeprom (3), 2);
    EXPECT_EQ (sim.getEeprom (4), 1);
    cardtest::saveSnapshot (*card, "card-options-kept");
}

// name labels the test instance and its snapshot; firmwarePageOpen chooses whether the firmware
// page is open when the board drops to its bootloader.
struct ResetCase
{
    const char* name;
    bool firmwarePageOpen;
};

class CardReset : public CardFlow, public ::testing::WithParamInterface<ResetCase>
{
};

TEST_P (CardReset, ABoardInItsBootloaderIsResetToItsOwnTypeByTheResetButton)
{
    auto& sim = plugIn ("usb-1-1", "kick", 7);
    startMonitor();
    // The confirmed wait matters here: the reset offers the type that was recorded when the
    // handshake was confirmed.
    auto* card = waitForKnownReadyCard (sim, "BD");
    ASSERT_NE (card, nullptr);

    // The newest firmware is on the module: the main page's upgrade is greyed out.
    EXPECT_FALSE (card->upgradeButton.isEnabled());

    if (GetParam().firmwarePageOpen)
    {
        card->firmwareButton.triggerClick();
        ASSERT_TRUE (vesktest::runUntil ([&]
                                         { return card->firmwareSelector.isVisible(); },
                                         longWaitMs));
        // The choices are set without notification so that the page holds a selection other than
        // the module's. The reset must still flash the module's own type.
        card->firmwareSelector.drumCombo.setSelectedId (2, juce::dontSendNotification);
        card->firmwareSelector.firmwareVersionCombo.setSelectedId (2, juce::dontSendNotification);
    }

    sim.enterBootloader();

    // In the bootloader the title names the type to restore, and the upgrade button turns into the
    // Reset action.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return card->titleLabel.getText() == "Reset to kick" && card->upgradeButton.isVisible(); },
                                     longWaitMs));
    EXPECT_EQ (card->upgradeButton.getButtonText(), "Reset");
    EXPECT_TRUE (card->upgradeButton.isEnabled());
    cardtest::saveSnapshot (*card, juce::String ("card-reset-") + GetParam().name);

    card->upgradeButton.triggerClick();

    // One flash must restore kick on firmware 7. The log must show the reset path and no ordinary
    // upload.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return sim.getFlashCount() == 1; },
                                     longWaitMs));
    EXPECT_EQ (sim.getDrumType(), "kick");
    EXPECT_EQ (sim.getFirmware(), 7);
    EXPECT_EQ (cardtest::countInLog (home.getFolder(), "Actions:: reset firmware to original type : kick"), 1);
    EXPECT_EQ (cardtest::countInLog (home.getFolder(), "Actions::Upload firmware. "), 0);
}

INSTANTIATE_TEST_SUITE_P (Pages,
                          CardReset,
                          ::testing::Values (ResetCase { "main-page", false }, ResetCase { "firmware-page", true }),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.name).replace ("-", "_").toStdString(); });

TEST_F (CardFlow, ABoardConfirmedWhileAnotherProcessHeldTheLockIsOfferedItsOwnTypeAfterARunWithOtherFirmware)
{
    auto& sim = plugIn ("usb-1-1", "kick", 7);
    const auto devicesFolder = home.getFolder().getChildFile (".config/vesk");
    // The lock on the devices file is held here, as another process would hold it, while the first
    // run confirms the type.
    auto lock = std::make_unique<vesktest::HeldFileLock> (devicesFolder.getChildFile ("devices.lock"));
    ASSERT_TRUE (lock->isHeld());

    // The first run: the type is confirmed while the lock is held, which is freed
    // a little later; the user goes on for a while and quits.
    actions->appModel.loadKnownDevices();
    startMonitor();
    ASSERT_NE (waitForKnownReadyCard (sim, "BD"), nullptr);
    // The lock is freed 300 ms into the run, and the run then goes on for two more seconds before
    // quitting.
    vesktest::runFor (300);
    lock.reset();
    vesktest::runFor (2000);
    // Calling TearDown and SetUp by hand restarts the application within one test and keeps the
    // same temporary home, so the devices file carries over. gtest's own SetUp and TearDown still
    // bracket the whole test.
    TearDown();

    // Flashed with snare firmware elsewhere before the next run.
    sim.flash ("snare", 7, 4);
    SetUp();
    actions->appModel.loadKnownDevices();
    startMonitor();
    auto* card = waitForReadyCard ("usb-1-1", "SN");
    ASSERT_NE (card, nullptr);

    // Listings show the board at its port meanwhile, which would confirm a type recorded now.
    vesktest::runFor (1500);
    sim.enterBootloader();

    // The card must still offer kick, the type from the first run. On failure the devices file is
    // printed to show what was recorded.
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return card->titleLabel.getText() == "Reset to kick" && card->upgradeButton.isVisible(); },
                                     longWaitMs))
        << "the card shows \"" << card->titleLabel.getText() << "\"; the file holds \""
        << devicesFolder.getChildFile ("devices.dat").loadFileAsString() << "\"";
}

TEST_F (CardFlow, TheFirmwarePagesChoiceIsFlashedAndTheCardShowsTheNewModule)
{
    auto& sim = plugIn ("usb-1-1", "kick", 6);
    startMonitor();
    auto* card = waitForReadyCard ("usb-1-1", "BD");
    ASSERT_NE (card, nullptr);

    card->firmwareButton.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return card->firmwareSelector.isVisible(); },
                                     longWaitMs));
    // On the firmware page the upgrade button reads Upload Firmware and flashes the page's choice.
    ASSERT_EQ (card->upgradeButton.getButtonText(), "Upload Firmware");
    // Per the assertions below, drum id 2 and version id 4 select snare firmware 7.
    card->firmwareSelector.drumCombo.setSelectedId (2, juce::dontSendNotification);
    card->firmwareSelector.firmwareVersionCombo.setSelectedId (4, juce::dontSendNotification);

    card->upgradeButton.triggerClick();

    // Everything is waited for together: the new title, a version of 7 plus the sim's preset
    // format, exactly one flash, and the spinner gone.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return card->titleLabel.getText() == "SN" && card->versionLabel.getText() == "v7." + juce::String (sim.getPresetVersion()) && sim.getFlashCount() == 1 && ! card->spinner.isVisible(); },
                                     longWaitMs))
        << card->titleLabel.getText() << " " << card->versionLabel.getText() << " spinner " << card->spinner.isVisible();
    EXPECT_EQ (sim.getFlashCount(), 1);
    EXPECT_EQ (sim.getDrumType(), "snare");
    EXPECT_EQ (sim.getFirmware(), 7);
    // The log must show one upload of Snare v7 and no reset.
    EXPECT_EQ (cardtest::countInLog (home.getFolder(), "Actions::Upload firmware. Snare v7"), 1);
    EXPECT_EQ (cardtest::countInLog (home.getFolder(), "Actions:: reset firmware"), 0);
    EXPECT_EQ (shownMessage (*card), "");

    // The page stays open and keeps the user's choice.
    EXPECT_TRUE (card->firmwareSelector.isVisible());
    EXPECT_EQ (card->firmwareSelector.drumCombo.getText(), "Snare");
}

/** One of the card's three ways to flash, taken on a kick with firmware 6. */
struct PlaceholderCase
{
    // name labels the instance and its snapshot. prepare brings the card to the state in which its
    // upgrade button does the chosen kind of flash.
    const char* name;
    std::function<void (vesksim::SimModule&, vesk::ModuleSummaryPanel&)> prepare;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo (const PlaceholderCase& c, std::ostream* os) { *os << c.name; }

/** The strip over the simulated rack reached through a "real" board tool on PATH,
    which records each call and hands it on, with no simulated rack for the stand-in. */
class CardPlaceholder : public CardFlow, public ::testing::WithParamInterface<PlaceholderCase>
{
protected:
    std::unique_ptr<vesktest::RealBoardTool> tool;
};

TEST_P (CardPlaceholder, IsRefusedWithItsOwnNoteOnTheCard)
{
    auto& sim = plugIn ("usb-1-1", "kick", 6);
    // The tool is set up under the temporary home with the controller's tool path and the rack
    // file, and it records each command it is given.
    tool = std::make_unique<vesktest::RealBoardTool> (home.getFolder().getChildFile ("real-tool"), actions->tyCmd.tycmdPath, rack.getRackFilePath());
    ASSERT_TRUE (tool->isReady());
    startMonitor();
    auto* card = waitForKnownReadyCard (sim, "BD");
    ASSERT_NE (card, nullptr);

    // prepare uses ASSERT internally, so a fatal failure inside it must be caught here to stop the
    // test.
    ASSERT_NO_FATAL_FAILURE (GetParam().prepare (sim, *card));
    ASSERT_TRUE (card->upgradeButton.isEnabled());

    card->upgradeButton.triggerClick();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return shownMessage (*card).isNotEmpty(); },
                                     longWaitMs));
    EXPECT_EQ (shownMessage (*card), "This build has no real firmware");
    EXPECT_FALSE (card->spinner.isVisible());
    EXPECT_EQ (cardtest::countInLog (home.getFolder(), "Actions::Firmware not sent: this build has no real firmware"), 1);
    cardtest::saveSnapshot (*card, juce::String ("card-no-real-firmware-") + GetParam().name);

    // Nothing but listings ever reached the tool, and the module is untouched.
    EXPECT_THAT (tool->commands(), ::testing::Each (std::string ("list")));
    EXPECT_EQ (sim.getFlashCount(), 0);
    // The note is still shown once the refusal has settled.
    EXPECT_EQ (shownMessage (*card), "This build has no real firmware");
}

// Nothing to prepare: the main page's upgrade is already enabled for firmware 6.
void onTheMainPage (vesksim::SimModule&, vesk::ModuleSummaryPanel&) {}

void snareSevenOnTheFirmwarePage (vesksim::SimModule&, vesk::ModuleSummaryPanel& card)
{
    card.firmwareButton.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return card.firmwareSelector.isVisible(); },
                                     longWaitMs));
    // As in the firmware-page test, these ids select snare firmware 7 without notifying the page.
    card.firmwareSelector.drumCombo.setSelectedId (2, juce::dontSendNotification);
    card.firmwareSelector.firmwareVersionCombo.setSelectedId (4, juce::dontSendNotification);
}

void inItsBootloader (vesksim::SimModule& sim, vesk::ModuleSummaryPanel& card)
{
    // Waiting for the reset title means the upgrade button now does the reset.
    sim.enterBootloader();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return card.titleLabel.getText() == "Reset to kick" && card.upgradeButton.isVisible(); },
                                     longWaitMs));
}

INSTANTIATE_TEST_SUITE_P (Choices,
                          CardPlaceholder,
                          ::testing::Values (PlaceholderCase { "upgrade", onTheMainPage },
                                             PlaceholderCase { "firmware_page", snareSevenOnTheFirmwarePage },
                                             PlaceholderCase { "reset", inItsBootloader }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST_F (CardFlow, TheBusyOverlayCoversEveryCardWhileAnUpgradeRuns)
{
    auto& sim = plugIn ("usb-1-1", "kick", 6);
    plugIn ("usb-1-2", "clap", 7);
    // A 500 ms upload keeps the overlay up long enough for both cards to be checked.
    sim.setUploadDuration (std::chrono::milliseconds (500));
    startMonitor();
    auto* kick = waitForReadyCard ("usb-1-1", "BD");
    auto* clap = waitForReadyCard ("usb-1-2", "CP");
    ASSERT_NE (kick, nullptr);
    ASSERT_NE (clap, nullptr);
    ASSERT_TRUE (kick->upgradeButton.isEnabled());
    // The clap is already on 7, so only the kick can be upgraded, yet both cards must show the
    // overlay.
    ASSERT_FALSE (clap->upgradeButton.isEnabled());

    kick->upgradeButton.triggerClick();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->spinner.isVisible() && clap->spinner.isVisible(); },
                                     longWaitMs));
    EXPECT_TRUE (kick->spinner.isTimerRunning());
    cardtest::saveSnapshot (*strip, "strip-upgrading");

    // Back with the new firmware, the overlay gone from both.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->versionLabel.getText() == "v7.4" && ! kick->spinner.isVisible() && ! clap->spinner.isVisible(); },
                                     longWaitMs));
    EXPECT_EQ (sim.getFlashCount(), 1);
    EXPECT_FALSE (kick->upgradeButton.isEnabled());
    EXPECT_EQ (shownMessage (*kick), "");
}

TEST_F (CardFlow, AnUploadWaitingForTheButtonSaysSoUntilItGoesOn)
{
    auto& sim = plugIn ("usb-1-1", "kick", 6);
    auto& other = plugIn ("usb-1-2", "snare", 7);
    // With this fault the upload stops until the simulated button is pressed.
    sim.setUploadFault (vesksim::UploadFault::pressButton);
    startMonitor();
    auto* card = waitForReadyCard ("usb-1-1", "BD");
    auto* otherCard = waitForReadyCard ("usb-1-2", "SN");
    ASSERT_NE (card, nullptr);
    ASSERT_NE (otherCard, nullptr);

    card->upgradeButton.triggerClick();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return shownMessage (*card) == "Press the button on the module to go on"; },
                                     longWaitMs));
    EXPECT_TRUE (card->spinner.isVisible());
    EXPECT_TRUE (sim.isWaitingForButton());
    // The message belongs only to the board that is uploading; the other card stays clear and its
    // module is never flashed.
    EXPECT_EQ (shownMessage (*otherCard), "");
    cardtest::saveSnapshot (*card, "card-flow-waiting-for-button");

    sim.pressButton();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return card->versionLabel.getText() == "v7.4" && ! card->spinner.isVisible(); },
                                     longWaitMs));
    EXPECT_EQ (shownMessage (*card), "");
    EXPECT_EQ (other.getFlashCount(), 0);
}

TEST_F (CardFlow, AFailedUploadIsShownOnTheCardOfThatBoard)
{
    auto& sim = plugIn ("usb-1-1", "kick", 6);
    plugIn ("usb-1-2", "snare", 7);
    // With this fault the reboot before flashing fails.
    sim.setUploadFault (vesksim::UploadFault::cannotReboot);
    startMonitor();
    auto* card = waitForReadyCard ("usb-1-1", "BD");
    auto* otherCard = waitForReadyCard ("usb-1-2", "SN");
    ASSERT_NE (card, nullptr);
    ASSERT_NE (otherCard, nullptr);

    card->upgradeButton.triggerClick();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return shownMessage (*card) == "The module could not be rebooted"; },
                                     longWaitMs));

    // The module comes back as it was, the message stays until the user acts.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! card->spinner.isVisible() && ! otherCard->spinner.isVisible() && card->locateButton.isVisible(); },
                                     longWaitMs));
    // The module comes back unchanged on firmware 6, format 4, and the message stays until the
    // user acts on the card.
    EXPECT_EQ (card->versionLabel.getText(), "v6.4");
    EXPECT_EQ (shownMessage (*card), "The module could not be rebooted");
    EXPECT_EQ (shownMessage (*otherCard), "");

    card->locateButton.triggerClick();
    ASSERT_TRUE (runUntilReceived (sim, "!trigger"));
    // Any next action on the card, here locate, clears the message.
    EXPECT_EQ (shownMessage (*card), "");
}

TEST_F (CardFlow, AVanishedBoardLosesItsCardAndAReturningOneGetsANewCard)
{
    auto& sim = plugIn ("usb-1-1", "kick", 7);
    plugIn ("usb-1-2", "snare", 7);
    startMonitor();
    ASSERT_NE (waitForReadyCard ("usb-1-1", "BD"), nullptr);
    ASSERT_NE (waitForReadyCard ("usb-1-2", "SN"), nullptr);
    // The safe pointer turns null once the first card is deleted, which shows that it was
    // destroyed and not just hidden.
    const juce::Component::SafePointer<vesk::ModuleSummaryPanel> gone (strip->cards[0]);

    sim.unplug();

    // The remaining card must move into the first slot at x 0, and the strip must own only that
    // one card.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return gone == nullptr && strip->cards.size() == 1u && strip->cards[0]->getX() == 0; },
                                     longWaitMs));
    EXPECT_EQ (strip->ownedCards.size(), 1u);

    sim.plugIn();

    auto* back = waitForReadyCard ("usb-1-1", "BD");
    ASSERT_NE (back, nullptr);
    // A returning board gets a new card appended after the others, which then slides into the
    // second slot at x 220.
    ASSERT_EQ (strip->cards.size(), 2u);
    EXPECT_EQ (strip->cards[1], back);
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return back->getX() == 220; },
                                     longWaitMs));
}
TEST_F (CardFlow, TheBusyOverlayCoversEveryCardWhileABankIsSent)
{
    auto& sim = plugIn ("usb-1-1", "snare", 7);
    plugIn ("usb-1-2", "kick", 7);
    // A 100 ms reply delay keeps the bank send going long enough for both spinners to be seen.
    sim.setReplyDelay (std::chrono::milliseconds (100));
    startMonitor();
    auto* snare = waitForReadyCard ("usb-1-1", "SN");
    auto* kick = waitForReadyCard ("usb-1-2", "BD");
    ASSERT_NE (snare, nullptr);
    ASSERT_NE (kick, nullptr);

    const auto folder = home.getFolder().getChildFile ("bank");
    folder.createDirectory();

    for (int i = 0; i < 3; ++i)
        folder.getChildFile ("snare" + juce::String (i) + ".vsk").replaceWithText ("4\nsnare\n0=" + juce::String (i) + "\n1=0.5\n", false, false, "\n");

    vesk::BankLoader loader;
    // The bank goes to the snare's module through the controller's own action and tool, as the
    // card's button would send it.
    ASSERT_TRUE (loader.startUpload (actions->loadBankAction, *snare->getModule(), folder, actions->tyCmd, actions->appModel));

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return snare->spinner.isVisible() && kick->spinner.isVisible(); },
                                     longWaitMs));
    EXPECT_TRUE (snare->spinner.isTimerRunning());

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! snare->spinner.isVisible() && ! kick->spinner.isVisible(); },
                                     longWaitMs));
    // All three presets must be stored, the spinner's timer must have stopped, and the card must
    // be back to its normal controls.
    EXPECT_EQ (sim.getSavedPresets().size(), 3u);
    EXPECT_FALSE (snare->spinner.isTimerRunning());
    EXPECT_TRUE (snare->locateButton.isVisible());
}

struct BankEndCase
{
    // name labels the instance and its snapshot; presets is how many matching files are written;
    // note is the message expected at the end.
    const char* name;
    int presets;
    const char* note;
};

class CardBankEnd : public CardFlow, public ::testing::WithParamInterface<BankEndCase>
{
};

TEST_P (CardBankEnd, ACompletedBankLeavesItsOutcomeOnTheCard)
{
    const auto& c = GetParam();
    auto& sim = plugIn ("usb-1-1", "snare", 7);
    startMonitor();
    auto* card = waitForReadyCard ("usb-1-1", "SN");
    ASSERT_NE (card, nullptr);

    const auto folder = home.getFolder().getChildFile ("bank");
    folder.createDirectory();

    for (int i = 0; i < c.presets; ++i)
        folder.getChildFile ("snare" + juce::String (i) + ".vsk").replaceWithText ("4\nsnare\n0=" + juce::String (i) + "\n1=0.5\n", false, false, "\n");

    // A kick preset is not for this module.
    folder.getChildFile ("kick.vsk").replaceWithText ("4\nkick\n0=1\n", false, false, "\n");

    // Replacing the folder chooser returns the bank folder without opening a dialog.
    actions->chooseBankFolder = [folder] (const juce::File&)
    { return folder; };
    card->loadBankButton.triggerClick();

    // The note matches the count: the plural for 3, the singular for 1, and a separate sentence
    // when nothing matches the module.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return shownMessage (*card) == c.note && ! card->spinner.isVisible(); },
                                     longWaitMs))
        << "shown: " << shownMessage (*card);
    EXPECT_EQ (sim.getSavedPresets().size(), (size_t) c.presets);
    cardtest::saveSnapshot (*card, juce::String ("card-bank-") + c.name);

    // The next action on the card clears it, as any note.
    card->locateButton.triggerClick();
    ASSERT_TRUE (runUntilReceived (sim, "!trigger"));
    EXPECT_EQ (shownMessage (*card), "");
}

INSTANTIATE_TEST_SUITE_P (Ends,
                          CardBankEnd,
                          ::testing::Values (BankEndCase { "stored", 3, "3 presets stored" },
                                             BankEndCase { "one", 1, "1 preset stored" },
                                             BankEndCase { "empty", 0, "No presets for this module in the folder" }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
