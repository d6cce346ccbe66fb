/*
 * Exercises the bank upload through BankFixture. A simulated kick module is plugged in ready and
 * preset files are written into the fixture's folder. The test then calls startUpload or the
 * loader's load. Results are judged by the outcome, the lines the module received, the
 * sendingBankPresets marks and the order of log lines. Cases cover which files are picked and in
 * what order, the wait for a quadState reply after each save, and conversion of older presets.
 * Further cases cover refused second uploads, broken, huge or special files, a module that stops
 * answering, is unplugged or is removed, and a job thread that cannot start.
 */
#include "BankFixture.h"
#include "support/NamedPipe.h"

#include <gmock/gmock.h>

#include <sys/resource.h>

#include <limits>

namespace
{
using banktest::countInLog;
using banktest::linesStartingWith;
using banktest::logText;
using banktest::parameterLines;
using banktest::presetText;
using banktest::presetValues;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BankUpload : public banktest::BankFixture
{
protected:
    // Always a version-4 kick; the result is null when it never becomes ready.
    vesk::HardwareModule* kickModule (vesksim::SimModule*& sim, const std::string& location = "usb-1-1")
    {
        vesksim::ModuleSettings settings;
        settings.drumType = "kick";
        settings.presetVersion = 4;
        settings.location = location;
        return plugInReady (settings, sim);
    }

    /** The kick presets of the folder, as the listing gives them. */
    juce::StringArray listedNames (const juce::StringArray& names) const
    {
        // Slot order follows the folder listing, which the file system decides. The tests read the
        // listing the same way instead of assuming alphabetical order.
        juce::StringArray listed;

        for (const auto& f : presetFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (names.contains (f.getFileName()))
                listed.add (f.getFileName());

        return listed;
    }

    // Joins the groups in order: the expected lines of slot 0, its save, slot 1, its save.
    static std::vector<std::string> concatenated (std::vector<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;

        for (auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());

        return all;
    }

    size_t savesReceived (const vesksim::SimModule& sim) const { return linesStartingWith (sim, "!save").size(); }
};

// first.vsk and second.VSK are sent. The count of two stored shows that mixed.Vsk, the snare
// preset, notes.txt and the subfolder are not.
TEST_F (BankUpload, SendsThePresetsOfTheModulesTypeToSlotsInListingOrder)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);

    const auto first = presetValues (66, 1.0f, true);
    const auto second = presetValues (66, 2.0f, false);
    writePreset ("first.vsk", presetText (4, "kick", first));
    writePreset ("second.VSK", presetText (4, "KICK", second));
    writePreset ("mixed.Vsk", presetText (4, "kick", first));
    writePreset ("snare.vsk", presetText (2, "snare", presetValues (59, 1.0f, false)));
    writePreset ("notes.txt", presetText (4, "kick", first));
    presetFolder.getChildFile ("folder").createDirectory();

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());

    const auto order = listedNames ({ "first.vsk", "second.VSK" });
    ASSERT_EQ (order.size(), 2);
    // Slot 0 gets whichever of the two files the listing gives first.
    const auto& slot0 = order[0] == "first.vsk" ? first : second;
    const auto& slot1 = order[0] == "first.vsk" ? second : first;

    EXPECT_EQ (sim->receivedLines(), concatenated ({ parameterLines (slot0), { "!save 0" }, parameterLines (slot1), { "!save 1" } }));
    // first's value 0 is the special 100, while second's is 0 times 2. The first parameter line
    // therefore tells which file went to slot 0.
    EXPECT_EQ (linesStartingWith (*sim, "@100 ").front(), order[0] == "first.vsk" ? "@100 0:100" : "@100 0:0");

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_TRUE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 2);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    EXPECT_EQ (outcomes[0].message, "2 presets stored");

    ASSERT_TRUE (sim->waitForPresetCount (2));
    EXPECT_EQ (sim->getSavedPresets().size(), 2u);

    // The mark is set once when the upload starts and cleared once when it ends.
    EXPECT_THAT (markChanges (*kick), ElementsAre (true, false));
    EXPECT_FALSE (loader->isBusy());

    // Monitor stopped, folder listed, each preset sent and saved, monitor restarted.
    const auto log = logText();
    // The last stop and start are used, since plugging the module in already put monitor lines in
    // the log.
    const auto stop = log.lastIndexOf ("TyCmd::Stop device monitor");
    const auto listing = log.indexOf ("BankLoader::load from " + presetFolder.getFullPathName() + " into module kick");
    const auto sent0 = log.indexOf ("BankLoader::Sending " + presetFolder.getChildFile (order[0]).getFullPathName() + " to slot 0");
    const auto save0 = log.indexOf ("SerialConnection::sendCommand save : 0");
    const auto sent1 = log.indexOf ("BankLoader::Sending " + presetFolder.getChildFile (order[1]).getFullPathName() + " to slot 1");
    const auto start = log.lastIndexOf ("TyCmd::Start device monitor");
    EXPECT_GE (stop, 0);
    EXPECT_LT (stop, listing);
    EXPECT_LT (listing, sent0);
    EXPECT_LT (sent0, save0);
    EXPECT_LT (save0, sent1);
    EXPECT_LT (sent1, start);
    EXPECT_EQ (countInLog ("@100"), 0); // parameter lines are not logged
}

// With the module silent, the test supplies the replies. After each save the upload holds until a
// quadState line arrives, and other lines do not release it.
TEST_F (BankUpload, EachPresetWaitsForOneMoreQuadStateReply)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    sim->setSilent (true); // the test gives the replies itself

    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));
    writePreset ("b.vsk", presetText (4, "kick", presetValues (66, 3.0f, false)));

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return savesReceived (*sim) == 1; },
                                     longWaitMs));
    // The extra 300 ms shows that the second preset is held back, not merely not sent yet.
    vesktest::runFor (300);
    EXPECT_EQ (savesReceived (*sim), 1u);
    EXPECT_EQ (linesStartingWith (*sim, "@100 ").size(), 66u);
    EXPECT_TRUE (kick->sendingBankPresets.get());

    // Other replies do not release the next preset.
    sim->sendLine ("!pong");
    // "!quad:1" shares the start of the awaited word and still does not count.
    sim->sendLine ("!quad:1");
    vesktest::runFor (300);
    EXPECT_EQ (savesReceived (*sim), 1u);

    // Any letter case counts.
    sim->sendLine ("!quadstate:0");
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return savesReceived (*sim) == 2; },
                                     longWaitMs));
    vesktest::runFor (300);
    EXPECT_THAT (outcomes, IsEmpty());
    EXPECT_TRUE (kick->sendingBankPresets.get());

    // The reply after the last save ends the upload; until then the mark stays set and no outcome
    // exists.
    sim->sendLine ("!quadState:0");
    ASSERT_TRUE (waitForOutcome());
    EXPECT_TRUE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 2);
    EXPECT_FALSE (kick->sendingBankPresets.get());
    // The loader no longer listens to the module's replies once the upload has ended.
    EXPECT_FALSE (kick->responseSubject.has_observers());
    EXPECT_THAT (linesStartingWith (*sim, "!save"), ElementsAre ("!save 0", "!save 1"));
}

// A version-2 kick preset of 57 values goes out as 66 parameter lines in index order plus one
// save, 67 lines in all, and its first value keeps index 0.
TEST_F (BankUpload, OlderKickPresetIsConvertedToTheModulesSixtySixParameters)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);

    auto values = presetValues (57, 1.0f, false);
    values[0] = 0.75f; // "Level", the first parameter of both versions
    writePreset ("old.vsk", presetText (2, "kick", values));

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());
    EXPECT_TRUE (outcomes[0].completed);

    const auto lines = sim->receivedLines();
    ASSERT_EQ (lines.size(), 67u);

    for (size_t k = 0; k < 66; ++k)
        EXPECT_EQ (lines[k].rfind ("@100 " + std::to_string (k) + ":", 0), 0u) << lines[k];

    EXPECT_EQ (lines[0], "@100 0:0.75");
    EXPECT_EQ (lines[66], "!save 0");
}

// An empty folder and a missing one both end completed with nothing stored. Each module, the snare
// too, is marked and unmarked, and nothing is written to any port.
TEST_F (BankUpload, FolderWithoutPresetsMarksAndUnmarksEveryModuleWithoutSerialOutput)
{
    vesksim::SimModule* kickSim = nullptr;
    vesksim::SimModule* snareSim = nullptr;
    auto* kick = kickModule (kickSim);
    vesksim::ModuleSettings snareSettings;
    snareSettings.drumType = "snare";
    snareSettings.location = "usb-1-2";
    auto* snare = plugInReady (snareSettings, snareSim);
    ASSERT_NE (kick, nullptr);
    ASSERT_NE (snare, nullptr);

    // Each upload restarts the monitor once, so two uploads add two start lines to whatever
    // plugging in logged.
    const auto starts = countInLog ("TyCmd::Start device monitor");
    const juce::File folders[] = { presetFolder, presetFolder.getChildFile ("missing") };

    for (const auto& folder : folders)
    {
        outcomes.clear();
        ASSERT_TRUE (startUpload (*kick, folder));
        ASSERT_TRUE (waitForOutcome());
        EXPECT_TRUE (outcomes[0].completed);
        EXPECT_EQ (outcomes[0].presetsStored, 0);
        EXPECT_EQ (outcomes[0].message, "No presets for this module in the folder");
    }

    EXPECT_THAT (markChanges (*kick), ElementsAre (true, false, true, false));
    EXPECT_THAT (markChanges (*snare), ElementsAre (true, false, true, false));
    EXPECT_EQ (countInLog ("TyCmd::Start device monitor"), starts + 2);

    // The monitor runs again: a module plugged in now is found.
    vesksim::SimModule* hihatSim = nullptr;
    vesksim::ModuleSettings hihatSettings;
    hihatSettings.drumType = "hihat";
    hihatSettings.location = "usb-1-3";
    // A module found after both uploads shows the monitor really runs again.
    EXPECT_NE (plugInReady (hihatSettings, hihatSim), nullptr);

    EXPECT_EQ (kickSim->receivedBytes(), "");
    EXPECT_EQ (snareSim->receivedBytes(), "");
}

// While the job thread runs, and again while the upload waits for the reply, a second start is
// refused before any listing. After the outcome, the other folder goes through.
TEST_F (BankUpload, SecondUploadIsRefusedUntilTheFirstHasEnded)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    sim->setSilent (true);
    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));

    const auto other = home.getFolder().getChildFile ("other");
    other.createDirectory();
    other.getChildFile ("b.vsk").replaceWithText (presetText (4, "kick", presetValues (66, 5.0f, false)));

    ASSERT_TRUE (startUpload (*kick));
    EXPECT_FALSE (startUpload (*kick, other)); // the job thread runs
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return savesReceived (*sim) == 1; },
                                     longWaitMs));
    EXPECT_FALSE (startUpload (*kick, other)); // the sequence waits for the module
    EXPECT_EQ (countInLog ("BankLoader::load from "), 1);

    sim->sendLine ("!quadState:0");
    ASSERT_TRUE (waitForOutcome());
    EXPECT_EQ (outcomes[0].presetsStored, 1);

    // Once ended, the next upload runs.
    sim->setSilent (false);
    sim->clearReceived();
    outcomes.clear();
    ASSERT_TRUE (startUpload (*kick, other));
    ASSERT_TRUE (waitForOutcome());
    EXPECT_TRUE (outcomes[0].completed);
    // The other folder's values are 5 times the index, so parameter 1 being 5 shows that its
    // preset was the one sent.
    EXPECT_EQ (linesStartingWith (*sim, "@100 1:"), std::vector<std::string> { "@100 1:5" });
}

// Called directly, load gives one pair per preset sent, (0, 66) then (1, 66), the version-2 file
// included. It completes without an outcome.
TEST_F (BankUpload, LoadGivesOnePairPerPresetSentAndCompletesAtTheLastReply)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));
    writePreset ("b.vsk", presetText (2, "kick", presetValues (57, 1.0f, false)));

    std::vector<std::pair<int, int>> items;
    bool completed = false;
    // The subscription is kept so its state can be checked once the sequence completes.
    const auto subscription = loader->load (presetFolder, *kick).subscribe ([&items] (const std::pair<int, int>& item)
                                                                            { items.push_back (item); },
                                                                            [&completed]
                                                                            { completed = true; });

    // Preset 0 goes out during the subscription itself.
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0], std::make_pair (0, 66));

    ASSERT_TRUE (vesktest::runUntil ([&completed]
                                     { return completed; },
                                     longWaitMs));
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[1], std::make_pair (1, 66));
    EXPECT_FALSE (subscription.is_subscribed());
    EXPECT_FALSE (kick->responseSubject.has_observers());
    EXPECT_THAT (outcomes, IsEmpty()); // only a started upload reports
}

//==============================================================================
struct BrokenPreset
{
    // The outcome text that comes before the file name.
    const char* text;
    const char* message;
    // The logged reason follows the full path and ": ".
    const char* logged; // the start of the logged reason
};

class BrokenBankPreset : public BankUpload, public ::testing::WithParamInterface<BrokenPreset>
{
};

// A file that cannot be read or converted ends the upload before any parameter is sent and names
// the file. The mark is still cleared, the reply subscription dropped and the monitor restarted.
TEST_P (BrokenBankPreset, EndsTheUploadCleanlyWithTheFilesName)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    const auto file = writePreset ("broken.vsk", GetParam().text);

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 0);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    EXPECT_EQ (outcomes[0].message, juce::String (GetParam().message) + "broken.vsk");
    EXPECT_EQ (countInLog ("BankLoader::" + juce::String (GetParam().message) + file.getFullPathName() + ": " + GetParam().logged), 1);

    EXPECT_THAT (linesStartingWith (*sim, "@100"), IsEmpty());
    EXPECT_THAT (markChanges (*kick), ElementsAre (true, false));
    EXPECT_FALSE (kick->responseSubject.has_observers());
    // The last stop comes before the last start, so the monitor was restarted after the failure.
    EXPECT_LT (logText().lastIndexOf ("TyCmd::Stop device monitor"), logText().lastIndexOf ("TyCmd::Start device monitor"));
    EXPECT_FALSE (loader->isBusy());
}

// The three cases are a version that is no number, a version 9 the patch map lacks, and a
// version-2 preset holding a single value.
INSTANTIATE_TEST_SUITE_P (Presets,
                          BrokenBankPreset,
                          ::testing::Values (BrokenPreset { "abc\nkick\n0=1\n", "Could not read ", "stoi" },
                                             BrokenPreset { "9\nkick\n0=1\n", "Could not convert ", "Patch definition map doesn't have preset version" },
                                             BrokenPreset { "2\nkick\n0=1\n", "Could not convert ", "" }));

// Files are read when their turn comes, not at listing. The second file is broken after the first
// save, so the upload ends failed with one preset stored.
TEST_F (BankUpload, PresetBrokenAfterListingEndsTheUploadAndKeepsTheStoredOnes)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    sim->setSilent (true);

    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));
    writePreset ("b.vsk", presetText (4, "kick", presetValues (66, 2.0f, false)));
    // The file that will go to slot 1.
    const auto second = listedNames ({ "a.vsk", "b.vsk" })[1];

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return savesReceived (*sim) == 1; },
                                     longWaitMs));

    // The file of slot 1 changes before its turn: it is read again when sent.
    writePreset (second, "not a version\nkick\n");
    sim->sendLine ("!quadState:0");

    ASSERT_TRUE (waitForOutcome());
    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 1);
    EXPECT_EQ (outcomes[0].message, "Could not read " + second);
    EXPECT_EQ (linesStartingWith (*sim, "@100").size(), 66u);
    EXPECT_THAT (linesStartingWith (*sim, "!save"), ElementsAre ("!save 0"));
    EXPECT_FALSE (kick->sendingBankPresets.get());
    EXPECT_FALSE (kick->responseSubject.has_observers());
}

// The module answers the first save and then goes quiet. The upload sends the second save, waits
// replyTimeoutMs for its reply, and ends with one preset stored.
TEST_F (BankUpload, ModuleThatStopsAnsweringEndsTheUploadAfterTheReplyTimeout)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    sim->setStopAnsweringAfterSaves (1);
    loader->replyTimeoutMs = 3000; // well above a loaded machine's reply time

    for (auto name : { "a.vsk", "b.vsk", "c.vsk" })
        writePreset (name, presetText (4, "kick", presetValues (66, 1.0f, false)));

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());

    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 1);
    EXPECT_EQ (outcomes[0].message, "The module stopped answering");
    EXPECT_EQ (countInLog ("BankLoader::No answer from the module after "), 1);
    EXPECT_THAT (linesStartingWith (*sim, "!save"), ElementsAre ("!save 0", "!save 1"));
    EXPECT_FALSE (kick->sendingBankPresets.get());
    EXPECT_FALSE (kick->responseSubject.has_observers());
    // A module that stops answering stays in the model; only the upload ends.
    EXPECT_EQ (appModel->modules.size(), 1u);

    // A late reply changes nothing.
    sim->sendLine ("!quadState:0");
    vesktest::runFor (300);
    EXPECT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (savesReceived (*sim), 2u);
}

// setStopAnsweringAfterSaves (0) leaves even the first save unanswered, so nothing counts as
// stored. The 1000 ms reply time-out is the slower way the upload could end.
TEST_F (BankUpload, UnpluggedModuleIsTakenOutAtOnceAndEndsTheUpload)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    sim->setStopAnsweringAfterSaves (0);
    loader->replyTimeoutMs = 1000;
    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));
    writePreset ("b.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return savesReceived (*sim) == 1; },
                                     longWaitMs));
    sim->unplug();

    // The hung-up port takes the module out while the monitor is still stopped,
    // well before the reply time-out.
    ASSERT_TRUE (waitForOutcome());
    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 0);
    EXPECT_EQ (outcomes[0].message, "The module was disconnected");

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return appModel->modules.empty(); },
                                     longWaitMs));
    // The module's removal brings no second outcome.
    EXPECT_EQ (outcomes.size(), 1u);
}

// Removing the board ends the upload synchronously: the outcome exists as soon as removeDevice
// returns, with no message loop run in between.
TEST_F (BankUpload, ModuleRemovedDuringTheUploadEndsItAtOnce)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    sim->setSilent (true);
    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));
    writePreset ("b.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return savesReceived (*sim) == 1; },
                                     longWaitMs));

    // A copy is passed, rather than a reference into the module being removed.
    auto board = kick->device;
    appModel->removeDevice (board);

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 0);
    EXPECT_EQ (outcomes[0].message, "The module was disconnected");
    EXPECT_EQ (countInLog ("BankLoader::Module usb-1-1 removed during the bank upload"), 1);
    EXPECT_FALSE (loader->isBusy());

    // Replies that were on their way reach no one.
    sim->sendLine ("!quadState:0");
    vesktest::runFor (300);
    EXPECT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (savesReceived (*sim), 1u);
}

//==============================================================================
// What a user's preset folder may hold besides preset files.
TEST_F (BankUpload, NamedPipeInTheFolderIsSkippedWithoutBlockingTheUpload)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));
    // A FIFO named like a preset. Opening it to read would wait for a writer, and hadToRelease
    // reports whether anything did.
    vesktest::NamedPipe pipe (presetFolder.getChildFile ("b.vsk"));
    ASSERT_TRUE (pipe.wasCreated());

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());

    EXPECT_FALSE (pipe.hadToRelease()); // nothing waited for a writer
    EXPECT_TRUE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 1);
    EXPECT_THAT (linesStartingWith (*sim, "!save"), ElementsAre ("!save 0"));
    EXPECT_FALSE (kick->sendingBankPresets.get());
    EXPECT_LT (logText().lastIndexOf ("TyCmd::Stop device monitor"), logText().lastIndexOf ("TyCmd::Start device monitor"));
}

TEST_F (BankUpload, LinkToADeviceInTheFolderIsSkipped)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));
    // A symbolic link to /dev/zero named like a preset; reading it would never end. The peak
    // resident size shows whether it was read.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (presetFolder.getChildFile ("zero.vsk"), false));

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto peakBefore = usage.ru_maxrss;

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());

    getrusage (RUSAGE_SELF, &usage);
    EXPECT_LT (usage.ru_maxrss - peakBefore, 64 * 1024); // KiB: the device was not read into memory

    EXPECT_TRUE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 1);
    EXPECT_THAT (linesStartingWith (*sim, "!save"), ElementsAre ("!save 0"));
}

// Padding lines of 99 '#' plus a line feed, 100 bytes each, are added until the text passes
// 1048576 bytes. Only its size can then make the preset unreadable.
TEST_F (BankUpload, PresetFileLargerThanAnyRealOneEndsTheUploadAsUnreadable)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);

    // A well-formed kick preset padded with ignored lines to just over 1 MiB.
    auto text = presetText (4, "kick", presetValues (66, 1.0f, false));
    const std::string pad (99, '#');

    while (text.size() <= 1024 * 1024)
        text += pad + "\n";

    const auto file = writePreset ("huge.vsk", text);

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());

    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 0);
    EXPECT_EQ (outcomes[0].message, "Could not read huge.vsk");
    EXPECT_EQ (countInLog ("BankLoader::Could not read " + file.getFullPathName() + ": "), 1);
    EXPECT_THAT (linesStartingWith (*sim, "@100"), IsEmpty());
    EXPECT_FALSE (kick->sendingBankPresets.get());
}

//==============================================================================
class DrumTypeSpelling : public BankUpload, public ::testing::WithParamInterface<const char*>
{
};

// The drum type line matches the kick module in any letter case, also for a version-2 preset
// converted on the way.
TEST_P (DrumTypeSpelling, OlderPresetReachesTheKickModuleConverted)
{
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);

    auto values = presetValues (57, 1.0f, false);
    values[0] = 0.75f;
    writePreset ("old.vsk", presetText (2, GetParam(), values));

    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());

    EXPECT_TRUE (outcomes[0].completed) << outcomes[0].message;
    EXPECT_EQ (outcomes[0].presetsStored, 1);
    EXPECT_EQ (linesStartingWith (*sim, "@100").size(), 66u);
    EXPECT_THAT (linesStartingWith (*sim, "@100 0:"), ElementsAre ("@100 0:0.75"));
    EXPECT_THAT (linesStartingWith (*sim, "!save"), ElementsAre ("!save 0"));
}

INSTANTIATE_TEST_SUITE_P (Types, DrumTypeSpelling, ::testing::Values ("kick", "KICK", "Kick"));

//==============================================================================
TEST_F (BankUpload, JobThreadThatCannotStartEndsAsFailedAndLeavesNothingBusy)
{
    // startUpload reports the failure at once: the outcome is already there when it returns false,
    // and nothing is marked or sent.
    vesksim::SimModule* sim = nullptr;
    auto* kick = kickModule (sim);
    ASSERT_NE (kick, nullptr);
    writePreset ("a.vsk", presetText (4, "kick", presetValues (66, 1.0f, false)));

    // No system gives a thread a stack this large.
    thread = std::make_unique<vesk::LongRunningAction> ("LoadBank", std::numeric_limits<size_t>::max() / 2);

    EXPECT_FALSE (startUpload (*kick));
    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_FALSE (outcomes[0].completed);
    EXPECT_EQ (outcomes[0].presetsStored, 0);
    EXPECT_EQ (outcomes[0].location, "usb-1-1");
    EXPECT_EQ (outcomes[0].message, "The bank upload could not be started");
    EXPECT_EQ (countInLog ("BankLoader::Could not start the bank upload thread"), 1);
    EXPECT_FALSE (loader->isBusy());
    EXPECT_FALSE (kick->sendingBankPresets.get());
    EXPECT_EQ (sim->receivedBytes(), "");

    // The next upload, with a thread that starts, goes through.
    thread = std::make_unique<vesk::LongRunningAction> ("LoadBank");
    outcomes.clear();
    // With the replaced thread object the same module and folder upload normally, so the failed
    // start left nothing behind.
    ASSERT_TRUE (startUpload (*kick));
    ASSERT_TRUE (waitForOutcome());
    EXPECT_TRUE (outcomes[0].completed);
    EXPECT_THAT (linesStartingWith (*sim, "!save"), ElementsAre ("!save 0"));
}
} // namespace
