/*
 * Tests the help overlay shown over the module-selection strip: which of its three help pages is
 * visible, how it follows a card's page through an observable subscription, where clicks pass
 * through to the card, what its help button sends, and the connector lines and text it paints. The
 * fixture gives the window, strip and overlay fixed bounds, so the pixel coordinates in the
 * drawing tests line up with the card's position. addCard places one module card, after its
 * handshake, in the strip. visiblePage reduces the overlay's three help components to a single
 * page id, or to none when zero or several show. events::behavior sources drive the subscriptions,
 * so that resubscribing and destroying the overlay can be tested without a card.
 */
#include "ShellTestSupport.h"

#include "jobs/Actions.h"
#include "ui/HelpView.h"
#include "ui/ModuleSelectView.h"

#include <optional>
#include <vector>

namespace shelltest
{
namespace
{
    /** The overlay over a strip with one card, laid out as in the 1120 x 340 window. */
    class HelpOverlayTest : public ShellTest
    {
    protected:
        // The overlay is added after the strip, so it lies in front of it; it sits 110 pixels to
        // the right, so overlay x 327 is window x 437 and the card at overlay (350, 10) is at
        // window (460, 10).
        void SetUp() override
        {
            ShellTest::SetUp();
            window.setSize (1120, 340);
            window.setVisible (true);
            window.addAndMakeVisible (strip);
            strip.setBounds (10, 10, 1100, 320);
            window.addAndMakeVisible (*overlay);
            overlay->setBounds (110, 0, 1010, 340);
        }

        // The overlay is destroyed before the base teardown, and the single-card mode set by
        // addCard is turned off again.
        void TearDown() override
        {
            overlay.reset();
            strip.singleCardMode = false;
            ShellTest::TearDown();
        }

        /** Puts a ready card of the module into the strip, alone and centred. */
        vesk::ModuleSummaryPanel& addCard (int firmware = 7)
        {
            // The handshake makes the card ready, settle lets pending messages run, and resized
            // lays the strip out again in single-card mode so the card is centred.
            strip.addModule (*module);
            completeHandshake (*module, "kick", firmware);
            strip.singleCardMode = true;
            settle();
            strip.resized();
            return *strip.cards.front();
        }

        // Returns nullopt when no page or more than one page is visible, so overlapping pages fail
        // the comparison instead of passing.
        std::optional<vesk::SummaryViewId> visiblePage() const
        {
            std::optional<vesk::SummaryViewId> page;
            int visible = 0;

            const std::pair<const juce::Component*, vesk::SummaryViewId> pages[] = {
                { &overlay->mainHelp, vesk::SummaryViewId::main },
                { &overlay->optionsHelp, vesk::SummaryViewId::options },
                { &overlay->firmwareHelp, vesk::SummaryViewId::firmware },
            };

            for (const auto& [component, id] : pages)
            {
                if (component->isVisible())
                {
                    ++visible;
                    page = id;
                }
            }

            return visible == 1 ? page : std::nullopt;
        }

        juce::Component window;
        vesk::BoardDevice board = makeBoard ("usb-1-2");
        std::unique_ptr<vesk::HardwareModule> module = makeModule (board);
        vesk::ModuleSelectView strip;
        std::unique_ptr<vesk::HelpView> overlay = std::make_unique<vesk::HelpView>();
    };

    // A null hit, where the point lands on nothing, counts as outside.
    bool isInside (const juce::Component* component, const juce::Component& ancestor)
    {
        return component == &ancestor || (component != nullptr && ancestor.isParentOf (component));
    }
} // namespace

TEST_F (HelpOverlayTest, OpensOnTheMainHelpWithItsTitle)
{
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::main);
    EXPECT_EQ (overlay->titleLabel.getText(), "Main");
    EXPECT_EQ (overlay->panelLabel.getText(), "Panel");
    EXPECT_EQ (overlay->optionsLabel.getText(), "Options\n(v5 Only)");
    EXPECT_EQ (overlay->firmwareLabel.getText(), "Firmware\nSelector");
    // A fresh overlay has no controller to send requests to.
    EXPECT_EQ (overlay->actions, nullptr);
}

// Ids 3, -1 and 7 name no page and leave the previous page showing: 1 gives options, 3 keeps
// options, 2 gives firmware, -1 keeps firmware, 0 gives main and 7 keeps main.
TEST_F (HelpOverlayTest, ShowsTheHelpOfEachPageAndIgnoresOtherIds)
{
    struct Case
    {
        int id;
        vesk::SummaryViewId expectedPage;
        const char* expectedTitle;
    };

    // Each row starts where the previous one left the overlay.
    const Case cases[] = {
        { 1, vesk::SummaryViewId::options, "Options" },
        { 3, vesk::SummaryViewId::options, "Options" },
        { 2, vesk::SummaryViewId::firmware, "Firmware" },
        { -1, vesk::SummaryViewId::firmware, "Firmware" },
        { 0, vesk::SummaryViewId::main, "Main" },
        { 7, vesk::SummaryViewId::main, "Main" },
        { 2, vesk::SummaryViewId::firmware, "Firmware" },
        { 1, vesk::SummaryViewId::options, "Options" },
    };

    for (const auto& c : cases)
    {
        // The integer is cast to the enum unchecked, so out-of-range values reach showPage as they
        // are.
        overlay->showPage (static_cast<vesk::SummaryViewId> (c.id));
        EXPECT_EQ (visiblePage(), c.expectedPage) << "id " << c.id;
        EXPECT_EQ (overlay->titleLabel.getText(), c.expectedTitle) << "id " << c.id;
    }
}

TEST_F (HelpOverlayTest, ClicksReachTheCardExceptOnTheLabelsAndTheButton)
{
    auto& card = addCard();
    // The card must sit at this offset for the overlay's connector lines to meet its buttons.
    ASSERT_EQ (card.getScreenBounds().getTopLeft() - overlay->getScreenBounds().getTopLeft(), juce::Point<int> (350, 10));
    ASSERT_TRUE (card.optionsButton.isVisible());
    ASSERT_TRUE (card.locateButton.isVisible());

    // Maps a component's centre into window coordinates, where getComponentAt searches from the
    // front.
    const auto inWindow = [this] (const juce::Component& c)
    { return window.getLocalPoint (&c, c.getLocalBounds().getCentre()); };

    EXPECT_EQ (window.getComponentAt (inWindow (card.optionsButton)), &card.optionsButton);
    EXPECT_EQ (window.getComponentAt (inWindow (card.firmwareButton)), &card.firmwareButton);
    EXPECT_EQ (window.getComponentAt (inWindow (card.locateButton)), &card.locateButton);
    EXPECT_EQ (window.getComponentAt (inWindow (card.upgradeButton)), &card.upgradeButton);

    // The labels and the help button do catch clicks, so they hide whatever lies under them.
    for (auto* label : { &overlay->titleLabel, &overlay->panelLabel, &overlay->optionsLabel, &overlay->firmwareLabel })
        EXPECT_EQ (window.getComponentAt (inWindow (*label)), label) << label->getName();

    EXPECT_EQ (window.getComponentAt (inWindow (overlay->helpButton)), &overlay->helpButton);

    // Over a help text, beside the card: not the overlay's.
    EXPECT_FALSE (isInside (window.getComponentAt (juce::Point<int> { 200, 160 }), *overlay));
    EXPECT_FALSE (isInside (window.getComponentAt (juce::Point<int> { 800, 200 }), *overlay));
}

TEST_F (HelpOverlayTest, FollowsTheCardsPagesWhileSubscribed)
{
    auto& card = addCard();
    overlay->subscribeTo (card.getSummaryViewObservable());

    card.optionsButton.triggerClick();
    settle();
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::options);
    EXPECT_EQ (overlay->titleLabel.getText(), "Options");

    // A second click on the options button brings the card, and so the overlay, back to the main
    // page.
    card.optionsButton.triggerClick();
    settle();
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::main);

    card.firmwareButton.triggerClick();
    settle();
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::firmware);
    EXPECT_EQ (overlay->titleLabel.getText(), "Firmware");
}

TEST_F (HelpOverlayTest, OpensOnThePageTheCardShows)
{
    auto& card = addCard();
    card.firmwareButton.triggerClick();
    settle();

    // The overlay shows the card's current page as soon as it subscribes, without waiting for
    // another click.
    overlay->subscribeTo (card.getSummaryViewObservable());
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::firmware);
    EXPECT_EQ (overlay->titleLabel.getText(), "Firmware");
}

TEST_F (HelpOverlayTest, RepeatedSubscriptionsKeepOnePageAndOnlyTheLastSourceCounts)
{
    events::behavior<vesk::SummaryViewId> first { vesk::SummaryViewId::main };
    events::behavior<vesk::SummaryViewId> second { vesk::SummaryViewId::options };

    // Five subscriptions to one source must still leave a single visible page after each value.
    for (int i = 0; i < 5; ++i)
        overlay->subscribeTo (first.get_observable());

    for (const auto page : { vesk::SummaryViewId::firmware, vesk::SummaryViewId::options, vesk::SummaryViewId::main })
    {
        first.get_subscriber().on_next (page);
        EXPECT_EQ (visiblePage(), page);
    }

    overlay->subscribeTo (second.get_observable());
    // The new source's current value, options, shows at once, and values from the old source no
    // longer count.
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::options);

    first.get_subscriber().on_next (vesk::SummaryViewId::firmware);
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::options);
}

TEST_F (HelpOverlayTest, NoPageIdReachesADestroyedOverlay)
{
    events::behavior<vesk::SummaryViewId> pages { vesk::SummaryViewId::main };
    overlay->subscribeTo (pages.get_observable());
    overlay->subscribeTo (pages.get_observable());
    // The overlay is destroyed while it is still subscribed, twice, to the same source.
    overlay.reset();

    // Under the address sanitizer a call into the freed overlay would fail here.
    pages.get_subscriber().on_next (vesk::SummaryViewId::options);
    pages.get_subscriber().on_next (vesk::SummaryViewId::firmware);
    SUCCEED();
}

TEST_F (HelpOverlayTest, ItsHelpButtonReadsClearly)
{
    expectLegibleHelpButton (overlay->helpButton, "overlay-help-button");
}

TEST_F (HelpOverlayTest, HelpButtonWithoutControllerDoesNothing)
{
    // With actions null, the click neither hides the overlay nor changes its page.
    overlay->helpButton.triggerClick();
    settle();
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (visiblePage(), vesk::SummaryViewId::main);
}

TEST_F (HelpOverlayTest, HelpButtonAsksTheControllerForTheStrip)
{
    vesk::Actions actions;
    std::vector<vesk::ViewId> views;
    const auto subscription = actions.viewSubject.get_observable().subscribe ([&views] (vesk::ViewId v)
                                                                              { views.push_back (v); });
    overlay->actions = &actions;

    overlay->helpButton.triggerClick();
    settle();

    EXPECT_EQ (views, std::vector<vesk::ViewId> { vesk::ViewId::moduleList });
    // The main component hides the overlay; it does not hide itself.
    EXPECT_TRUE (overlay->isVisible());
    // The subscription is ended and the pointer cleared before the local actions object is
    // destroyed.
    subscription.unsubscribe();
    overlay->actions = nullptr;
}

TEST_F (HelpOverlayTest, EachPageDrawsItsConnectorLines)
{
    // Points are overlay coordinates, each the left end of a horizontal run 25 pixels long and 1
    // pixel high.
    struct Case
    {
        vesk::SummaryViewId page;
        std::vector<juce::Point<int>> lines;
        std::vector<juce::Point<int>> noLines;
    };

    // The two corner-button lines show on every page.
    const Case cases[] = {
        { vesk::SummaryViewId::main, { { 327, 32 }, { 550, 32 }, { 327, 146 }, { 327, 223 }, { 550, 183 } }, { { 550, 146 }, { 550, 222 } } },
        { vesk::SummaryViewId::options, { { 327, 32 }, { 550, 32 }, { 327, 146 }, { 550, 173 } }, { { 327, 223 }, { 550, 183 } } },
        { vesk::SummaryViewId::firmware, { { 327, 32 }, { 550, 32 }, { 550, 146 }, { 550, 183 }, { 550, 222 } }, { { 327, 146 }, { 327, 223 } } },
    };

    for (const auto& c : cases)
    {
        overlay->showPage (c.page);
        // The overlay is rendered over black, so the bright pixels are the ones it draws.
        const auto image = snapshotOnBlack (*overlay);
        saveSnapshot (image, "help-overlay-page-" + juce::String (static_cast<int> (c.page)));

        for (const auto& p : c.lines)
        {
            // A full run on the row and empty rows just above and below mean the line is exactly
            // one pixel thick.
            EXPECT_EQ (countBrightPixels (image, { p.x, p.y, 25, 1 }), 25) << "page " << static_cast<int> (c.page) << " line at " << p.toString();
            EXPECT_EQ (countBrightPixels (image, { p.x, p.y - 1, 25, 1 }), 0) << "page " << static_cast<int> (c.page) << " above " << p.toString();
            EXPECT_EQ (countBrightPixels (image, { p.x, p.y + 1, 25, 1 }), 0) << "page " << static_cast<int> (c.page) << " below " << p.toString();
        }

        for (const auto& p : c.noLines)
            EXPECT_EQ (countBrightPixels (image, { p.x, p.y, 25, 1 }), 0) << "page " << static_cast<int> (c.page) << " no line at " << p.toString();

        // White text on both sides of the card, and nothing drawn over the card itself.
        EXPECT_GT (countBrightPixels (image, { 10, 100, 300, 120 }), 200);
        EXPECT_GT (countBrightPixels (image, { 580, 110, 300, 120 }), 200);
        // This rectangle lies inside the card's area, at overlay x 352 to 548, which the overlay
        // must leave undrawn.
        EXPECT_EQ (countBrightPixels (image, { 352, 40, 196, 250 }), 0);
    }
}

TEST_F (HelpOverlayTest, DrawsOverTheCardWithoutHidingIt)
{
    addCard();
    // The whole window is rendered here, so the card under the overlay is drawn too.
    const auto image = snapshotOnBlack (window);
    saveSnapshot (image, "help-overlay-over-card");

    // The corner-button line in window coordinates, the card's outline and title under the overlay.
    EXPECT_EQ (countBrightPixels (image, { 437, 32, 25, 1 }), 25);
    EXPECT_GT (countBrightPixels (image, { 460, 10, 200, 260 }), 1000);
    EXPECT_GT (countBrightPixels (image, { 122, 12, 200, 66 }), 300) << "the title";
}
} // namespace shelltest
