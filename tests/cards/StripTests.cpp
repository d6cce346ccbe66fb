/*
 * Tests the strip that lays out one card per module in a scrolling row. The fixture keeps the
 * boards and modules the strip is given and deletes a module only after announcing its removal.
 * Layout, first renders, refreshes and card deletion are posted work, so most tests settle before
 * checking. Cards are 200 by 260 and 220 apart. A returning location reuses its card, a removed
 * card lingers until the deferred deletion, and work queued for a gone card or strip must do
 * nothing.
 */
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
    // 1100 pixels wide, five cards fit: 4 * 220 + 200 = 1080.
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
        // Each board gets the serial 4490640 plus its index, so boards stay distinct. Boards are
        // held by unique_ptr so each keeps its address when the vector grows, since makeModule is
        // handed a reference.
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

    /** The card's bounds in the strip's own coordinates, as the user sees it placed. */
    juce::Rectangle<int> inStrip (const vesk::ModuleSummaryPanel& card) const
    {
        // Maps through the viewport, so the result shows the view's scroll position and not only
        // the card's own bounds.
        return strip->getLocalArea (&card, card.getLocalBounds());
    }

    std::unique_ptr<vesk::ModuleSelectView> strip;
    std::vector<std::unique_ptr<vesk::BoardDevice>> boards;
    std::vector<std::unique_ptr<vesk::HardwareModule>> modules;
};

TEST_F (Strip, LaysTheCardsOutInARowInTheOrderTheModulesCame)
{
    const char* types[] = { "kick", "snare", "hihat", "clap", "klonk" };

    for (int i = 0; i < 5; ++i)
        addReady ("usb-1-" + juce::String (i + 1), types[i]);

    // The layout is posted: nothing is placed yet.
    EXPECT_EQ (strip->cards.size(), 5u);
    // Until the posted layout runs, each card still has the empty rectangle it was created with.
    EXPECT_EQ (strip->cards[1]->getBounds(), R());
    cardtest::settle();

    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (strip->cards[i]->getBounds(), R (220 * (int) i, 0, 200, 260));
        EXPECT_EQ (inStrip (*strip->cards[i]), R (220 * (int) i, 0, 200, 260));
        EXPECT_TRUE (strip->cards[i]->isVisible());
        // Child order in the card area matches the order in which modules were added.
        EXPECT_EQ (strip->cardArea.getIndexOfChildComponent (strip->cards[i]), (int) i);
    }

    // Five cards fit: nothing scrolls.
    EXPECT_FALSE (strip->viewport.getHorizontalScrollBar().isVisible());
    EXPECT_EQ (strip->viewport.getViewPositionX(), 0);
    EXPECT_EQ (strip->cards[4]->titleLabel.getText(), "KL");
    cardtest::saveSnapshot (*strip, "strip");
}

// Six cards need 5 * 220 + 200 = 1300 pixels, more than 1100, so from six on the row scrolls. Each
// loop pass adds only the cards that are missing.
TEST_F (Strip, MoreThanFiveCardsScrollSoThatEveryCardCanBeReached)
{
    const char* types[] = { "kick", "snare", "hihat", "clap", "klonk", "kick", "snare", "hihat" };

    for (int count = 6; count <= 8; ++count)
    {
        SCOPED_TRACE (count);
        while ((int) strip->cards.size() < count)
            addReady ("usb-1-" + juce::String (strip->cards.size() + 1), types[strip->cards.size()]);

        cardtest::settle();

        // The row as before, with a scroll bar under the cards, clear of them.
        const auto& bar = strip->viewport.getHorizontalScrollBar();
        ASSERT_TRUE (bar.isVisible());
        const auto barInStrip = strip->getLocalArea (&bar, bar.getLocalBounds());
        // The bar sits between the cards' bottom at 260 and the strip's bottom at 320, spanning
        // the full 1100 width.
        EXPECT_GE (barInStrip.getY(), 260);
        EXPECT_LE (barInStrip.getBottom(), strip->getHeight());
        EXPECT_EQ (barInStrip.getX(), 0);
        EXPECT_EQ (barInStrip.getWidth(), 1100);

        for (size_t i = 0; i < (size_t) count; ++i)
            EXPECT_EQ (strip->cards[i]->getBounds(), R (220 * (int) i, 0, 200, 260));

        // Scrolled to the end, the last card lies wholly inside the strip.
        strip->viewport.setViewPosition (strip->cardArea.getWidth(), 0);
        const auto last = inStrip (*strip->cards.back());
        EXPECT_TRUE (R (0, 0, 1100, 260).contains (last)) << last.toString();
        EXPECT_EQ (last.getRight(), 1100);

        if (count == 8)
            cardtest::saveSnapshot (*strip, "strip-eight-cards-scrolled");

        strip->viewport.setViewPosition (0, 0);
        EXPECT_EQ (inStrip (*strip->cards[0]), R (0, 0, 200, 260));
    }

    cardtest::saveSnapshot (*strip, "strip-eight-cards");

    // The wheel scrolls the row too.
    const juce::MouseWheelDetails wheel { 0.0f, -1.0f, false, false, false };
    strip->viewport.useMouseWheelMoveIfNeeded (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                                                 {},
                                                                 {},
                                                                 juce::MouseInputSource::defaultPressure,
                                                                 juce::MouseInputSource::defaultOrientation,
                                                                 juce::MouseInputSource::defaultRotation,
                                                                 juce::MouseInputSource::defaultTiltX,
                                                                 juce::MouseInputSource::defaultTiltY,
                                                                 &strip->viewport,
                                                                 &strip->viewport,
                                                                 juce::Time::getCurrentTime(),
                                                                 {},
                                                                 juce::Time::getCurrentTime(),
                                                                 0,
                                                                 false),
                                               wheel);
    EXPECT_GT (strip->viewport.getViewPositionX(), 0);
}

// Dropping from seven to five cards removes the bar and returns the view to x 0, even though it
// was scrolled to the end before.
TEST_F (Strip, BackToFiveCardsTheScrollBarGoesAndTheRowStartsAtTheLeft)
{
    std::vector<vesk::HardwareModule*> added;

    for (int i = 0; i < 7; ++i)
        added.push_back (&addReady ("usb-1-" + juce::String (i + 1)));

    cardtest::settle();
    strip->viewport.setViewPosition (strip->cardArea.getWidth(), 0);
    ASSERT_GT (strip->viewport.getViewPositionX(), 0);

    removeAndDelete (*added[6]);
    removeAndDelete (*added[5]);
    cardtest::settle();

    EXPECT_FALSE (strip->viewport.getHorizontalScrollBar().isVisible());
    EXPECT_EQ (strip->viewport.getViewPositionX(), 0);

    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (inStrip (*strip->cards[i]), R (220 * (int) i, 0, 200, 260));
}

// Single-card mode centres the first card at (1100 - 200) / 2 = 450 and hides the rest, dropping
// the scroll bar even with eight cards. Leaving the mode restores all of them.
TEST_F (Strip, SingleCardModeWithManyCardsShowsTheFirstCentredWithoutScrolling)
{
    for (int i = 0; i < 8; ++i)
        addReady ("usb-1-" + juce::String (i + 1));

    cardtest::settle();
    strip->viewport.setViewPosition (strip->cardArea.getWidth(), 0);

    strip->singleCardMode = true;
    strip->resized();

    EXPECT_EQ (inStrip (*strip->cards[0]), R (450, 0, 200, 260));
    EXPECT_FALSE (strip->viewport.getHorizontalScrollBar().isVisible());

    for (size_t i = 1; i < 8; ++i)
        EXPECT_FALSE (strip->cards[i]->isVisible());

    strip->singleCardMode = false;
    strip->resized();
    EXPECT_TRUE (strip->viewport.getHorizontalScrollBar().isVisible());
    EXPECT_TRUE (strip->cards[7]->isVisible());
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

// With no cards, single-card mode must neither fail nor add children.
TEST_F (Strip, EmptyStripLaysNothingOut)
{
    strip->singleCardMode = true;
    strip->resized();
    EXPECT_EQ (strip->cardArea.getNumChildComponents(), 0);
}

// A second module for the same location, spelt in another case, with no removal in between, must
// take over the existing card. The card keeps its open firmware page and drum choice (id 4,
// "Clap") but shows the new module's title.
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

// The loader module is added while the running one is still in the strip. Removing the running
// module afterwards must leave the card bound to the loader, with a single child in the card area.
TEST_F (Strip, TheEarlierModuleOfABoardGoingLeavesTheCardOfItsLaterOne)
{
    // A board that went into its bootloader: its loader module is added, then the
    // module of the firmware it ran is taken out.
    auto& running = addReady ("usb-1-2", "kick");
    cardtest::settle();
    auto* card = strip->cards[0];

    auto& loader = makeReadyModule ("usb-1-2", "snare");
    strip->addModule (loader);
    removeAndDelete (running);
    cardtest::settle();

    ASSERT_EQ (strip->cards.size(), 1u);
    EXPECT_EQ (strip->cards[0], card);
    EXPECT_EQ (card->getModule(), &loader);
    EXPECT_EQ (card->titleLabel.getText(), "SN");
    EXPECT_EQ (strip->cardArea.getNumChildComponents(), 1);

    // Its own removal still takes the card out.
    removeAndDelete (loader);
    cardtest::settle();
    EXPECT_TRUE (strip->cards.empty());
    EXPECT_EQ (strip->cardArea.getNumChildComponents(), 0);
}

// removeModule takes the card out of cards at once but keeps it in ownedCards, as a child, with no
// module. The settle runs the deferred deletion and lays out again, so the last card moves from x
// 440 to 220.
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
    EXPECT_EQ (removed->getParentComponent(), &strip->cardArea);
    EXPECT_EQ (removed->getModule(), nullptr);

    cardtest::settle();

    EXPECT_EQ (removed.getComponent(), nullptr);
    EXPECT_EQ (strip->ownedCards.size(), 2u);
    EXPECT_EQ (strip->cardArea.getNumChildComponents(), 2);
    EXPECT_EQ (strip->cards[0]->getX(), 0);
    EXPECT_EQ (last->getX(), 220);
}

// removeModule clears the module's onPropertyChange, so the deleted module cannot call back into
// the card. A refresh run after that, with the card already detached, leaves the title as it was.
// The later settle deletes the card.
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

// The new usb-1-1 module arrives after the old one is removed but before its card is deleted. It
// gets a fresh card that joins the row after the snare card, at x 220, while the old card is still
// deleted.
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

// All this work is queued before the strip is destroyed. Both settles must then run without
// touching the strip or its cards, including the one after the surviving module changes again.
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
