/*
 * Exercises the message label of a module card, the only place the card shows firmware and bank
 * outcomes. The CardMessages fixture builds an Actions object, a module that never connects, and a
 * card bound to both, then completes a handshake. Tests push outcomes into the actions' subjects
 * and read the label back. They check that the card filters outcomes by board location, clears the
 * label on the user's next action, keeps it through title-only displays and after release, and
 * wraps long notes whole inside the card.
 */
#include "CardTestSupport.h"

#include "jobs/Actions.h"

#include <gmock/gmock.h>

namespace
{
using vesk::FirmwareUploadResult;

/** A card wired to a real controller, showing a module that is never connected. */
class CardMessages : public cardtest::CardTest
{
protected:
    // Actions and module are created before the card, so setActions and setModule receive live
    // objects. The handshake reports a "kick" module on firmware 6 with preset format 4. The
    // library and latestFirmwareVersion of 7 are set before the card first renders. settle then
    // lets that first render run.
    void SetUp() override
    {
        CardTest::SetUp();
        actions = std::make_unique<vesk::Actions>();
        actions->firmwareLibrary.versions = { 3, 5, 6, 7 };

        module = cardtest::makeModule (board);
        module->latestFirmwareVersion = 7;
        card = std::make_unique<vesk::ModuleSummaryPanel>();
        card->setActions (actions.get());
        card->setModule (module.get());
        card->setSize (vesk::ModuleSummaryPanel::panelWidth, 260);
        cardtest::completeHandshake (*module, "kick", 6, 4);
        cardtest::settle();
    }

    void TearDown() override
    {
        // The card goes first because it was handed raw pointers to the module and the actions,
        // and must not outlive them.
        card.reset();
        module.reset();
        actions.reset();
        CardTest::TearDown();
    }

    // Pushes a firmware outcome straight into the actions' outcome subject. Several tests read the
    // label with no settle in between, so they expect the card to react within this call.
    void publish (const juce::String& location, FirmwareUploadResult result, const juce::String& message)
    {
        actions->firmwareOutcomeSubject.get_subscriber().on_next ({ location, result, message });
    }

    void click (juce::Button& button)
    {
        button.triggerClick();
        cardtest::settle();
    }

    // A hidden label counts as empty, so every expectation of "" holds whether the card hid the
    // label or cleared its text.
    juce::String shown() const { return card->messageLabel.isVisible() ? card->messageLabel.getText() : juce::String(); }

    // Every publish aimed at this card must carry this location, compared without regard to case.
    vesk::BoardDevice board = cardtest::makeBoard ("usb-1-2");
    std::unique_ptr<vesk::Actions> actions;
    std::unique_ptr<vesk::HardwareModule> module;
    std::unique_ptr<vesk::ModuleSummaryPanel> card;
};

TEST_F (CardMessages, StartsWithoutAMessage)
{
    EXPECT_FALSE (card->messageLabel.isVisible());
    EXPECT_EQ (card->messageLabel.getText(), "");
}

// One outcome: the message that is published, and the text the label is expected to show for it.
struct OutcomeCase
{
    const char* name;
    FirmwareUploadResult result;
    const char* message;
    const char* shown;
};

class CardOutcome : public CardMessages, public ::testing::WithParamInterface<OutcomeCase>
{
};

// An outcome for usb-1-3 must leave the label empty. The same outcome for "USB-1-2" must reach
// this card even though its board says "usb-1-2". Every outcome text then sits in the same 184 by
// 52 box at (8, 38).
TEST_P (CardOutcome, ShowsTheOutcomeOfItsOwnBoardOnly)
{
    const auto& c = GetParam();

    publish ("usb-1-3", c.result, c.message);
    EXPECT_EQ (shown(), "");

    // Locations are compared ignoring case.
    publish ("USB-1-2", c.result, c.message);
    EXPECT_EQ (shown(), c.shown);
    EXPECT_EQ (card->messageLabel.getBounds(), juce::Rectangle<int> (8, 38, 184, 52));
    cardtest::saveSnapshot (*card, juce::String ("card-message-") + c.name);
}

// A success shows nothing even when it carries a message. A failure with an empty message falls
// back to "The upload failed". The name generator swaps hyphens for underscores because gtest test
// names cannot contain hyphens.
INSTANTIATE_TEST_SUITE_P (Outcomes,
                          CardOutcome,
                          ::testing::Values (OutcomeCase { "button", FirmwareUploadResult::pressButtonManually, "Press the button on the module to go on", "Press the button on the module to go on" },
                                             OutcomeCase { "failed", FirmwareUploadResult::uploadFailed, "The module could not be rebooted", "The module could not be rebooted" },
                                             OutcomeCase { "failed-silently", FirmwareUploadResult::uploadFailed, "", "The upload failed" },
                                             OutcomeCase { "success", FirmwareUploadResult::success, "Firmware uploaded", "" }),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.name).replace ("-", "_").toStdString(); });

// While the firmware is changing the spinner covers the whole card. The message must come later in
// the child order so it paints above the spinner. It must also let mouse clicks through to the
// components beneath it.
TEST_F (CardMessages, WaitingForTheButtonShowsOverTheBusyOverlayUntilTheUploadEnds)
{
    module->changingFirmware = true;
    cardtest::settle();
    publish ("usb-1-2", FirmwareUploadResult::pressButtonManually, "Press the button on the module to go on");

    ASSERT_TRUE (card->spinner.isVisible());
    EXPECT_EQ (shown(), "Press the button on the module to go on");
    EXPECT_GT (card->getIndexOfChildComponent (&card->messageLabel), card->getIndexOfChildComponent (&card->spinner));

    // It never takes the clicks meant for what lies under it.
    bool self = true, children = true;
    card->messageLabel.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    cardtest::saveSnapshot (*card, "card-message-button-busy");

    // The end of the upload clears the prompt, even though the spinner was up.
    publish ("usb-1-2", FirmwareUploadResult::success, "Firmware uploaded");
    EXPECT_EQ (shown(), "");
}

// The library loses version 3 after setup. Choosing item 1 on the firmware page and uploading must
// then report the firmware as missing, leaving the upload action idle and the module's
// changingFirmware flag unset.
TEST_F (CardMessages, AFirmwareChoiceThatFailsSaysSoAndStartsNothing)
{
    actions->firmwareLibrary.versions = { 5, 6, 7 };
    click (card->firmwareButton);
    card->firmwareSelector.firmwareVersionCombo.setSelectedId (1, juce::dontSendNotification);

    click (card->upgradeButton);

    EXPECT_EQ (shown(), "This firmware is not available");
    EXPECT_FALSE (actions->uploadFirmwareAction.isBusy());
    EXPECT_FALSE (module->changingFirmware.get());
    cardtest::saveSnapshot (*card, "card-message-firmware-page");

    // An empty library fails every choice the same way, the main page's upgrade included.
    actions->firmwareLibrary.versions.clear();
    // Closing the firmware page counts as an action on the card, so it clears the earlier message
    // before the main page's upgrade is tried.
    click (card->firmwareButton);
    EXPECT_EQ (shown(), "");
    click (card->upgradeButton);
    EXPECT_EQ (shown(), "This firmware is not available");
    EXPECT_FALSE (actions->uploadFirmwareAction.isBusy());
}

TEST_F (CardMessages, TheNextActionOnTheCardClearsTheMessage)
{
    // Each entry is one user action. The loop re-publishes the failure before each one, so every
    // action is tested against a fresh message.
    const std::function<void()> actionsOnCard[] = {
        [this]
        { click (card->locateButton); },
        [this]
        { click (card->optionsButton); },
        [this]
        { click (card->firmwareButton); },
    };

    for (const auto& act : actionsOnCard)
    {
        publish ("usb-1-2", FirmwareUploadResult::uploadFailed, "An I/O error stopped the upload");
        ASSERT_EQ (shown(), "An I/O error stopped the upload");

        act();
        EXPECT_EQ (shown(), "");
    }

    // Read-backs from the module are no action of the user's: the message stays.
    publish ("usb-1-2", FirmwareUploadResult::uploadFailed, "An I/O error stopped the upload");
    cardtest::replyEeprom (*module, 3, 1);
    cardtest::settle();
    EXPECT_EQ (shown(), "An I/O error stopped the upload");
}

// In loader mode the card shows only its title ("Reset to kick"). The message published beforehand
// must survive that switch.
TEST_F (CardMessages, AMessageStaysThroughTheTitleOnlyDisplays)
{
    publish ("usb-1-2", FirmwareUploadResult::uploadFailed, "An I/O error stopped the upload");
    module->known = true;
    module->knownType = "kick";
    module->connectionState = vesk::ConnectionState::loaderMode;
    cardtest::settle();

    EXPECT_EQ (card->titleLabel.getText(), "Reset to kick");
    EXPECT_EQ (shown(), "An I/O error stopped the upload");
    cardtest::saveSnapshot (*card, "card-message-reset");
}

// After releaseModule the card no longer reacts to outcomes, even for its own location.
TEST_F (CardMessages, ARemovedCardTakesNoMoreOutcomes)
{
    card->releaseModule();
    publish ("usb-1-2", FirmwareUploadResult::uploadFailed, "The upload failed");
    EXPECT_EQ (shown(), "");
}

struct NoteCase
{
    const char* name;
    bool bank;
    FirmwareUploadResult result;
    const char* text;
};

class CardNote : public CardMessages, public ::testing::WithParamInterface<NoteCase>
{
protected:
    // Word wrapping may drop or move the spaces at line ends. The text is therefore compared with
    // all blanks removed, which still checks every other character and its order.
    static juce::String withoutBlanks (const juce::String& text) { return text.removeCharacters (" "); }
};

// Bank outcomes and firmware outcomes end up in the same label. The fields of the bank outcome
// other than location and text are fixed for this test.
TEST_P (CardNote, IsShownWholeWithinTheCard)
{
    const auto& c = GetParam();

    if (c.bank)
        actions->bankOutcomeSubject.get_subscriber().on_next ({ "usb-1-2", 2, false, c.text });
    else
        publish ("usb-1-2", c.result, c.text);

    cardtest::settle();
    const auto& label = card->messageLabel;
    ASSERT_TRUE (label.isVisible());
    ASSERT_EQ (label.getText(), c.text);

    // On the card, above the SD and version row, starting where every note starts.
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 200, 232).contains (label.getBounds())) << label.getBounds().toString();
    EXPECT_EQ (label.getPosition(), juce::Point<int> (8, 38));
    EXPECT_GE (label.getHeight(), 52);

    // Every character in order, none dropped for an ellipsis, each line inside the box.
    const auto layout = label.getLayout();
    EXPECT_EQ (withoutBlanks (layout.lines.joinIntoString ("")), withoutBlanks (c.text)) << layout.lines.joinIntoString ("|");
    // All wrapped lines stacked at the layout's line height must fit the label's height, so no
    // line is clipped.
    EXPECT_LE ((float) layout.lines.size() * layout.lineHeight, (float) label.getHeight());

    // Each trimmed line must be at least 4 pixels narrower than the label, so no glyph touches the
    // border.
    for (const auto& line : layout.lines)
        EXPECT_LE (layout.font.getStringWidthFloat (line.trim()), (float) label.getWidth() - 4.0f) << line;

    cardtest::saveSnapshot (*card, juce::String ("card-note-") + c.name);
}

// "bank-file-unbroken" has no spaces at all. The label must break it inside words rather than cut
// it short or overflow.
INSTANTIATE_TEST_SUITE_P (Notes,
                          CardNote,
                          ::testing::Values (NoteCase { "press-then-try", false, FirmwareUploadResult::pressButtonManually, "Press the button on the module, then try again" },
                                             NoteCase { "button-not-pressed", false, FirmwareUploadResult::uploadFailed, "The module's button was not pressed in time" },
                                             NoteCase { "tool-not-started", false, FirmwareUploadResult::uploadFailed, "The board tool could not be started" },
                                             NoteCase { "no-presets", true, FirmwareUploadResult::success, "No presets for this module in the folder" },
                                             NoteCase { "bank-file", true, FirmwareUploadResult::success, "Could not read Snare Bank 2021 - Long Evening Session Take Seven (final).vsk" },
                                             NoteCase { "bank-file-unbroken", true, FirmwareUploadResult::success, "Could not convert Kick_Preset_From_The_Studio_Session_Recorded_In_The_Long_Summer_Of_2021_Take_Number_Seventeen_Final.vsk" }),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.name).replace ("-", "_").toStdString(); });
} // namespace
