/*
 * Checks how UpgradeSpinner draws and hit-tests. It shows a white 96-pixel spinning animation
 * centred over a translucent black veil with rounded corners, and while visible it takes clicks
 * meant for controls beneath it. A recording look-and-feel captures the box and colour the spinner
 * asks the wait animation to use.
 */
#include "WidgetTestSupport.h"

#include "ui/UpgradeSpinner.h"

namespace
{
/** The application's look, noting where the wait animation is asked to go. */
class RecordingLookAndFeel : public vesk::VeskLookAndFeel
{
public:
    // Records the call, then draws as the application's look does, so the snapshot still holds the
    // animation.
    void drawSpinningWaitAnimation (juce::Graphics& g, const juce::Colour& c, int x, int y, int w, int h) override
    {
        colour = c;
        box = { x, y, w, h };
        ++calls;
        vesk::VeskLookAndFeel::drawSpinningWaitAnimation (g, c, x, y, w, h);
    }

    juce::Colour colour;
    juce::Rectangle<int> box;
    int calls = 0;
};

struct SpinnerCase
{
    int width, height;
    juce::Rectangle<int> animation;
};

void PrintTo (const SpinnerCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class UpgradeSpinnerBox : public ::testing::TestWithParam<SpinnerCase>
{
};

TEST_P (UpgradeSpinnerBox, CentresA96PixelAnimation)
{
    const auto& c = GetParam();
    RecordingLookAndFeel lookAndFeel;
    vesk::UpgradeSpinner spinner;
    spinner.setLookAndFeel (&lookAndFeel);
    spinner.setSize (c.width, c.height);

    widgettest::snapshot (spinner);

    EXPECT_EQ (lookAndFeel.calls, 1);
    EXPECT_EQ (lookAndFeel.box, c.animation);
    EXPECT_EQ (lookAndFeel.colour, juce::Colours::white);

    // Detaches the recording look before the locals are destroyed.
    spinner.setLookAndFeel (nullptr);
}

// Expected boxes match (size - 96) / 2 in integer division: 201 gives 105 / 2 = 52, 50 gives -46 /
// 2 = -23, and 95 gives -1 / 2 = 0. A component smaller than 96 therefore has the box run past its
// edges.
INSTANTIATE_TEST_SUITE_P (Sizes,
                          UpgradeSpinnerBox,
                          ::testing::Values (SpinnerCase { 200, 260, { 52, 82, 96, 96 } },
                                             SpinnerCase { 201, 261, { 52, 82, 96, 96 } },
                                             SpinnerCase { 100, 50, { 2, -23, 96, 96 } },
                                             SpinnerCase { 95, 95, { 0, 0, 96, 96 } }));

using UpgradeSpinnerTest = widgettest::LookAndFeelTest;

TEST_F (UpgradeSpinnerTest, VeilsTheCardInTranslucentBlackWithRoundedCorners)
{
    vesk::UpgradeSpinner spinner;
    spinner.setSize (200, 260);

    const auto image = widgettest::snapshot (spinner);

    // Away from the animation the veil is plain black at alpha 0x66.
    const auto veil = image.getPixelAt (20, 130);
    EXPECT_NEAR (veil.getAlpha(), 0x66, 1);
    EXPECT_EQ (veil.getRed(), 0);

    // A 4-pixel corner leaves the outermost corner pixels partly clear.
    for (const auto corner : { juce::Point<int> (0, 0), juce::Point<int> (199, 0), juce::Point<int> (0, 259), juce::Point<int> (199, 259) })
        EXPECT_LT (image.getPixelAt (corner.x, corner.y).getAlpha(), 0x66);

    // Four pixels along the top edge the corner curve has ended, so the veil is at full strength.
    EXPECT_NEAR (image.getPixelAt (4, 0).getAlpha(), 0x66, 1);

    // The animation is drawn in white inside its box and nowhere else.
    const auto spokes = widgettest::brightBounds (image, image.getBounds());
    EXPECT_FALSE (spokes.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (52, 82, 96, 96).contains (spokes));

    widgettest::saveSnapshot (spinner, "upgrade-spinner-200x260");
}

TEST_F (UpgradeSpinnerTest, TakesTheClicksMadeOnIt)
{
    juce::Component card;
    juce::TextButton button ("Load Bank");
    vesk::UpgradeSpinner spinner;
    card.setSize (200, 260);
    card.setVisible (true);
    card.addAndMakeVisible (button);
    card.addAndMakeVisible (spinner);
    button.setBounds (32, 158, 140, 28);
    spinner.setBounds (card.getLocalBounds());

    // The spinner was added after the button, so it sits in front and answers for the button's
    // area; once hidden, it lets the button take the point again.
    EXPECT_EQ (card.getComponentAt (100, 170), &spinner);

    spinner.setVisible (false);
    EXPECT_EQ (card.getComponentAt (100, 170), &button);
}
} // namespace
