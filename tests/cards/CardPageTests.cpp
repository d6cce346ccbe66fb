/*
 * Tests the card's pages, main, options and firmware, and its fixed layout. The card publishes
 * each page it shows through getSummaryViewObservable, which the fixture collects in pages. Tests
 * switch pages with the options and firmware buttons and with a title click. They check which
 * children are visible, the upgrade button's text and state, every child's bounds, and the painted
 * outline.
 */
#include "CardFixture.h"

#include <gmock/gmock.h>

namespace
{
using ::testing::ElementsAre;
using vesk::SummaryViewId;

class CardPages : public cardtest::CardFixture
{
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        showReadyModule ("kick", 7, 4, 7);
    }
};

TEST_F (CardPages, StartOnTheMainPageAndReplayThePageToNewSubscribers)
{
    EXPECT_THAT (pages, ElementsAre (SummaryViewId::main));
    EXPECT_FALSE (card->optionsShown);
    EXPECT_FALSE (card->firmwareShown);
    cardtest::saveSnapshot (*card, "card-main");

    click (card->firmwareButton);

    std::vector<SummaryViewId> late;
    // Subscribing after the switch and unsubscribing at once still delivers "firmware", so the
    // observable replays the current page to a new subscriber.
    card->getSummaryViewObservable().subscribe ([&late] (SummaryViewId page)
                                                { late.push_back (page); })
        .unsubscribe();
    EXPECT_THAT (late, ElementsAre (SummaryViewId::firmware));
}

TEST_F (CardPages, OptionsPageHidesTheMainButtonsAndASecondClickCloses)
{
    click (card->optionsButton);

    EXPECT_TRUE (card->optionsShown);
    EXPECT_THAT (pages, ElementsAre (SummaryViewId::main, SummaryViewId::options));
    // On the options page locate, loadBank and upgrade are hidden, while title, SD, version, morph
    // and both page buttons stay.
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAre ("title", "sd", "version", "morph", "options", "firmware", "optionsPage"));
    EXPECT_EQ (card->optionsPanel.getBounds(), juce::Rectangle<int> (8, 120, 184, 122));
    cardtest::saveSnapshot (*card, "card-options");

    click (card->optionsButton);

    EXPECT_FALSE (card->optionsShown);
    EXPECT_THAT (pages, ElementsAre (SummaryViewId::main, SummaryViewId::options, SummaryViewId::main));
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAre ("title", "sd", "version", "morph", "locate", "loadBank", "upgrade", "options", "firmware"));
}

// Opening the firmware page from the options page closes the options page, with no step back to
// main. The upgrade button stays visible, is enabled and reads "Upload Firmware". Leaving the page
// restores "Upgrade Firmware", which is disabled for this module.
TEST_F (CardPages, FirmwarePageKeepsTheUploadButtonAndClosesTheOptionsPage)
{
    click (card->optionsButton);
    click (card->firmwareButton);

    EXPECT_TRUE (card->firmwareShown);
    EXPECT_FALSE (card->optionsShown);
    EXPECT_THAT (pages, ElementsAre (SummaryViewId::main, SummaryViewId::options, SummaryViewId::firmware));
    EXPECT_THAT (cardtest::visibleParts (*card), ElementsAre ("title", "sd", "version", "morph", "upgrade", "options", "firmware", "firmwarePage"));
    EXPECT_EQ (card->upgradeButton.getButtonText(), "Upload Firmware");
    EXPECT_TRUE (card->upgradeButton.isEnabled());
    EXPECT_EQ (card->firmwareSelector.getBounds(), juce::Rectangle<int> (8, 120, 184, 66));
    cardtest::saveSnapshot (*card, "card-firmware");

    click (card->firmwareButton);
    EXPECT_FALSE (card->firmwareShown);
    EXPECT_EQ (pages.back(), SummaryViewId::main);
    EXPECT_EQ (card->upgradeButton.getButtonText(), "Upgrade Firmware");
    EXPECT_FALSE (card->upgradeButton.isEnabled());
}

TEST_F (CardPages, ClickOnTheTitleReturnsToTheMainPage)
{
    click (card->optionsButton);
    clickTitle();

    EXPECT_FALSE (card->optionsShown);
    EXPECT_FALSE (card->firmwareShown);
    EXPECT_EQ (pages.back(), SummaryViewId::main);
    EXPECT_TRUE (card->locateButton.isVisible());
    EXPECT_EQ (card->locateButton.getBounds(), juce::Rectangle<int> (32, 120, 140, 28));
    EXPECT_EQ (card->loadBankButton.getBounds(), juce::Rectangle<int> (32, 158, 140, 28));

    // A release anywhere else on the card changes nothing.
    click (card->firmwareButton);
    const auto before = pages.size();
    // The release lands at (0, 0), outside the title that starts at x 35. The page list must not
    // grow, and the firmware page must stay open.
    card->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                     {},
                                     {},
                                     1.0f,
                                     0.0f,
                                     0.0f,
                                     0.0f,
                                     0.0f,
                                     card.get(),
                                     card.get(),
                                     juce::Time::getCurrentTime(),
                                     {},
                                     juce::Time::getCurrentTime(),
                                     1,
                                     false));
    EXPECT_EQ (pages.size(), before);
    EXPECT_TRUE (card->firmwareShown);
}

// A timed-out handshake hides the firmware page behind a title-only display. Completing the
// handshake brings the page back with the upload label, so the card remembers the open page.
TEST_F (CardPages, PagesComeBackAfterATitleOnlyDisplay)
{
    click (card->firmwareButton);

    module->connectionState = vesk::ConnectionState::handshakeTimedOut;
    cardtest::settle();
    EXPECT_EQ (card->titleLabel.getText(), "Timed Out");
    EXPECT_FALSE (card->firmwareSelector.isVisible());

    module->connectionState = vesk::ConnectionState::handshakeComplete;
    cardtest::settle();
    EXPECT_TRUE (card->firmwareSelector.isVisible());
    EXPECT_EQ (card->upgradeButton.getButtonText(), "Upload Firmware");
}

//==============================================================================
struct LayoutCase
{
    const char* name;
    int firmware;
    bool locate;
};

class CardLayout : public cardtest::CardFixture, public ::testing::WithParamInterface<LayoutCase>
{
};

// Firmware 7 shows the locate button at y 120 and pushes loadBank down to y 158. Firmware 3 hides
// locate, and loadBank moves up to y 120. No other child moves between the two cases.
TEST_P (CardLayout, PlacesEveryChild)
{
    const auto& c = GetParam();
    showReadyModule ("kick", c.firmware);
    // showReadyModule may change locate's visibility after the last layout, so resized runs again
    // before the bounds are read.
    card->resized();

    using R = juce::Rectangle<int>;
    EXPECT_EQ (card->titleLabel.getBounds(), R (35, 8, 133, 28));
    EXPECT_EQ (card->versionLabel.getBounds(), R (144, 232, 50, 28));
    EXPECT_EQ (card->sdLabel.getBounds(), R (6, 232, 50, 28));
    EXPECT_EQ (card->morphDisplay.getBounds(), R (75, 40, 50, 50));
    EXPECT_EQ (card->locateButton.isVisible(), c.locate);
    EXPECT_EQ (card->loadBankButton.getBounds(), R (32, c.locate ? 158 : 120, 140, 28));
    EXPECT_EQ (card->upgradeButton.getBounds(), R (32, 196, 140, 28));
    EXPECT_EQ (card->spinner.getBounds(), R (0, 0, 200, 260));
    EXPECT_EQ (card->optionsButton.getBounds(), R (8, 8, 24, 24));
    EXPECT_EQ (card->firmwareButton.getBounds(), R (168, 8, 24, 24));
    EXPECT_EQ (card->firmwareSelector.getBounds(), R (8, 120, 184, 66));
    EXPECT_EQ (card->optionsPanel.getBounds(), R (8, 120, 184, 122));

    if (c.locate)
    {
        EXPECT_EQ (card->locateButton.getBounds(), R (32, 120, 140, 28));
    }
}

INSTANTIATE_TEST_SUITE_P (Cards,
                          CardLayout,
                          ::testing::Values (LayoutCase { "WithLocate", 7, true }, LayoutCase { "WithoutLocate", 3, false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

// At 300 by 200 the right-hand parts follow the card's edges: firmwareButton x is 300 - 32 = 268,
// versionLabel x is 300 - 56 = 244, and its y is 200 - 28 = 172. The title keeps its
// 200-pixel-card rectangle from x 35 to 168.
TEST_F (CardPages, TitleRectangleFollowsThePanelWidthNotTheCardsWidth)
{
    card->setSize (300, 200);

    EXPECT_EQ (card->titleLabel.getBounds(), juce::Rectangle<int> (35, 8, 133, 28));
    EXPECT_EQ (card->firmwareButton.getBounds(), juce::Rectangle<int> (268, 8, 24, 24));
    EXPECT_EQ (card->versionLabel.getBounds(), juce::Rectangle<int> (244, 172, 50, 28));
}

TEST_F (CardPages, OutlineIsAWhiteRoundedFrameWithNoFill)
{
    const auto image = card->createComponentSnapshot (card->getLocalBounds(), false, 1.0f);

    // A one-pixel line on the pixel edge at 1.0 covers two pixel columns by half each.
    const auto isOutline = [&image] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return c.getAlpha() > 100 && c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200;
    };

    EXPECT_TRUE (isOutline (100, 1));
    EXPECT_TRUE (isOutline (1, 130));
    EXPECT_TRUE (isOutline (198, 130));
    EXPECT_TRUE (isOutline (100, 258));
    // The centre pixel and a pixel three columns inside the left edge are fully transparent, so
    // the card paints no fill behind its children.
    EXPECT_EQ (image.getPixelAt (100, 105).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (3, 130).getAlpha(), 0);
}
} // namespace
