#include "CardTestSupport.h"

#include "ui/ModuleSelectView.h"

#include <gmock/gmock.h>

namespace
{
using R = juce::Rectangle<int>;
using SafeCard = juce::Component::SafePointer<vesk::ModuleSummaryPanel>;

/** A strip the size the main window gives it, fed with modules that are never connected. */
class Strip : public cardtest::CardTest
{
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        strip = std::make_unique<vesk::ModuleSelectView>();
        strip->setBounds (10, 10, 1100, 320);
    }

    void TearDown() override
    {
        // The strip goes before the modules, as in the application.
        strip.reset();
        modules.clear();
        boards.clear();
        CardTest::TearDown();
    }

    vesk::HardwareModule& makeReadyModule (const juce::String& location, const juce::String& type = "kick")
    {
        boards.push_back (std::make_unique<vesk::BoardDevice> (cardtest::makeBoard (location, juce::String (4490640 + (int) boards.size()))));
        modules.push_back (cardtest::makeModule (*boards.back()));
        cardtest::completeHandshake (*modules.back(), type, 7, 4);
        return *modules.back();
    }

    vesk::HardwareModule& addReady (const juce::String& location, const juce::String& type = "kick")
    {
        auto& module = makeReadyModule (location, type);
        strip->addModule (module);
        return module;
    }

    /** What the model does: announce the removal, then delete the module. */
    void removeAndDelete (vesk::HardwareModule& module)
    {
        strip->removeModule (module);

        for (auto it = modules.begin(); it != modules.end(); ++it)
        {
            if (it->get() == &module)
            {
                modules.erase (it);
                break;
            }
        }
    }

    std::unique_ptr<vesk::ModuleSelectView> strip;
    std::vector<std::unique_ptr<vesk::BoardDevice>> boards;
    std::vector<std::unique_ptr<vesk::HardwareModule>> modules;
};

TEST_F (Strip, LaysTheCardsOutInARowInTheOrderTheModulesCame)
{
    const char* types[] = { "kick", "snare", "hihat", "clap", "klonk", "kick" };

    for (int i = 0; i < 6; ++i)
        addReady ("usb-1-" + juce::String (i + 1), types[i]);

    // The layout is posted: nothing is placed yet.
    EXPECT_EQ (strip->cards.size(), 6u);
    EXPECT_EQ (strip->cards[1]->getBounds(), R());
    cardtest::settle();

    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (strip->cards[i]->getBounds(), R (220 * (int) i, 0, 200, 260));
        EXPECT_TRUE (strip->cards[i]->isVisible());
        EXPECT_EQ (strip->getIndexOfChildComponent (strip->cards[i]), (int) i);
    }

    // The sixth card begins where the 1100-pixel strip ends.
    EXPECT_EQ (strip->cards[5]->getX(), 1100);
    EXPECT_EQ (strip->cards[4]->titleLabel.getText(), "KL");
    cardtest::saveSnapshot (*strip, "strip");
}

TEST_F (Strip, SingleCardModeShowsTheFirstCardCentredOnly)
{
    addReady ("usb-1-1");
    addReady ("usb-1-2", "snare");
    addReady ("usb-1-3", "clap");
    cardtest::settle();

    strip->singleCardMode = true;
    strip->resized();

    EXPECT_TRUE (strip->cards[0]->isVisible());
    EXPECT_EQ (strip->cards[0]->getBounds(), R (450, 0, 200, 260));
    EXPECT_FALSE (strip->cards[1]->isVisible());
    EXPECT_FALSE (strip->cards[2]->isVisible());
    cardtest::saveSnapshot (*strip, "strip-single-card");

    strip->singleCardMode = false;
    strip->resized();

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (strip->cards[i]->isVisible());
        EXPECT_EQ (strip->cards[i]->getBounds(), R (220 * (int) i, 0, 200, 260));
    }
}

TEST_F (Strip, EmptyStripLaysNothingOut)
{
    strip->singleCardMode = true;
    strip->resized();
    EXPECT_EQ (strip->getNumChildComponents(), 0);
}

TEST_F (Strip, AReturningLocationReusesItsCardWithItsPageAndChoices)
{
    auto& first = addReady ("usb-1-2", "kick");
    cardtest::settle();
    auto* card = strip->cards[0];
    card->firmwareButton.triggerClick();
    cardtest::settle();
    card->firmwareSelector.drumCombo.setSelectedId (4, juce::dontSendNotification);

    // Another module object for the same board, spelt in another case, with no removal between.
    auto& second = makeReadyModule ("USB-1-2", "snare");
    second.latestFirmwareVersion = 7;
    strip->addModule (second);
    cardtest::settle();

    ASSERT_EQ (strip->cards.size(), 1u);
    EXPECT_EQ (strip->ownedCards.size(), 1u);
    EXPECT_EQ (strip->cards[0], card);
    EXPECT_EQ (card->getModule(), &second);
    EXPECT_EQ (card->titleLabel.getText(), "SN");
    EXPECT_TRUE (card->firmwareShown);
    EXPECT_EQ (card->firmwareSelector.drumCombo.getText(), "Clap");

    // The card follows the later module only.
    second.connectionState = vesk::ConnectionState::handshakeTimedOut;
    cardtest::settle();
    EXPECT_EQ (card->titleLabel.getText(), "Timed Out");
    juce::ignoreUnused (first);
}

TEST_F (Strip, RemovingTheMiddleCardMovesTheOthersLeftOnceItIsDeleted)
{
    addReady ("usb-1-1");
    auto& middle = addReady ("usb-1-2", "snare");
    addReady ("usb-1-3", "clap");
    cardtest::settle();

    const SafeCard removed (strip->cards[1]);
    auto* last = strip->cards[2];

    removeAndDelete (middle);

    // Out of the list at once, still a child until the deferred step.
    ASSERT_EQ (strip->cards.size(), 2u);
    EXPECT_EQ (strip->cards[1], last);
    EXPECT_EQ (strip->ownedCards.size(), 3u);
    EXPECT_EQ (strip->ownedCards.back().get(), removed.getComponent());
    EXPECT_EQ (removed->getParentComponent(), strip.get());
    EXPECT_EQ (removed->getModule(), nullptr);

    cardtest::settle();

    EXPECT_EQ (removed.getComponent(), nullptr);
    EXPECT_EQ (strip->ownedCards.size(), 2u);
    EXPECT_EQ (strip->getNumChildComponents(), 2);
    EXPECT_EQ (strip->cards[0]->getX(), 0);
    EXPECT_EQ (last->getX(), 220);
}

TEST_F (Strip, ARefreshPostedForARemovedCardDoesNothing)
{
    auto& module = addReady ("usb-1-1");
    cardtest::settle();
    const SafeCard card (strip->cards[0]);
    ASSERT_EQ (card->titleLabel.getText(), "BD");

    // A change posts a refresh; the module goes before the refresh runs.
    module.connectionState = vesk::ConnectionState::handshakeTimedOut;
    EXPECT_FALSE (module.onPropertyChange == nullptr);
    strip->removeModule (module);
    EXPECT_TRUE (module.onPropertyChange == nullptr);
    removeAndDelete (module);

    // The refresh would otherwise read the deleted module (AddressSanitizer watches).
    ASSERT_NE (card.getComponent(), nullptr);
    card->refresh();
    EXPECT_EQ (card->titleLabel.getText(), "BD");
    cardtest::settle();
    EXPECT_EQ (card.getComponent(), nullptr);
}

TEST_F (Strip, ALocationThatComesBackBeforeTheDeletionGetsANewCardThatStays)
{
    auto& gone = addReady ("usb-1-1");
    addReady ("usb-1-2", "snare");
    cardtest::settle();
    const SafeCard old (strip->cards[0]);

    removeAndDelete (gone);
    addReady ("usb-1-1", "hihat");
    cardtest::settle();

    EXPECT_EQ (old.getComponent(), nullptr);
    ASSERT_EQ (strip->cards.size(), 2u);
    EXPECT_EQ (strip->ownedCards.size(), 2u);
    EXPECT_EQ (strip->cards[1]->titleLabel.getText(), "HH");
    EXPECT_EQ (strip->cards[1]->getX(), 220);
    EXPECT_EQ (strip->cards[0]->titleLabel.getText(), "SN");
}

TEST_F (Strip, WorkQueuedWhenTheStripGoesDoesNothing)
{
    auto& module = addReady ("usb-1-1");
    auto& removed = addReady ("usb-1-2");

    // Queued: two layouts, two first renders, a refresh, a deferred deletion.
    module.changingFirmware = true;
    removeAndDelete (removed);
    strip.reset();

    cardtest::settle();

    // The module outlives its card: its changes post work that finds nothing.
    module.changingFirmware = false;
    cardtest::settle();
}
} // namespace
