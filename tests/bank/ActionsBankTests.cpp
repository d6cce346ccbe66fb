/*
 * Drives a bank load through the full controller. Each test plugs a simulated module into the rack
 * and waits until the controller has it ready. It then answers the folder chooser through a
 * replaced callback, calls loadBank, and judges the result by three things: the outcomes the
 * controller publishes, its log, and what the simulated module received. The chooser callback
 * records each folder it is asked to start in and returns whatever the test put in chosen. The
 * cases cover the remembered folder, a cancel, repeated clicks, a module removed while the chooser
 * is open, a shutdown mid-upload and chosen paths that are not folders.
 */
#include "BankFixture.h"

#include "jobs/Actions.h"

#include <gmock/gmock.h>

#include <iostream>

namespace
{
using banktest::presetText;
using banktest::presetValues;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bound in milliseconds for each runUntil wait in these tests.
constexpr int longWaitMs = 30000;

/** The controller over a simulated rack, started the way start-up starts it, with
    the folder chooser answered by the test. */
class LoadBank : public ::testing::Test
{
protected:
    // rack.setEnvironment() runs before the controller is made. The device monitor starts last,
    // after the chooser and the outcome subscription are in place, so no discovered module is
    // handled before those hooks exist.
    LoadBank()
    {
        rack.setEnvironment();
        folder = home.getFolder().getChildFile ("bank");
        folder.createDirectory();

        actions = std::make_unique<vesk::Actions>();
        actions->firmwareLibrary.versions = { 3, 5, 6, 7 };
        actions->installDeviceListCallback();
        // Stands in for the modal chooser. It records the folder the chooser would open in and
        // returns chosen; chosen left as a default File plays a cancelled dialog.
        actions->chooseBankFolder = [this] (const juce::File& start)
        {
            chooserStarts.push_back (start);
            return chosen;
        };
        // Outcomes are kept in arrival order, so outcomes[0] belongs to the first load and
        // outcomes.size() counts the loads that have ended.
        actions->bankOutcomeSubject.get_observable().subscribe ([this] (const vesk::BankOutcome& o)
                                                                { outcomes.push_back (o); });
        actions->tyCmd.startDeviceMonitor();
    }

    // actions may already be null here, after a test has destroyed the controller itself; the
    // device monitor is then not touched. On a failed test the shared log is printed.
    ~LoadBank() override
    {
        if (actions != nullptr)
            actions->tyCmd.stopDeviceMonitor();

        if (HasFailure())
            std::cout << "---- application log ----\n"
                      << banktest::logText() << "\n-------------------------" << std::endl;

        // The controller is destroyed here, after the log is printed, rather than by the member's
        // own destruction.
        actions.reset();
    }

    // Keeps the last module found that has finished its handshake and holds property "4", whatever
    // its location. It returns null when the wait runs out, and tests catch that with ASSERT_NE.
    // The received bytes are cleared so later checks see only the load's traffic.
    vesk::HardwareModule* readyKick (vesksim::SimModule*& sim)
    {
        vesksim::ModuleSettings settings;
        settings.location = "usb-1-1";
        sim = &rack.addModule (settings);

        vesk::HardwareModule* ready = nullptr;
        vesktest::runUntil ([&]
                            {
                                for (auto& m : actions->appModel.modules)
                                    if (m->connectionState.get() == vesk::ConnectionState::handshakeComplete
                                        && m->moduleProperties.hasProperty ("4"))
                                        ready = m.get();

                                return ready != nullptr; },
                            longWaitMs);
        sim->clearReceived();
        return ready;
    }

    // Always a version-4 kick preset; only the file name changes, and the name decides whether and
    // where the file is listed.
    void writePreset (const juce::String& name, const std::vector<float>& values)
    {
        folder.getChildFile (name).replaceWithText (presetText (4, "kick", values));
    }

    // True once any outcome has arrived, false when longWaitMs passes first.
    bool waitForOutcome()
    {
        return vesktest::runUntil ([this]
                                   { return ! outcomes.empty(); },
                                   longWaitMs);
    }

    vesktest::TempHome home;
    vesksim::SimRack rack;
    juce::File folder;
    juce::File chosen;
    std::unique_ptr<vesk::Actions> actions;
    std::vector<juce::File> chooserStarts;
    std::vector<vesk::BankOutcome> outcomes;
};

// The first load opens the chooser in the home folder and remembers the chosen folder; the second
// opens it there. Both loads go through, so the log holds each load line twice.
TEST_F (LoadBank, ChosenFolderIsUploadedAndRememberedAsTheNextStart)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = readyKick (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("one.vsk", presetValues (66, 1.0f, false));
    chosen = folder;

    actions->loadBank (*kick);
    ASSERT_TRUE (waitForOutcome());
    EXPECT_TRUE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 1);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    EXPECT_EQ (outcomes[0].message, "1 preset stored");
    EXPECT_EQ (actions->lastBankFolder, folder);
    // The folder's single preset goes to slot 0, which is the only save the module sees.
    EXPECT_THAT (banktest::linesStartingWith (*sim, "!save"), ElementsAre ("!save 0"));

    // outcomes is not cleared, so the second load has ended once there are two.
    actions->loadBank (*kick);
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return outcomes.size() == 2; },
                                     longWaitMs));

    ASSERT_EQ (chooserStarts.size(), 2u);
    EXPECT_EQ (chooserStarts[0], juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    EXPECT_EQ (chooserStarts[1], folder);
    EXPECT_EQ (banktest::countInLog ("Actions::Load bank for kick"), 2);
    EXPECT_EQ (banktest::countInLog ("Actions::Load presets from " + folder.getFullPathName()), 2);
}

// An empty chosen ends the load right after the chooser. Nothing is listed, the monitor is not
// stopped, no job thread runs, the module is not marked, and neither an outcome nor a byte is
// produced.
TEST_F (LoadBank, CancelledChooserChangesNothing)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = readyKick (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("one.vsk", presetValues (66, 1.0f, false));

    actions->loadBank (*kick); // chosen is empty: cancelled
    // There is nothing to wait for, so the loop runs a fixed 300 ms to give any work that started
    // a chance to show.
    vesktest::runFor (300);

    EXPECT_EQ (chooserStarts.size(), 1u);
    EXPECT_EQ (banktest::countInLog ("Actions::Load bank for kick"), 1);
    EXPECT_EQ (banktest::countInLog ("Actions::Load presets from "), 0);
    EXPECT_EQ (banktest::countInLog ("TyCmd::Stop device monitor"), 0);
    EXPECT_EQ (actions->lastBankFolder, juce::File());
    EXPECT_FALSE (actions->loadBankAction.isThreadRunning());
    EXPECT_FALSE (kick->sendingBankPresets.get());
    EXPECT_THAT (outcomes, IsEmpty());
    EXPECT_EQ (sim->receivedBytes(), "");
}

// A silent module keeps the upload waiting after its first save. The test clicks twice more, once
// right after the start and once during that wait, and neither click opens the chooser again.
TEST_F (LoadBank, SecondClickWhileTheUploadRunsDoesNothing)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = readyKick (sim);
    ASSERT_NE (kick, nullptr);
    sim->setSilent (true);
    writePreset ("one.vsk", presetValues (66, 1.0f, false));
    chosen = folder;

    actions->loadBank (*kick);
    // Either state counts; which one holds at this instant depends on how far the job thread has
    // got.
    EXPECT_TRUE (actions->loadBankAction.isThreadRunning() || actions->bankLoader.isBusy());
    actions->loadBank (*kick); // while the job thread runs

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! banktest::linesStartingWith (*sim, "!save").empty(); },
                                     longWaitMs));
    actions->loadBank (*kick); // while the module is waited for

    EXPECT_EQ (chooserStarts.size(), 1u);
    EXPECT_EQ (banktest::countInLog ("Actions::Load bank for kick"), 1);

    // This is the reply the upload waits for after a save; with one preset it ends the upload.
    sim->sendLine ("!quadState:0");
    ASSERT_TRUE (waitForOutcome());
    EXPECT_TRUE (outcomes[0].completed);
}

// The board is removed while the chooser is open. When the chooser then returns a real folder, the
// load must find the module gone and start nothing.
TEST_F (LoadBank, ModuleRemovedWhileTheChooserIsOpenGetsNoUpload)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = readyKick (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("one.vsk", presetValues (66, 1.0f, false));

    // The chooser is modal: the message loop runs while it is open.
    actions->chooseBankFolder = [this, kick] (const juce::File&)
    {
        // A copy is passed, rather than a reference into the module being removed.
        auto board = kick->device;
        actions->appModel.removeDevice (board);
        return folder;
    };

    actions->loadBank (*kick);
    vesktest::runFor (300);

    EXPECT_FALSE (actions->loadBankAction.isThreadRunning());
    EXPECT_FALSE (actions->bankLoader.isBusy());
    EXPECT_EQ (banktest::countInLog ("Actions::Load presets from "), 0);
    EXPECT_EQ (sim->receivedBytes(), "");
}

// Two presets keep the upload unfinished after the first save. Destroying the controller while it
// waits must end the job, so a reply sent afterwards produces no outcome.
TEST_F (LoadBank, ShutDownWhileTheModuleIsWaitedForEndsEverything)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = readyKick (sim);
    ASSERT_NE (kick, nullptr);
    sim->setSilent (true);
    writePreset ("one.vsk", presetValues (66, 1.0f, false));
    writePreset ("two.vsk", presetValues (66, 1.0f, false));
    chosen = folder;

    actions->loadBank (*kick);
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! banktest::linesStartingWith (*sim, "!save").empty(); },
                                     longWaitMs));

    // The fixture's destructor skips this step once actions is null, so it is done here before the
    // reset.
    actions->tyCmd.stopDeviceMonitor();
    actions.reset();

    // A reply that arrives now reaches nothing.
    sim->sendLine ("!quadState:0");
    vesktest::runFor (300);
    EXPECT_THAT (outcomes, IsEmpty());
}

// The fallback is the home folder both when no folder is remembered and when the remembered one no
// longer exists.
TEST_F (LoadBank, ChooserStartsInTheLastBankFolderWhileItExistsElseInTheHomeFolder)
{
    const auto homeFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (actions->getBankChooserStart(), homeFolder);

    actions->lastBankFolder = folder;
    EXPECT_EQ (actions->getBankChooserStart(), folder);

    ASSERT_TRUE (folder.deleteRecursively());
    EXPECT_EQ (actions->getBankChooserStart(), homeFolder);
}

// The LoadBank fixture, run once for each chosen path that is not a folder.
class LoadBankNotAFolder : public LoadBank, public ::testing::WithParamInterface<const char*>
{
};

// Each path must end the load with one failed outcome naming the path. This happens before any
// listing, monitor stop, job thread or byte to the module.
TEST_P (LoadBankNotAFolder, EndsWithANoteAndStartsNothing)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = readyKick (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("one.vsk", presetValues (66, 1.0f, false));
    folder.getChildFile ("file.vsk").replaceWithText ("not a folder");

    const juce::String which (GetParam());
    // The program's own file is a path that exists outside the bank folder; the other names are
    // resolved inside the folder, one naming a plain file and one naming nothing.
    chosen = which == "program" ? juce::File::getSpecialLocation (juce::File::currentApplicationFile)
                                : folder.getChildFile (which);

    actions->loadBank (*kick);
    vesktest::runFor (300);

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 0);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    // The outcome gives only the file name, while the log line gives the full path.
    EXPECT_EQ (outcomes[0].message, chosen.getFileName() + " is not a folder");
    EXPECT_EQ (banktest::countInLog ("Actions::Load bank cancelled: " + chosen.getFullPathName() + " is not a folder"), 1);

    EXPECT_EQ (actions->lastBankFolder, juce::File());
    EXPECT_EQ (banktest::countInLog ("Actions::Load presets from "), 0);
    EXPECT_EQ (banktest::countInLog ("TyCmd::Stop device monitor"), 0);
    EXPECT_FALSE (actions->loadBankAction.isThreadRunning());
    EXPECT_FALSE (actions->bankLoader.isBusy());
    EXPECT_FALSE (kick->sendingBankPresets.get());
    EXPECT_EQ (sim->receivedBytes(), "");
}

INSTANTIATE_TEST_SUITE_P (Paths, LoadBankNotAFolder, ::testing::Values ("program", "file.vsk", "missing"));
} // namespace
