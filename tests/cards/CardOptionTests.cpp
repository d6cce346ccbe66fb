/*
 * Tests how a card maps the module's "eeprom" read-backs onto its option toggles and CV combo
 * boxes, and what it publishes back. Judging by these cases, address 0 drives the SD toggle, 2 the
 * button toggle, 3 the X CV box (option 2) and 4 the Y CV box (option 3). A changed CV value is
 * echoed once as an (option, value) pair in published. Toggles echo nothing. Out-of-range CV
 * values clear the box, and the card never writes -1 to the module.
 */
#include "CardFixture.h"

#include <gmock/gmock.h>

namespace
{
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Pair = std::pair<int, int>;

class CardOptions : public cardtest::CardFixture
{
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        showReadyModule ("kick", 7);
    }

    // Each read-back is settled at once, so the card renders every value in turn.
    // BackToBackReadBacksShowOnlyTheLatestValue deliberately skips this.
    void reply (int address, int value)
    {
        cardtest::replyEeprom (*module, address, value);
        cardtest::settle();
    }
};

// For address 2 the expected states follow the bit of value 2: 7 and 2 have it and turn the toggle
// on, 5 and 0 do not. For address 0, both 1 and 255 count as on.
struct ToggleCase
{
    int address;
    int value;
    bool alwaysLoadFromSd;
    bool buttonTriggersSound;
};

class CardToggleReadBack : public CardOptions, public ::testing::WithParamInterface<ToggleCase>
{
};

// A toggle set from a read-back must not publish anything back.
TEST_P (CardToggleReadBack, SetsTheToggleWithoutWritingBack)
{
    const auto& c = GetParam();
    reply (c.address, c.value);

    EXPECT_EQ (card->optionsPanel.alwaysLoadFromSdToggle.getToggleState(), c.alwaysLoadFromSd);
    EXPECT_EQ (card->optionsPanel.buttonTriggersSoundToggle.getToggleState(), c.buttonTriggersSound);
    EXPECT_THAT (published, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P (Values,
                          CardToggleReadBack,
                          ::testing::Values (ToggleCase { 0, 1, true, false },
                                             ToggleCase { 0, 0, false, false },
                                             ToggleCase { 0, 255, true, false },
                                             ToggleCase { 2, 7, false, true },
                                             ToggleCase { 2, 5, false, false },
                                             ToggleCase { 2, 2, false, true },
                                             ToggleCase { 2, 0, false, false }));

struct CvCase
{
    int address;
    int option;
    int value;
    const char* item;
};

class CardCvReadBack : public CardOptions, public ::testing::WithParamInterface<CvCase>
{
};

TEST_P (CardCvReadBack, SelectsTheItemAndEchoesTheValueOnce)
{
    const auto& c = GetParam();
    // Address 3 belongs to the X CV box, and every other case here uses address 4 and the Y box.
    auto& box = c.address == 3 ? card->optionsPanel.xCvCombo : card->optionsPanel.yCvCombo;

    reply (c.address, c.value);
    EXPECT_EQ (box.getText(), c.item);
    EXPECT_THAT (published, ElementsAre (Pair (c.option, c.value)));

    // The same value again, and any other change of the tree, send nothing more.
    reply (c.address, c.value);
    // A repeat of the same value, or a read-back at another address, must not echo the CV value a
    // second time.
    reply (0, 1);
    EXPECT_THAT (published, ElementsAre (Pair (c.option, c.value)));
}

INSTANTIATE_TEST_SUITE_P (Values,
                          CardCvReadBack,
                          ::testing::Values (CvCase { 3, 2, 0, "X Morph" },
                                             CvCase { 3, 2, 2, "Tune Bipolar" },
                                             CvCase { 4, 3, 1, "Decay Unipolar" },
                                             CvCase { 4, 3, 2, "Decay Bipolar" }));

// Echoes follow changes per box: 3:1 gives (2,1), 4:2 gives (3,2), 3:2 gives (2,2), and the
// repeated 3:2 gives nothing.
TEST_F (CardOptions, EveryChangedReadBackIsEchoedOnce)
{
    reply (3, 1);
    reply (4, 2);
    reply (3, 2);
    reply (3, 2);

    EXPECT_THAT (published, ElementsAre (Pair (2, 1), Pair (3, 2), Pair (2, 2)));
}

// Counts the module writes the log records for one "address:value" argument, reading the log kept
// in the test's temporary home.
TEST_F (CardOptions, AValueOutOfRangeClearsTheBoxWithoutWritingMinusOneToTheModule)
{
    const auto writes = [this] (const char* argument)
    { return cardtest::countInLog (home.getFolder(), juce::String ("SerialConnection::sendCommand eepromW : ") + argument); };

    reply (3, 2);
    ASSERT_EQ (writes ("3:2"), 1);

    // Each out-of-range value (3, 255, -1) empties the X box, and the next reply of 2 restores it.
    // This gives three clear-and-restore rounds after the first 2.
    for (const auto value : { 3, 255, -1 })
    {
        SCOPED_TRACE (value);
        reply (3, value);

        EXPECT_EQ (card->optionsPanel.xCvCombo.getSelectedId(), 0);
        EXPECT_EQ (card->optionsPanel.xCvCombo.getText(), "");
        reply (3, 2);
    }

    // The page reports the cleared box as -1; the card keeps it from the module.
    EXPECT_THAT (published, ElementsAre (Pair (2, 2), Pair (2, -1), Pair (2, 2), Pair (2, -1), Pair (2, 2), Pair (2, -1), Pair (2, 2)));
    EXPECT_EQ (writes ("3:-1"), 0);
    EXPECT_EQ (writes ("3:2"), 4);
}

// Value 1 is never rendered, so it is never echoed. Value 7 is out of range, leaving the Y box at
// id 0 with no write to address 4.
TEST_F (CardOptions, BackToBackReadBacksShowOnlyTheLatestValue)
{
    // Both replies arrive before the card renders: it renders what the module holds now.
    cardtest::replyEeprom (*module, 4, 1);
    cardtest::replyEeprom (*module, 4, 7);
    cardtest::settle();

    EXPECT_EQ (card->optionsPanel.yCvCombo.getSelectedId(), 0);
    EXPECT_EQ (cardtest::countInLog (home.getFolder(), "SerialConnection::sendCommand eepromW : 4:"), 0);
}

TEST_F (CardOptions, ControlsShowTheModulesValuesOnTheOptionsPage)
{
    reply (0, 1);
    reply (2, 7);
    reply (3, 1);
    reply (4, 2);
    click (card->optionsButton);

    cardtest::saveSnapshot (*card, "card-options-read-back");
    EXPECT_TRUE (card->optionsPanel.alwaysLoadFromSdToggle.getToggleState());
    EXPECT_TRUE (card->optionsPanel.buttonTriggersSoundToggle.getToggleState());
    EXPECT_EQ (card->optionsPanel.xCvCombo.getText(), "Tune Unipolar");
    EXPECT_EQ (card->optionsPanel.yCvCombo.getText(), "Decay Bipolar");
}

// Clicking the button toggle publishes (1,1). Selecting Y item id 2 publishes (3,1), so the box's
// item ids run one above the values they stand for.
TEST_F (CardOptions, UserChangesArePublishedOnce)
{
    click (card->optionsButton);
    click (card->optionsPanel.buttonTriggersSoundToggle);
    card->optionsPanel.yCvCombo.setSelectedId (2, juce::sendNotificationSync);

    EXPECT_THAT (published, ElementsAre (Pair (1, 1), Pair (3, 1)));
}
} // namespace
