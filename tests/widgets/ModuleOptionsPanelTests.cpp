/*
 * Drives ModuleOptionsPanel through its toggles and CV combo boxes and checks what it publishes on
 * optionSubject, along with its starting state, items and row layout. The fixture subscribes
 * before each test and records every OptionSetting as an (option, value) pair. The cases show that
 * option 0 is the SD toggle, 1 the sound toggle, 2 the X CV box and 3 the Y CV box. A toggle
 * publishes its state after the click as 1 or 0, and a combo publishes its selected index, or -1
 * once cleared.
 */
#include "WidgetTestSupport.h"

#include "support/TestSupport.h"
#include "ui/ModuleOptionsPanel.h"

#include <vector>

namespace
{
class ModuleOptionsPanelTest : public widgettest::LookAndFeelTest
{
protected:
    void SetUp() override
    {
        LookAndFeelTest::SetUp();
        panel = std::make_unique<vesk::ModuleOptionsPanel>();
        panel->setSize (184, 122);
        // Every value that reaches the subject lands in published in order, so tests compare its
        // size and its last pair.
        subscription = panel->optionSubject.get_observable().subscribe ([this] (const vesk::OptionSetting& s)
                                                                        { published.push_back ({ s.option, s.value }); });
    }

    void TearDown() override
    {
        // Unsubscribes while the panel, and so the subject, still exists, because the callback
        // captures this and writes into published.
        subscription.unsubscribe();
        panel.reset();
        LookAndFeelTest::TearDown();
    }

    using Pair = std::pair<int, int>;

    std::unique_ptr<vesk::ModuleOptionsPanel> panel;
    events::subscription subscription;
    std::vector<Pair> published;
};

TEST_F (ModuleOptionsPanelTest, StartsWithTogglesOffAndTheCvControlsHidden)
{
    EXPECT_TRUE (panel->alwaysLoadFromSdToggle.isVisible());
    EXPECT_TRUE (panel->buttonTriggersSoundToggle.isVisible());
    EXPECT_FALSE (panel->alwaysLoadFromSdToggle.getToggleState());
    EXPECT_FALSE (panel->buttonTriggersSoundToggle.getToggleState());
    EXPECT_EQ (panel->alwaysLoadFromSdToggle.getButtonText(), "Always Load From SD");
    EXPECT_EQ (panel->buttonTriggersSoundToggle.getButtonText(), "Button Triggers Sound");

    for (auto* c : std::initializer_list<juce::Component*> { &panel->xCvLabel, &panel->yCvLabel, &panel->xCvCombo, &panel->yCvCombo })
    {
        EXPECT_EQ (c->getParentComponent(), panel.get());
        EXPECT_FALSE (c->isVisible());
    }

    EXPECT_EQ (panel->xCvLabel.getText(), "X CV");
    EXPECT_EQ (panel->yCvLabel.getText(), "Y CV");
    EXPECT_EQ (panel->xCvCombo.getSelectedItemIndex(), -1);
    EXPECT_EQ (panel->yCvCombo.getSelectedItemIndex(), -1);
    EXPECT_TRUE (published.empty());
}

TEST_F (ModuleOptionsPanelTest, OffersTheCvAssignmentsWithIdsFromOne)
{
    const juce::StringArray xItems { "X Morph", "Tune Unipolar", "Tune Bipolar" };
    const juce::StringArray yItems { "Y Morph", "Decay Unipolar", "Decay Bipolar" };

    ASSERT_EQ (panel->xCvCombo.getNumItems(), 3);
    ASSERT_EQ (panel->yCvCombo.getNumItems(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (panel->xCvCombo.getItemText (i), xItems[i]);
        EXPECT_EQ (panel->yCvCombo.getItemText (i), yItems[i]);
        EXPECT_EQ (panel->xCvCombo.getItemId (i), i + 1);
        EXPECT_EQ (panel->yCvCombo.getItemId (i), i + 1);
    }
}

// The toggles take full-width 28-pixel rows from y = 3. Each CV row is 25 high with a 3-pixel gap
// (59 + 25 + 3 = 87), with a 50-pixel label and the combo in the remaining 134 of the 184-pixel
// width.
TEST_F (ModuleOptionsPanelTest, LaysOutItsControlsInRows)
{
    EXPECT_EQ (panel->alwaysLoadFromSdToggle.getBounds(), juce::Rectangle<int> (0, 3, 184, 28));
    EXPECT_EQ (panel->buttonTriggersSoundToggle.getBounds(), juce::Rectangle<int> (0, 31, 184, 28));
    EXPECT_EQ (panel->xCvLabel.getBounds(), juce::Rectangle<int> (0, 59, 50, 25));
    EXPECT_EQ (panel->yCvLabel.getBounds(), juce::Rectangle<int> (0, 87, 50, 25));
    EXPECT_EQ (panel->xCvCombo.getBounds(), juce::Rectangle<int> (50, 59, 134, 25));
    EXPECT_EQ (panel->yCvCombo.getBounds(), juce::Rectangle<int> (50, 87, 134, 25));
}

TEST_F (ModuleOptionsPanelTest, ToggleClicksPublishTheStateAfterTheClick)
{
    // triggerClick posts the click, so the publication arrives only once the message loop runs;
    // runUntil waits for it.
    panel->alwaysLoadFromSdToggle.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return published.size() == 1; }));
    EXPECT_EQ (published.back(), Pair (0, 1));

    // The toggle is set on silently, so this click turns it off and publishes (1, 0).
    panel->buttonTriggersSoundToggle.setToggleState (true, juce::dontSendNotification);
    panel->buttonTriggersSoundToggle.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return published.size() == 2; }));
    EXPECT_EQ (published.back(), Pair (1, 0));

    // A second click on the SD toggle turns it back off, publishing (0, 0).
    panel->alwaysLoadFromSdToggle.triggerClick();
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return published.size() == 3; }));
    EXPECT_EQ (published.back(), Pair (0, 0));
}

TEST_F (ModuleOptionsPanelTest, TogglesSetWithoutNotificationPublishNothing)
{
    panel->alwaysLoadFromSdToggle.setToggleState (true, juce::dontSendNotification);
    panel->buttonTriggersSoundToggle.setToggleState (true, juce::dontSendNotification);
    vesktest::runFor (50);

    EXPECT_TRUE (published.empty());
}

struct ComboCase
{
    int option;
    int itemId;
    int published;
};

class ModuleOptionsCombo : public ModuleOptionsPanelTest, public ::testing::WithParamInterface<ComboCase>
{
};

TEST_P (ModuleOptionsCombo, PublishesTheSelectedIndexNotTheId)
{
    const auto& c = GetParam();
    // Option 2 names the X CV box; any other value here means the Y box.
    auto& box = c.option == 2 ? panel->xCvCombo : panel->yCvCombo;

    // Leave a selection to change from, so that clearing it is a change too.
    box.setSelectedId (c.itemId == 2 ? 3 : 2, juce::dontSendNotification);
    // A synchronous notification publishes before setSelectedId returns, so no waiting is needed.
    // For example, { 2, 3, 2 } preselects id 2, then selects id 3 and publishes its index 2; id 0
    // clears the box and publishes -1.
    box.setSelectedId (c.itemId, juce::sendNotificationSync);

    ASSERT_EQ (published.size(), 1u);
    EXPECT_EQ (published.back(), Pair (c.option, c.published));
}

INSTANTIATE_TEST_SUITE_P (Choices,
                          ModuleOptionsCombo,
                          ::testing::Values (ComboCase { 2, 1, 0 }, // X Morph
                                             ComboCase { 2, 3, 2 }, // Tune Bipolar
                                             ComboCase { 3, 2, 1 }, // Decay Unipolar
                                             ComboCase { 3, 1, 0 }, // Y Morph
                                             ComboCase { 2, 0, -1 }, // cleared
                                             ComboCase { 3, 0, -1 }));

TEST_F (ModuleOptionsPanelTest, AsynchronousSelectionPublishesOnceWhenItChanges)
{
    // Index 2 of the Y box is Decay Bipolar; the asynchronous notice publishes nothing until the
    // message loop runs.
    panel->yCvCombo.setSelectedItemIndex (2, juce::sendNotificationAsync);
    EXPECT_TRUE (published.empty());

    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return ! published.empty(); }));
    EXPECT_EQ (published.back(), Pair (3, 2));

    // The same selection again is no change and sends nothing.
    panel->yCvCombo.setSelectedItemIndex (2, juce::sendNotificationAsync);
    vesktest::runFor (50);
    EXPECT_EQ (published.size(), 1u);
}

TEST_F (ModuleOptionsPanelTest, ReachesEveryObserverAndNoneThatLeft)
{
    std::vector<Pair> second;
    auto other = panel->optionSubject.get_observable().subscribe ([&second] (const vesk::OptionSetting& s)
                                                                  { second.push_back ({ s.option, s.value }); });

    // Id 2 is index 1 and is seen by both observers; after other leaves, id 3 (index 2) reaches
    // only the fixture's record.
    panel->xCvCombo.setSelectedId (2, juce::sendNotificationSync);
    other.unsubscribe();
    panel->xCvCombo.setSelectedId (3, juce::sendNotificationSync);

    EXPECT_EQ (published, (std::vector<Pair> { { 2, 1 }, { 2, 2 } }));
    EXPECT_EQ (second, (std::vector<Pair> { { 2, 1 } }));
}

TEST_F (ModuleOptionsPanelTest, Snapshot)
{
    panel->buttonTriggersSoundToggle.setToggleState (true, juce::dontSendNotification);
    // The first image keeps the CV rows hidden; the second shows them with selections made
    // silently, so nothing is published.
    widgettest::saveSnapshot (*panel, "options-panel-generation-5");

    for (auto* c : std::initializer_list<juce::Component*> { &panel->xCvLabel, &panel->yCvLabel, &panel->xCvCombo, &panel->yCvCombo })
        c->setVisible (true);

    panel->xCvCombo.setSelectedItemIndex (0, juce::dontSendNotification);
    panel->yCvCombo.setSelectedItemIndex (1, juce::dontSendNotification);

    const auto image = widgettest::saveSnapshot (*panel, "options-panel-generation-6");
    // Bright pixels inside the label and combo bounds show that their text is drawn once they are
    // visible.
    EXPECT_GT (widgettest::countBrightPixels (image, panel->xCvLabel.getBounds()), 10);
    EXPECT_GT (widgettest::countBrightPixels (image, panel->yCvCombo.getBounds()), 10);
}
} // namespace
