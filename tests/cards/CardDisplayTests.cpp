/*
 * Exercises the module card's display through CardFixture. Each test sets fields on the test
 * module, such as connectionState, known, changingFirmware or model.firmware, then calls
 * cardtest::settle or card->refresh before reading the card. The checks cover label texts, which
 * parts cardtest::visibleParts reports and in what order, the busy spinner, button state and the
 * drum selector. Parameterised suites cover the title-only states, the controls gated by firmware
 * generation, the upgrade button and the drum choice, with name generators giving readable test
 * names. Several tests also save snapshots of the card under names built from the case.
 */
#include "CardFixture.h"

#include <gmock/gmock.h>

namespace
{
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vesk::ConnectionState;
using Parts = std::vector<juce::String>;

class CardDisplay : public cardtest::CardFixture
{
};

TEST_F (CardDisplay, ShowsConnectingUntilTheHandshakeThenTheModule)
{
    // The module is attached before the handshake, so the first check sees the card's
    // pre-handshake look: the title alone, reading Connecting.
    card->setModule (module.get());
    cardtest::settle();

    EXPECT_EQ (card->titleLabel.getText(), "Connecting");
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAre ("title"));
    cardtest::saveSnapshot (*card, "card-connecting");

    // The type "kick" shows as BD, and the two numbers show as v5.2 in the version label.
    cardtest::completeHandshake (*module, "kick", 5, 2);
    cardtest::settle();

    EXPECT_EQ (card->titleLabel.getText(), "BD");
    EXPECT_EQ (card->sdLabel.getText(), "SD");
    EXPECT_EQ (card->versionLabel.getText(), "v5.2");
    EXPECT_EQ (card->titleLabel.getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (card->sdLabel.getJustificationType(), juce::Justification::left);
    EXPECT_EQ (card->versionLabel.getJustificationType(), juce::Justification::right);
    // ElementsAre also fixes the order, so these nine parts must be reported in exactly this
    // sequence.
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAre ("title", "sd", "version", "morph", "locate", "loadBank", "upgrade", "options", "firmware"));
}

TEST_F (CardDisplay, ReportsAMissingSdCard)
{
    card->setModule (module.get());
    // The trailing false turns the SD label into No SD instead of SD, while the type and version
    // are shown as usual.
    cardtest::completeHandshake (*module, "hihat", 7, 4, false);
    cardtest::settle();

    EXPECT_EQ (card->titleLabel.getText(), "HH");
    EXPECT_EQ (card->sdLabel.getText(), "No SD");
    EXPECT_EQ (card->versionLabel.getText(), "v7.4");
}

struct TitleOnlyCase
{
    // Used both for the snapshot file name and, with dashes turned into underscores, for the
    // generated test name.
    const char* name;
    ConnectionState state;
    bool known;
    const char* title;
    // Expected visible parts in order, compared with ElementsAreArray.
    Parts visible;
};

class CardTitleOnly : public cardtest::CardFixture, public ::testing::WithParamInterface<TitleOnlyCase>
{
};

TEST_P (CardTitleOnly, ShowsOnlyTheTitleAndForAKnownBoardTheResetButton)
{
    const auto& c = GetParam();
    // known and knownType are set before setModule, so the card can already offer the remembered
    // type when the state changes.
    module->known = c.known;
    module->knownType = "snare";
    card->setModule (module.get());
    cardtest::settle();

    module->connectionState = c.state;
    cardtest::settle();

    EXPECT_EQ (card->titleLabel.getText(), c.title);
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAreArray (c.visible));

    // Only a known board gets the Reset button, here checked for both its text and its fixed
    // bounds of 32, 196, 140 by 28.
    if (c.known)
    {
        EXPECT_EQ (card->upgradeButton.getButtonText(), "Reset");
        EXPECT_EQ (card->upgradeButton.getBounds(), juce::Rectangle<int> (32, 196, 140, 28));
    }

    cardtest::saveSnapshot (*card, juce::String ("card-") + c.name);
}

// Whether the board is known decides the title, not the state. Known boards show Reset to snare
// with the upgrade button, in both timeout and loader mode. Unknown boards show Timed Out with
// only the title, even in loader mode. Test names such as timed_out_known come from the case name
// with dashes replaced, since gtest parameter names take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Displays,
                          CardTitleOnly,
                          ::testing::Values (TitleOnlyCase { "timed-out", ConnectionState::handshakeTimedOut, false, "Timed Out", { "title" } },
                                             TitleOnlyCase { "timed-out-known", ConnectionState::handshakeTimedOut, true, "Reset to snare", { "title", "upgrade" } },
                                             TitleOnlyCase { "loader-known", ConnectionState::loaderMode, true, "Reset to snare", { "title", "upgrade" } },
                                             TitleOnlyCase { "loader-unknown", ConnectionState::loaderMode, false, "Timed Out", { "title" } }),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.name).replace ("-", "_").toStdString(); });

TEST_F (CardDisplay, ResetDisplayStopsTheOverlayWhileTimedOutLeavesItSpinning)
{
    showReadyModule ("kick", 6);
    // Raising changingFirmware on a ready card brings up the spinner with its timer, which the
    // rest of the test starts from.
    module->changingFirmware = true;
    cardtest::settle();
    ASSERT_TRUE (card->spinner.isVisible());
    ASSERT_TRUE (card->spinner.isTimerRunning());

    // A reconnection that times out without a remembered type: "Timed Out" under the spinning overlay.
    module->connectionState = ConnectionState::handshakeTimedOut;
    cardtest::settle();
    EXPECT_EQ (card->titleLabel.getText(), "Timed Out");
    EXPECT_TRUE (card->spinner.isVisible());
    EXPECT_TRUE (card->spinner.isTimerRunning());
    cardtest::saveSnapshot (*card, "card-timed-out-busy");

    module->known = true;
    module->knownType = "kick";
    // Once the board is known and in loader mode, the Reset display hides the spinner and stops
    // its timer even though changingFirmware is still true.
    module->connectionState = ConnectionState::loaderMode;
    cardtest::settle();
    EXPECT_EQ (card->titleLabel.getText(), "Reset to kick");
    EXPECT_FALSE (card->spinner.isVisible());
    EXPECT_FALSE (card->spinner.isTimerRunning());
}

TEST_F (CardDisplay, BusyOverlayFollowsTheMarksAndStaysDuringAReconnection)
{
    showReadyModule ("kick", 6);
    EXPECT_FALSE (card->spinner.isVisible());

    // Each pass raises one busy mark alone, so either changingFirmware or sendingBankPresets must
    // be enough to show the overlay.
    for (auto* mark : { &module->changingFirmware, &module->sendingBankPresets })
    {
        *mark = true;
        cardtest::settle();
        EXPECT_TRUE (card->spinner.isVisible());
        EXPECT_TRUE (card->spinner.isTimerRunning());
        // The spinner covers the card's whole local bounds.
        EXPECT_EQ (card->spinner.getBounds(), card->getLocalBounds());

        // In front of every control, so nothing under it can be used.
        EXPECT_EQ (card->getIndexOfChildComponent (&card->spinner), card->getNumChildComponents() - 2);
        // The message label is the last child, one above the spinner, so it stays readable over
        // the overlay.
        EXPECT_EQ (card->getIndexOfChildComponent (&card->messageLabel), card->getNumChildComponents() - 1);

        // A handshake after the upload is still running: the card keeps its full look and the overlay.
        module->connectionState = ConnectionState::connecting;
        *mark = false;
        cardtest::settle();
        // During the reconnection the title keeps BD from the earlier handshake instead of
        // returning to Connecting.
        EXPECT_EQ (card->titleLabel.getText(), "BD");
        EXPECT_TRUE (card->spinner.isVisible());

        // Only a completed handshake with the mark cleared removes the overlay and stops its
        // timer. The mark is reset at the end of each pass, so the second pass starts from an idle
        // card.
        module->connectionState = ConnectionState::handshakeComplete;
        cardtest::settle();
        EXPECT_FALSE (card->spinner.isVisible());
        EXPECT_FALSE (card->spinner.isTimerRunning());
    }
}

TEST_F (CardDisplay, ResetClickOnANeverConnectedModuleShowsConnectingWithoutOverlay)
{
    module->known = true;
    module->knownType = "snare";
    card->setModule (module.get());
    // The card first shows the Reset display for a known board that never connected.
    module->connectionState = ConnectionState::loaderMode;
    cardtest::settle();

    // What the upload does to the module before the tool runs.
    module->connectionState = ConnectionState::connecting;
    module->changingFirmware = true;
    cardtest::settle();

    // Because this module never completed a handshake, the card drops back to Connecting with just
    // the title. The spinner is not among the visible parts, despite changingFirmware.
    EXPECT_EQ (card->titleLabel.getText(), "Connecting");
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAre ("title"));
}

TEST_F (CardDisplay, UnknownDrumTypeShowsTheControlsButKeepsTheLabels)
{
    card->setModule (module.get());
    cardtest::settle();
    // "cowbell" is not a type the card can name, so the title stays Connecting.
    cardtest::completeHandshake (*module, "cowbell", 7, 4);
    cardtest::settle();

    EXPECT_EQ (card->titleLabel.getText(), "Connecting");
    EXPECT_EQ (card->sdLabel.getText(), "");
    EXPECT_EQ (card->versionLabel.getText(), "");
    // The controls appear as for a ready module but without options, and the SD and version labels
    // stay empty.
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAre ("title", "sd", "version", "morph", "locate", "loadBank", "upgrade", "firmware"));
    // The firmware selector is not preset when the type has no matching drum.
    EXPECT_FALSE (card->firmwareSelector.selectionInitialised);
}

//==============================================================================
struct GenerationCase
{
    // Firmware generation of the ready module under test.
    int firmware;
    bool options;
    bool locate;
    bool cv;
    // Expected Y of the load-bank button: 120 at firmware 3 and 158 from firmware 5 on, where the
    // locate and options controls are shown.
    int loadBankY;
};

class CardGeneration : public cardtest::CardFixture, public ::testing::WithParamInterface<GenerationCase>
{
};

TEST_P (CardGeneration, GatesTheOptionsLocateAndCvControls)
{
    const auto& c = GetParam();
    showReadyModule ("snare", c.firmware);
    // resized is called directly before the load-bank button's position is read.
    card->resized();

    EXPECT_EQ (card->optionsButton.isVisible(), c.options);
    EXPECT_EQ (card->locateButton.isVisible(), c.locate);
    EXPECT_EQ (card->loadBankButton.getY(), c.loadBankY);

    // The four CV controls of the options panel are only visible from firmware 6, as the cases set
    // cv false for 3 and 5.
    for (auto* cv : std::initializer_list<juce::Component*> { &card->optionsPanel.xCvLabel, &card->optionsPanel.yCvLabel, &card->optionsPanel.xCvCombo, &card->optionsPanel.yCvCombo })
        EXPECT_EQ (cv->isVisible(), c.cv);

    cardtest::saveSnapshot (*card, "card-main-v" + juce::String (c.firmware));

    // Only generations with the options button can open the page, where both toggles must be
    // visible.
    if (c.options)
    {
        click (card->optionsButton);
        ASSERT_TRUE (card->optionsPanel.isVisible());
        EXPECT_TRUE (card->optionsPanel.alwaysLoadFromSdToggle.isVisible());
        EXPECT_TRUE (card->optionsPanel.buttonTriggersSoundToggle.isVisible());
        cardtest::saveSnapshot (*card, "card-options-v" + juce::String (c.firmware));
    }
}

INSTANTIATE_TEST_SUITE_P (Generations,
                          CardGeneration,
                          ::testing::Values (GenerationCase { 3, false, false, false, 120 },
                                             GenerationCase { 5, true, true, false, 158 },
                                             GenerationCase { 6, true, true, true, 158 },
                                             GenerationCase { 7, true, true, true, 158 }),
                          [] (const auto& testInfo)
                          { return "Firmware" + std::to_string (testInfo.param.firmware); });

TEST_F (CardDisplay, DroppingBelowGenerationFiveClosesTheOptionsPage)
{
    showReadyModule ("snare", 6);
    click (card->optionsButton);
    ASSERT_TRUE (card->optionsShown);

    // Lowering the firmware to 3 and refreshing must close an open options page, not just hide its
    // button, so optionsShown is cleared too.
    module->model.firmware = 3;
    card->refresh();

    EXPECT_FALSE (card->optionsShown);
    EXPECT_FALSE (card->optionsPanel.isVisible());
    EXPECT_FALSE (card->optionsButton.isVisible());
}

//==============================================================================
struct UpgradeCase
{
    int firmware;
    // Newest firmware on offer; 0 in the cases leaves the upgrade button disabled on the main
    // page.
    int latest;
    bool firmwarePage;
    bool enabled;
    const char* text;
};

class CardUpgradeButton : public cardtest::CardFixture, public ::testing::WithParamInterface<UpgradeCase>
{
};

TEST_P (CardUpgradeButton, IsEnabledForAnOlderFirmwareOrOnTheFirmwarePage)
{
    const auto& c = GetParam();
    showReadyModule ("clap", c.firmware, 4, c.latest);

    if (c.firmwarePage)
        click (card->firmwareButton);

    EXPECT_TRUE (card->upgradeButton.isVisible());
    EXPECT_EQ (card->upgradeButton.isEnabled(), c.enabled);
    EXPECT_EQ (card->upgradeButton.getButtonText(), c.text);
}

// On the main page the button reads Upgrade Firmware and is enabled only when the module is behind
// the latest version, so 6 against 7 is enabled while 7 against 7 and 6 against 0 are not. On the
// firmware page it reads Upload Firmware and is always enabled, even at firmware 3 with latest 0.
INSTANTIATE_TEST_SUITE_P (Versions,
                          CardUpgradeButton,
                          ::testing::Values (UpgradeCase { 6, 7, false, true, "Upgrade Firmware" },
                                             UpgradeCase { 7, 7, false, false, "Upgrade Firmware" },
                                             UpgradeCase { 6, 0, false, false, "Upgrade Firmware" },
                                             UpgradeCase { 7, 7, true, true, "Upload Firmware" },
                                             UpgradeCase { 3, 0, true, true, "Upload Firmware" }));

//==============================================================================
TEST_F (CardDisplay, OffersTheModulesOwnDrumOnceThenLeavesTheChoiceToTheUser)
{
    showReadyModule ("hihat", 7);
    // The selector is preset from the module's own type, HiHat at version 7, and marks itself
    // initialised.
    EXPECT_TRUE (card->firmwareSelector.selectionInitialised);
    EXPECT_EQ (card->firmwareSelector.drumCombo.getText(), "HiHat");
    EXPECT_EQ (card->firmwareSelector.firmwareVersionCombo.getText(), "7");

    // Id 5 is the item that reads Klonk. Setting it without notification stands in for the user's
    // own choice.
    card->firmwareSelector.drumCombo.setSelectedId (5, juce::dontSendNotification);
    // A later response from the module is handled, yet the user's choice is kept.
    module->handleResponse ("eeprom", "0:1");
    cardtest::settle();
    EXPECT_EQ (card->firmwareSelector.drumCombo.getText(), "Klonk");

    // Even a module that now reports another type leaves the choice alone.
    module->model.type = "clap";
    card->refresh();
    // Even a changed type plus refresh keeps Klonk, because the preset is made only once.
    EXPECT_EQ (card->firmwareSelector.drumCombo.getText(), "Klonk");
}

struct DrumCase
{
    const char* type;
    const char* item;
};

class CardDrumChoice : public cardtest::CardFixture, public ::testing::WithParamInterface<DrumCase>
{
};

TEST_P (CardDrumChoice, SelectsTheItemOfTheModulesType)
{
    showReadyModule (GetParam().type, 7);
    EXPECT_EQ (card->firmwareSelector.drumCombo.getText(), GetParam().item);
}

// SNARE maps to Snare, so the type is matched to its drum item without regard to case. The test
// names are the item texts.
INSTANTIATE_TEST_SUITE_P (Types,
                          CardDrumChoice,
                          ::testing::Values (DrumCase { "kick", "Kick" },
                                             DrumCase { "SNARE", "Snare" },
                                             DrumCase { "hihat", "HiHat" },
                                             DrumCase { "clap", "Clap" },
                                             DrumCase { "klonk", "Klonk" }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.item); });
} // namespace
