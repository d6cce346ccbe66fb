/*
 * Drives the controller's firmware upload path against simulated boards. Each test plugs boards
 * in, starts the device monitor, calls upgrade, reset or selected-firmware upload on the Actions
 * object, then checks the results and outcomes, the log, the flash counts and the module states.
 * The order it expects is: the monitor stops, every module is marked as changing firmware, the
 * target module lets go of its port, and the board tool flashes a temporary image. Then the
 * monitor starts again and the modules come back to handshakeComplete with their marks cleared.
 * Derived fixtures add a real board tool, recorded tool calls in a chosen working folder, or a
 * private TMPDIR for counting images.
 */
#include "ControllerFixture.h"
#include "PrivateTempFolder.h"
#include "support/RealBoardTool.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>

namespace
{
using ::testing::ElementsAre;
using vesk::ConnectionState;
using vesk::FirmwareUploadResult;

// Shared fixture for the upload tests; its four pointers stay null until startWithTwoModules has
// run, and they point at objects owned elsewhere.
class FirmwareUploadFlow : public vesktest::ControllerFixture
{
protected:
    /** Two running modules, the first one a kick of generation 6. */
    void startWithTwoModules()
    {
        // The kick's serial 4490640 is what later log checks find in the board tag of the upload
        // command.
        first = &plugIn ("usb-1-1", "kick", 6, "4490640");
        second = &plugIn ("usb-1-2", "snare", 7, "4490641");
        // Both boards are plugged in before the monitor starts, and the waits then run until each
        // location has a ready module.
        startMonitor();
        kick = waitForReadyModule ("usb-1-1");
        snare = waitForReadyModule ("usb-1-2");
        // An ASSERT in a void helper only returns from the helper, so callers wrap this in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NE (kick, nullptr);
        ASSERT_NE (snare, nullptr);
    }

    // True only when every module in the app model has changingFirmware equal to value; with no
    // modules it is true. Tests use it both while an upload runs and after it ends.
    bool allMarked (bool value) const
    {
        for (auto& m : actions->appModel.modules)
            if (m->changingFirmware.get() != value)
                return false;

        return true;
    }

    vesksim::SimModule* first = nullptr;
    vesksim::SimModule* second = nullptr;
    vesk::HardwareModule* kick = nullptr;
    vesk::HardwareModule* snare = nullptr;
};

TEST_F (FirmwareUploadFlow, UpgradeFlashesTheModuleAndBringsItBack)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    // A 300 ms flash keeps the tool busy, so the checks on the prepared state run before the
    // upload ends.
    first->setUploadDuration (std::chrono::milliseconds (300));
    // Clears what the board has received, so the later line check matches only what is sent after
    // the flash.
    first->clearReceived();

    // Preparation happens inside this call: the log, state and busy checks that follow run without
    // the message loop.
    actions->upgradeFirmware (*kick);

    // Prepared before the tool runs.
    EXPECT_EQ (countInLog ("TyCmd::Stop device monitor"), 1);
    EXPECT_EQ (kick->connectionState.get(), ConnectionState::connecting);
    EXPECT_TRUE (allMarked (true));
    EXPECT_TRUE (actions->uploadFirmwareAction.isBusy());
    // The module must release its port before the tool can reach the board.
    EXPECT_TRUE (first->waitForPortClosed());
    // The image is written to the system temp folder, and its full path is logged.
    EXPECT_TRUE (waitForLog ("Actions::Upload firmware to kick from " + juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()));

    // results collects only outcomes of an upload that ran; outcomes also holds refusals and
    // failed lookups, each with location and message.
    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (first->getFlashCount(), 1);
    EXPECT_THAT (results, ElementsAre (FirmwareUploadResult::success));
    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    EXPECT_EQ (outcomes[0].result, FirmwareUploadResult::success);

    // A fresh handshake reports the new firmware.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    // Upgrade moves the kick from firmware 6 to 7, the latest version the library offers.
    EXPECT_EQ (kick->model.firmware, 7);
    EXPECT_TRUE (first->waitForLine ("!zdravo"));
    EXPECT_TRUE (allMarked (false));
    EXPECT_EQ (actions->appModel.modules.size(), 2u);
    // Two starts: one from startMonitor and one after the upload ended.
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);
    EXPECT_EQ (countInLog ("TyCmd::Upload to: 4490640-Teensy from : "), 1);
    EXPECT_EQ (countInLog ("TyCmd::Uploaded:"), 1);
    // The snare is never flashed, although it was marked while the upload ran.
    EXPECT_EQ (second->getFlashCount(), 0);
}

TEST_F (FirmwareUploadFlow, BootloaderBoardIsFoundAgainAsANewModuleAfterItsReset)
{
    // The recorded type (snare) differs from what the board runs (kick), so the log below shows
    // that the reset used the record.
    actions->appModel.knownDevices["5550001"] = "snare";

    vesksim::ModuleSettings settings;
    settings.serial = "5550001";
    settings.location = "usb-2-1";
    settings.drumType = "kick";
    settings.inBootloader = true;
    auto& sim = rack.addModule (settings);

    startMonitor();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return moduleAt ("usb-2-1") != nullptr; },
                                     longWaitMs));
    auto* loader = moduleAt ("usb-2-1");
    // A board found in its bootloader gets a loader-mode module instead of a handshake.
    ASSERT_EQ (loader->connectionState.get(), ConnectionState::loaderMode);

    actions->resetFirmware (*loader);
    EXPECT_EQ (countInLog ("Actions:: reset firmware to original type : snare"), 1);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (outcomes.back().result, FirmwareUploadResult::success);
    // After the reset the loader-mode module is removed, and the board, now running its new
    // firmware, is found as a new module at the same location.
    EXPECT_EQ (sim.getFlashCount(), 1);

    // The loader-mode module went; the board, now running snare 7, came back as new.
    auto* fresh = waitForReadyModule ("usb-2-1");
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (fresh->model.type, "snare");
    EXPECT_EQ (fresh->model.firmware, 7);
    EXPECT_EQ (fresh->latestFirmwareVersion, 7);
    EXPECT_EQ (actions->appModel.modules.size(), 1u);
    EXPECT_EQ (countInLog ("AppModel::Removing device usb-2-1"), 1);
}

TEST_F (FirmwareUploadFlow, PressButtonIsReportedAtOnceAndTheUploadGoesOnAfterThePress)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    // With this fault the tool asks for a manual button press before it flashes.
    first->setUploadFault (vesksim::UploadFault::pressButton);

    actions->upgradeFirmware (*kick);

    // The press request is posted as an outcome while the tool still runs, so the action stays
    // busy and every module stays marked.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! outcomes.empty(); },
                                     longWaitMs));
    EXPECT_EQ (outcomes[0].result, FirmwareUploadResult::pressButtonManually);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    EXPECT_TRUE (first->isWaitingForButton());
    EXPECT_TRUE (actions->uploadFirmwareAction.isBusy());
    EXPECT_TRUE (allMarked (true));

    // The press lets the waiting tool go on to flash; only then does the final success arrive.
    first->pressButton();

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_THAT (results, ElementsAre (FirmwareUploadResult::pressButtonManually, FirmwareUploadResult::success));
    EXPECT_EQ (first->getFlashCount(), 1);
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (kick->model.firmware, 7);
    EXPECT_TRUE (allMarked (false));
}

TEST_F (FirmwareUploadFlow, ButtonNeverPressedEndsTheToolAndRecovers)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadFault (vesksim::UploadFault::pressButton);
    // Lowers the tool's time limit to 1.5 s, so the never-pressed button ends the tool quickly.
    actions->uploadFirmwareAction.toolTimeoutMs = 1500;

    actions->upgradeFirmware (*kick);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_THAT (results, ElementsAre (FirmwareUploadResult::pressButtonManually, FirmwareUploadResult::uploadFailed));
    EXPECT_EQ (outcomes.back().message, "The module's button was not pressed in time");
    EXPECT_EQ (first->getFlashCount(), 0);
    EXPECT_TRUE (allMarked (false));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    // No flash happened, so the kick comes back on its old firmware 6.
    EXPECT_EQ (kick->model.firmware, 6);
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);
}

TEST_F (FirmwareUploadFlow, AToolThatPrintsWithoutEndIsStoppedAtTheOutputSizeLimit)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());

    // The upload's tool prints without end, as fast as it can, and never exits.
    const auto pidFile = home.getFolder().getChildFile ("pid");
    const auto script = home.getFolder().getChildFile ("endlesstool");
    const auto pid = pidFile.getFullPathName().quoted ('\'');
    // The script writes its pid to a .new file and renames it, so the test never reads a
    // half-written pid. exec then replaces the shell with yes under that same pid.
    script.replaceWithText ("#!/bin/sh\necho $$ > " + pid + ".new && mv " + pid + ".new " + pid + "\nexec yes 'Uploading...'\n", false, false, "\n");
    script.setExecutePermission (true);
    actions->tyCmd.tycmdPath = script.getFullPathName();
    // 64 * 1024 = 65536 bytes, the number the log line below reports.
    actions->uploadFirmwareAction.toolOutputLimit = 64 * 1024;
    // A 5 s backstop; the log check shows that the output limit ends the tool first.
    actions->uploadFirmwareAction.toolTimeoutMs = 5000;

    actions->upgradeFirmware (*kick);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_THAT (results, ElementsAre (FirmwareUploadResult::uploadFailed));
    EXPECT_EQ (outcomes.back().message, "The board tool did not finish");
    EXPECT_EQ (countInLog ("UploadFirmwareAction::Tool output longer than 65536 bytes, tool stopped."), 1);
    // A missing or empty pid file gives 0, which fails the toolPid > 0 check.
    const auto toolPid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    // kill with signal 0 fails with ESRCH only when no process has that pid, so a tool left as an
    // unreaped zombie would still fail this check.
    EXPECT_TRUE (toolPid > 0 && ::kill (toolPid, 0) != 0 && errno == ESRCH) << "the tool is killed and reaped";
    EXPECT_EQ (first->getFlashCount(), 0);
    EXPECT_TRUE (allMarked (false));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);
}

TEST_F (FirmwareUploadFlow, AToolThatFloodsLeavesOnlyClippedCopiesOfItsOutputInTheLog)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());

    // At the usual output limit (4 MiB), every line that carries the output is clipped.
    const auto script = home.getFolder().getChildFile ("floodingtool");
    script.replaceWithText ("#!/bin/sh\nexec yes 'Uploading...'\n", false, false, "\n");
    script.setExecutePermission (true);
    actions->tyCmd.tycmdPath = script.getFullPathName();
    // Log size taken before the upload, so only what this upload adds is measured.
    const auto bytesBefore = (int) logText().getNumBytesAsUTF8();

    actions->upgradeFirmware (*kick);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (outcomes.back().message, "The board tool did not finish");
    // The tool output appears in two log lines, the upload report and the failure line, and each
    // line is clipped.
    EXPECT_EQ (countInLog ("TyCmd::Uploaded:Uploading...\nUploading..."), 1);
    EXPECT_EQ (countInLog ("UploadFirmwareAction::Upload to 4490640-Teensy failed: The board tool did not finish. Tool output: Uploading...\n"), 1);
    EXPECT_EQ (countInLog (" bytes left out)"), 2) << "each copy says how much it left out";
    // Bound: 2 * 65536 + 16384 = 147456 bytes, two clipped copies plus 16 KiB for the other lines.
    EXPECT_LT ((int) logText().getNumBytesAsUTF8() - bytesBefore, 2 * 64 * 1024 + 16 * 1024) << "64 KiB of the output in each of the two lines";
}

TEST_F (FirmwareUploadFlow, CannotRebootEndsAsFailedWithTheModulesRecovered)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadFault (vesksim::UploadFault::cannotReboot);

    actions->upgradeFirmware (*kick);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_THAT (results, ElementsAre (FirmwareUploadResult::uploadFailed));
    EXPECT_EQ (outcomes.back().location, "usb-1-1");
    EXPECT_EQ (outcomes.back().message, "The module could not be rebooted");
    EXPECT_TRUE (allMarked (false));
    EXPECT_EQ (countInLog ("UploadFirmwareAction::Upload to 4490640-Teensy failed: The module could not be rebooted. Tool output: "), 1);
    // The tool's message shows twice, once in each log line that carries the tool output.
    EXPECT_EQ (countInLog ("Cannot reboot board '4490640-Teensy'"), 2);

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (kick->model.firmware, 6);
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);

    // The monitor runs again: a board plugged in now is found.
    plugIn ("usb-1-3", "hihat", 7);
    EXPECT_NE (waitForReadyModule ("usb-1-3"), nullptr);
}

TEST_F (FirmwareUploadFlow, IoErrorLeavesTheBoardInItsBootloaderWhereItCanBeReset)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    // The kick's own type must be recorded before the fault, because the loader module found later
    // takes its knownType from that record.
    ASSERT_TRUE (waitForOwnType ("4490640"));
    first->setUploadFault (vesksim::UploadFault::ioError);

    actions->upgradeFirmware (*kick);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_THAT (results, ElementsAre (FirmwareUploadResult::uploadFailed));
    // The I/O error leaves the board in its bootloader, where the restarted monitor finds it.
    EXPECT_EQ (outcomes.back().message, "An I/O error stopped the upload");
    EXPECT_TRUE (allMarked (false));
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);
    EXPECT_EQ (first->getFlashCount(), 0);

    // The restarted monitor sees the board in its bootloader; it is known, so its
    // module is now a loader-mode one, the only module of that location.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     {
                                         auto* m = moduleAt ("usb-1-1");
                                         return m != nullptr && m->connectionState.get() == ConnectionState::loaderMode; },
                                     longWaitMs));
    // One module at the location: the loader module replaced the old kick module instead of being
    // added beside it.
    EXPECT_EQ (modulesAt ("usb-1-1"), 1);
    auto* loader = moduleAt ("usb-1-1");
    EXPECT_EQ (loader->knownType, "kick");

    // Resetting it replaces that module by a fresh one.
    first->setUploadFault (vesksim::UploadFault::none);
    // Emptied so that back() below refers to the reset's outcome.
    outcomes.clear();
    actions->resetFirmware (*loader);
    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (outcomes.back().result, FirmwareUploadResult::success);

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     {
                                         auto* m = moduleAt ("usb-1-1");
                                         // Short-circuit order matters: the count is checked
                                         // first, so m is dereferenced only when the location has
                                         // a module.
                                         return modulesAt ("usb-1-1") == 1 && m->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (moduleAt ("usb-1-1")->model.firmware, 7);
    EXPECT_EQ (moduleAt ("usb-1-1")->model.type, "kick");
    // The fresh kick plus the untouched snare.
    EXPECT_EQ (actions->appModel.modules.size(), 2u);
}

TEST_F (FirmwareUploadFlow, SecondUploadWhileOneRunsIsRefused)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    // A 1 s flash keeps the first upload running while the second request arrives.
    first->setUploadDuration (std::chrono::milliseconds (1000));

    actions->upgradeFirmware (*kick);
    // Refused because an upload is already running. It stops no monitor, leaves the snare
    // connected with its port open, and adds no outcome.
    actions->uploadSelectedFirmware (*snare, "Clap", 7);

    EXPECT_EQ (countInLog ("Actions::Upgrade Firmware Action is already running.."), 1);
    EXPECT_EQ (countInLog ("Actions::Upload firmware. Clap v7"), 1);
    EXPECT_EQ (countInLog ("TyCmd::Stop device monitor"), 1);
    EXPECT_EQ (snare->connectionState.get(), ConnectionState::handshakeComplete);
    EXPECT_TRUE (second->isPortOpen());

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (first->getFlashCount(), 1);
    EXPECT_EQ (second->getFlashCount(), 0);
}

TEST_F (FirmwareUploadFlow, SelectedFirmwareChangesTheDrumType)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());

    // The selected type name is given in capitals, but the module then reports it in lower case.
    actions->uploadSelectedFirmware (*snare, "Clap", 6);

    ASSERT_TRUE (waitForFinalOutcome());
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return snare->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (snare->model.type, "clap");
    EXPECT_EQ (snare->model.firmware, 6);
    EXPECT_EQ (second->getDrumType(), "clap");
}

TEST_F (FirmwareUploadFlow, FailedLookupStartsNoUpload)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());

    // Version 4 is not in the library, and Cowbell is no known type. Both fail before anything is
    // prepared.
    actions->uploadSelectedFirmware (*kick, "Kick", 4);
    actions->uploadSelectedFirmware (*kick, "Cowbell", 7);
    // With no versions left, the upgrade finds no image.
    actions->firmwareLibrary.versions.clear();
    actions->upgradeFirmware (*kick);
    // The snare's reset also fails at lookup; only its location is checked.
    actions->resetFirmware (*snare);

    // All four failures are reported inside the calls, since this is checked without running the
    // message loop.
    ASSERT_EQ (outcomes.size(), 4u);
    EXPECT_EQ (outcomes[0].message, "Version not found. 4");
    EXPECT_EQ (outcomes[1].message, "Unknown model type. Cowbell");
    EXPECT_EQ (outcomes[2].message, "No firmwares available");
    EXPECT_EQ (outcomes[3].location, "usb-1-2");

    for (auto& o : outcomes)
        EXPECT_EQ (o.result, FirmwareUploadResult::uploadFailed);

    EXPECT_TRUE (results.empty());
    EXPECT_FALSE (actions->uploadFirmwareAction.isBusy());
    EXPECT_EQ (countInLog ("TyCmd::Stop device monitor"), 0);
    EXPECT_EQ (kick->connectionState.get(), ConnectionState::handshakeComplete);
    EXPECT_TRUE (allMarked (false));
}

TEST_F (FirmwareUploadFlow, MissingToolFailsAndRecovers)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    // Deleting the tool makes the upload fail to start its process; the path then recovers as
    // after any other failure.
    ASSERT_TRUE (juce::File (actions->tyCmd.tycmdPath).deleteFile());

    actions->upgradeFirmware (*kick);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_THAT (results, ElementsAre (FirmwareUploadResult::uploadFailed));
    EXPECT_EQ (outcomes.back().message, "The board tool could not be started");
    EXPECT_TRUE (allMarked (false));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (kick->model.firmware, 6);
}

TEST_F (FirmwareUploadFlow, ModuleGoneBeforeTheEndIsLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadDuration (std::chrono::milliseconds (500));

    actions->upgradeFirmware (*kick);

    // A board list posted just before the monitor stopped removes the module meanwhile.
    std::vector<vesk::BoardDevice> added, removed { kick->device };
    actions->devicesChanged (added, removed);
    // Cleared because the module object may be gone after the removal.
    kick = nullptr;

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (outcomes.back().result, FirmwareUploadResult::success);
    // The ending finds no module at the location, and the restarted monitor and cleared marks show
    // that recovery still ran.
    EXPECT_EQ (moduleAt ("usb-1-1"), nullptr);
    EXPECT_TRUE (allMarked (false));
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);
}

TEST_F (FirmwareUploadFlow, UploadThreadThatCannotStartFailsAndRecovers)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());

    // The controller's uploader with a thread that no system can start (its stack is too large).
    vesk::UploadFirmwareAction uploader ("UploadFirmware", &actions->tyCmd, &actions->appModel, std::numeric_limits<size_t>::max() / 2);
    std::vector<vesk::FirmwareUploadOutcome> ended;
    uploader.outcomeSubject.get_observable().subscribe ([&ended] (const vesk::FirmwareUploadOutcome& o)
                                                        { ended.push_back (o); });

    // What the controller's uploadFirmware does before it starts the thread.
    uploader.firmwareFile = actions->firmwareLibrary.getLatestFirmwareFile (*kick);
    uploader.boardTag = kick->device.tag;
    uploader.module = kick;
    actions->tyCmd.stopDeviceMonitor();
    kick->disconnect();
    vesk::setChangingFirmwareForAll (actions->appModel.modules.begin(), actions->appModel.modules.end(), true);

    // The failure outcome arrives later, which is why the test waits for it instead of checking at
    // once.
    uploader.startUpload();

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! ended.empty(); },
                                     longWaitMs));
    EXPECT_EQ (ended[0].location, "usb-1-1");
    EXPECT_EQ (ended[0].result, FirmwareUploadResult::uploadFailed);
    EXPECT_EQ (ended[0].message, "The upload could not be started");
    EXPECT_EQ (countInLog ("UploadFirmwareAction::Could not start the upload thread"), 1);
    EXPECT_FALSE (uploader.isBusy());
    EXPECT_TRUE (allMarked (false));
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), 2);
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return kick->connectionState.get() == ConnectionState::handshakeComplete; },
                                     longWaitMs));
    EXPECT_EQ (first->getFlashCount(), 0);
}

//==============================================================================
/** The two modules found through a real board tool on PATH, which records the
    command of each call and reaches the boards (here the simulated ones), with no
    simulated rack for the stand-in, so that it hands every call on. */
class RealBoardToolFlow : public FirmwareUploadFlow
{
protected:
    void startWithARealBoardTool()
    {
        // The real tool gets its own folder, the existing tool path to hand calls on to, and the
        // rack file of the simulated boards.
        tool = std::make_unique<vesktest::RealBoardTool> (home.getFolder().getChildFile ("real-tool"), actions->tyCmd.tycmdPath, rack.getRackFilePath());
        ASSERT_TRUE (tool->isReady());

        ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
        // The listing must have gone through the real tool; otherwise the checks on its commands
        // would prove nothing.
        ASSERT_TRUE (tool->calls.loadFileAsString().contains ("list")) << "the modules were found through the real tool";
    }

    /** The commands the real tool was called with, in order. */
    std::vector<std::string> commands() const { return tool->commands(); }

    std::unique_ptr<vesktest::RealBoardTool> tool;
};

/** One of the card's three firmware choices, made on the first module (the kick). */
struct FirmwareChoice
{
    // Used as the name of each test instance and in failure output.
    const char* name;
    // Makes one firmware request for the given module through the given Actions object.
    std::function<void (vesk::Actions&, vesk::HardwareModule&)> choose;
};

// Lets gtest print a choice by its name instead of its bytes.
void PrintTo (const FirmwareChoice& c, std::ostream* os) { *os << c.name; }

void upgrade (vesk::Actions& a, vesk::HardwareModule& m) { a.upgradeFirmware (m); }

void resetKnownKick (vesk::Actions& a, vesk::HardwareModule& m)
{
    // Gives the reset a recorded type to restore, as for a known board.
    m.knownType = "kick"; // as for a board seen before
    a.resetFirmware (m);
}

void selectSnare7 (vesk::Actions& a, vesk::HardwareModule& m) { a.uploadSelectedFirmware (m, "Snare", 7); }

class PlaceholderFirmware : public RealBoardToolFlow, public ::testing::WithParamInterface<FirmwareChoice>
{
};

TEST_P (PlaceholderFirmware, IsNeverSentThroughARealBoardTool)
{
    // A private TMPDIR, so the check below can show that no image file was written.
    vesktest::PrivateTempFolder temp (home.getFolder().getChildFile ("tmp"));
    ASSERT_NO_FATAL_FAILURE (startWithARealBoardTool());

    // Each choice is refused inside the call: no outcome wait is needed, and the monitor never
    // stops.
    GetParam().choose (*actions, *kick);

    // Refused at once, before the monitor stops or the module lets go of its port.
    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    EXPECT_EQ (outcomes[0].result, FirmwareUploadResult::uploadFailed);
    EXPECT_EQ (outcomes[0].message, "This build has no real firmware");
    EXPECT_EQ (countInLog ("Actions::Firmware not sent: this build has no real firmware"), 1);
    EXPECT_FALSE (actions->uploadFirmwareAction.isBusy());
    EXPECT_EQ (countInLog ("TyCmd::Stop device monitor"), 0);
    EXPECT_EQ (kick->connectionState.get(), ConnectionState::handshakeComplete);
    EXPECT_TRUE (first->isPortOpen());
    EXPECT_TRUE (allMarked (false));
    EXPECT_THAT (temp.firmwareFiles(), ::testing::IsEmpty());

    // The monitor goes on listing through the tool; nothing else ever reaches it.
    const auto listingsBefore = tool->calls.loadFileAsString().length();
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return tool->calls.loadFileAsString().length() > listingsBefore; },
                                     longWaitMs));
    // Every call the tool got was a listing; no upload reached it.
    EXPECT_THAT (commands(), ::testing::Each (std::string ("list")));
    EXPECT_EQ (first->getFlashCount(), 0);
    EXPECT_EQ (kick->model.firmware, 6);
    EXPECT_EQ (kick->model.type, "kick");
    EXPECT_EQ (kick->connectionState.get(), ConnectionState::handshakeComplete);
    EXPECT_EQ (outcomes.size(), 1u);
    EXPECT_TRUE (results.empty());
}

INSTANTIATE_TEST_SUITE_P (CardChoices,
                          PlaceholderFirmware,
                          ::testing::Values (FirmwareChoice { "Upgrade", upgrade },
                                             FirmwareChoice { "Reset", resetKnownKick },
                                             FirmwareChoice { "Selected", selectSnare7 }),
                          [] (const ::testing::TestParamInfo<FirmwareChoice>& p)
                          { return std::string (p.param.name); });

TEST_F (RealBoardToolFlow, AnImageThatIsNoPlaceholderIsSentAsEver)
{
    ASSERT_NO_FATAL_FAILURE (startWithARealBoardTool());
    const auto image = home.getFolder().getChildFile ("other.hex");
    // A small image written by hand, which the controller must not treat as the placeholder.
    ASSERT_TRUE (image.replaceWithText (":0400000001020304F2\n:00000001FF\n", false, false, "\n"));

    // Upload of an explicit file instead of a library lookup.
    actions->uploadFirmware (*kick, image);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (outcomes.back().result, FirmwareUploadResult::success);
    EXPECT_THAT (commands(), ::testing::Contains (std::string ("upload")));
    EXPECT_EQ (first->getFlashCount(), 1);
    EXPECT_EQ (countInLog ("Actions::Firmware not sent"), 0);
}

//==============================================================================
/** Runs the rest of the test in the given working folder, with every call of the
    board tool stand-in recorded (its working folder and arguments, tab-separated). */
class ToolCallRecording
{
public:
    // Changes the process's working folder and environment, which every thread shares, for the
    // object's lifetime; the destructor undoes both in reverse order.
    ToolCallRecording (const juce::File& workingFolder, const juce::File& recordFile)
        : previous (juce::File::getCurrentWorkingDirectory())
        , record (recordFile)
    {
        workingFolder.setAsCurrentWorkingDirectory();
        // The final 1 overwrites any value left in the variable.
        setenv ("VESK_TYCMD_CALLS", record.getFullPathName().toRawUTF8(), 1);
    }

    ~ToolCallRecording()
    {
        unsetenv ("VESK_TYCMD_CALLS");
        previous.setAsCurrentWorkingDirectory();
    }

    /** The recorded upload calls, each as its working folder and then its arguments. */
    std::vector<std::vector<std::string>> uploads() const
    {
        // Each record line is tab-split into the working folder, the tool path, the command and
        // its arguments. For example "/w\t/t/tool\tupload\t-B\ttag\tfile" gives six fields, kept
        // because the third is "upload". Lines with three or fewer fields are skipped.
        std::vector<std::vector<std::string>> calls;

        for (const auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
        {
            std::vector<std::string> fields;

            // No quote characters are given, so only tabs split a field and spaces in paths stay
            // inside it.
            for (const auto& field : juce::StringArray::fromTokens (line, "\t", ""))
                fields.push_back (field.toStdString());

            if (fields.size() > 2 && fields[2] == "upload")
                calls.push_back (fields);
        }

        return calls;
    }

private:
    juce::File previous, record;
};

class UploadCommandLine : public FirmwareUploadFlow, public ::testing::WithParamInterface<bool>
{
};

TEST_P (UploadCommandLine, NamesTheImageRelativeToTheWorkingFolder)
{
    const auto inRoot = GetParam();
    vesktest::PrivateTempFolder temp (home.getFolder().getChildFile ("tmp"));
    // The parameter picks the root folder or a "work" folder that is a sibling of the private
    // "tmp" folder.
    const auto work = inRoot ? juce::File ("/") : home.getFolder().getChildFile ("work");
    work.createDirectory();
    ToolCallRecording recording (work, home.getFolder().getChildFile ("calls.txt"));

    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    actions->upgradeFirmware (*kick);
    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (outcomes.back().result, FirmwareUploadResult::success);
    EXPECT_EQ (first->getFlashCount(), 1);

    // The image the controller wrote, as its log line names it.
    const juce::String from ("Actions::Upload firmware to kick from ");
    const auto log = logText();
    // The image path is the log text after the marker, up to the line end.
    const auto image = juce::File (log.fromFirstOccurrenceOf (from, false, false).upToFirstOccurrenceOf ("\r\n", false, false));
    // The image must lie in the private temp folder, which is what makes the expected relative
    // path below hold.
    ASSERT_EQ (image.getParentDirectory(), temp.getFolder());

    // From root, "/h/tmp/temp_1.hex" becomes "h/tmp/temp_1.hex"; from the work folder it becomes
    // "../tmp/temp_1.hex".
    const auto relative = inRoot ? image.getFullPathName().substring (1)
                                 : "../tmp/" + image.getFileName();

    const auto calls = recording.uploads();
    ASSERT_EQ (calls.size(), 1u);
    // Fields: working folder, tool path, command, the -B flag, the board tag built from the
    // serial, and the relative image path.
    EXPECT_THAT (calls[0], ElementsAre (work.getFullPathName().toStdString(), actions->tyCmd.tycmdPath.toStdString(), "upload", "-B", "4490640-Teensy", relative.toStdString()));
    EXPECT_EQ (countInLog ("TyCmd::Upload to: 4490640-Teensy from : " + relative + "\r\n"), 1);
}

INSTANTIATE_TEST_SUITE_P (WorkingFolders, UploadCommandLine, ::testing::Values (false, true), [] (const ::testing::TestParamInfo<bool>& param)
                          { return std::string (param.param ? "root" : "besideTheTempFolder"); });

//==============================================================================
class FirmwareImageFiles : public FirmwareUploadFlow, public ::testing::WithParamInterface<vesksim::UploadFault>
{
protected:
    // A fixture member, so TMPDIR points at it for the whole test body.
    vesktest::PrivateTempFolder temp { home.getFolder().getChildFile ("tmp") };
};

TEST_P (FirmwareImageFiles, ImageIsDeletedOnceTheToolHasEnded)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadFault (GetParam());

    actions->upgradeFirmware (*kick);
    // The image exists while the tool runs.
    EXPECT_EQ (temp.firmwareFiles().size(), 1u);

    ASSERT_TRUE (waitForFinalOutcome());
    // Whatever the fault, the image is gone once the tool has ended.
    EXPECT_EQ (outcomes.back().result, GetParam() == vesksim::UploadFault::none ? FirmwareUploadResult::success : FirmwareUploadResult::uploadFailed);
    EXPECT_THAT (temp.firmwareFiles(), ::testing::IsEmpty());
}

std::string faultName (const ::testing::TestParamInfo<vesksim::UploadFault>& param)
{
    switch (param.param)
    {
        case vesksim::UploadFault::none:
            return "none";
        case vesksim::UploadFault::pressButton:
            return "pressButton";
        case vesksim::UploadFault::cannotReboot:
            return "cannotReboot";
        case vesksim::UploadFault::ioError:
            return "ioError";
    }

    // Reached only for a value outside the four named cases.
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P (Faults,
                          FirmwareImageFiles,
                          ::testing::Values (vesksim::UploadFault::none, vesksim::UploadFault::cannotReboot, vesksim::UploadFault::ioError),
                          faultName);

TEST_F (FirmwareImageFiles, RefusedAndFailedRequestsLeaveNoImage)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadDuration (std::chrono::milliseconds (1000));

    actions->upgradeFirmware (*kick);
    // The refused request and the failed lookup leave the count at the one running upload's image.
    actions->uploadSelectedFirmware (*snare, "Clap", 7); // refused: one upload at a time
    actions->uploadSelectedFirmware (*snare, "Cowbell", 7); // no such drum
    EXPECT_EQ (temp.firmwareFiles().size(), 1u);

    ASSERT_TRUE (waitForFinalOutcome());
    EXPECT_EQ (first->getFlashCount(), 1);
    EXPECT_THAT (temp.firmwareFiles(), ::testing::IsEmpty());
}

TEST_F (FirmwareImageFiles, ShutDownLeavesNoImage)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadDuration (std::chrono::milliseconds (500));

    // An image written by the library and never uploaded; shutting down must remove it too.
    const auto unused = actions->firmwareLibrary.getFirmwareFile ({ "hihat", 6 });
    actions->upgradeFirmware (*kick);
    ASSERT_TRUE (first->waitForPortClosed());
    // Two images: the unused one and the running upload's.
    EXPECT_EQ (temp.firmwareFiles().size(), 2u);

    shutDown();
    EXPECT_FALSE (unused.existsAsFile());
    EXPECT_THAT (temp.firmwareFiles(), ::testing::IsEmpty());
    // Lets the messages posted after shutdown run, so any that touch released state would show up
    // here.
    vesktest::runFor (200);
}

//==============================================================================
TEST_F (FirmwareUploadFlow, ShutDownWaitsForARunningUpload)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadDuration (std::chrono::milliseconds (1000));

    actions->upgradeFirmware (*kick);
    ASSERT_TRUE (first->waitForPortClosed());
    // Returns only after the tool has ended, so the flash count is final right after.
    shutDown();

    // The tool finished flashing before anything it uses was released.
    EXPECT_EQ (first->getFlashCount(), 1);
    EXPECT_GE (countInLog ("TyCmd::Uploaded:"), 1);

    // The ending posted by the finished upload finds no controller and does nothing.
    vesktest::runFor (200);
}

TEST_F (FirmwareUploadFlow, ShutDownWhileTheToolWaitsForTheButtonEndsTheTool)
{
    ASSERT_NO_FATAL_FAILURE (startWithTwoModules());
    first->setUploadFault (vesksim::UploadFault::pressButton);

    actions->upgradeFirmware (*kick);
    // Shuts down while the tool waits for a press.
    ASSERT_TRUE (first->waitForButtonRequest (std::chrono::milliseconds (longWaitMs)));
    shutDown();

    // The tool is ended before any flash, and the board stops waiting.
    EXPECT_EQ (first->getFlashCount(), 0);
    EXPECT_TRUE (vesktest::runUntil ([&]
                                     { return ! first->isWaitingForButton(); },
                                     longWaitMs));
}
} // namespace
