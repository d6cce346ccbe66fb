#include "WidgetTestSupport.h"

#include "ui/LocateButton.h"

namespace
{
using LocateButtonTest = widgettest::LookAndFeelTest;

TEST_F (LocateButtonTest, IsNamedLocate)
{
    vesk::LocateButton button;

    EXPECT_EQ (button.getName(), "Locate");
    EXPECT_EQ (button.getButtonText(), "Locate");
}

TEST_F (LocateButtonTest, DrawsIconAtTheLeftAndTextCentredOnTheButton)
{
    vesk::LocateButton button;
    button.setSize (140, 28);

    const auto image = widgettest::saveSnapshot (button, "locate-button-140x28");

    // The icon fills its 20-pixel square at (4, 4) and nothing to its left.
    const auto icon = widgettest::brightBounds (image, { 0, 0, 26, 28 });
    EXPECT_GT (widgettest::countBrightPixels (image, { 4, 4, 20, 20 }), 30);
    EXPECT_TRUE (juce::Rectangle<int> (4, 4, 20, 20).contains (icon));
    EXPECT_GE (icon.getWidth(), 16);
    EXPECT_GE (icon.getHeight(), 16);

    // Between icon and text lies the plain button background.
    EXPECT_EQ (widgettest::countBrightPixels (image, { 25, 0, 14, 28 }), 0);
    EXPECT_EQ (image.getPixelAt (30, 14).getARGB(), 0xff555555u);

    // "Locate" is centred on the whole button, not on the space beside the icon.
    const auto text = widgettest::brightBounds (image, { 26, 0, 114, 28 });
    ASSERT_FALSE (text.isEmpty());
    EXPECT_NEAR (text.getCentreX(), 70, 2);
    EXPECT_NEAR (text.getCentreY(), 14, 2);
}

TEST_F (LocateButtonTest, IgnoresColoursOfItsParent)
{
    juce::Component parent;
    vesk::LocateButton button;
    parent.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 140, 28);

    const auto image = widgettest::snapshot (button);

    EXPECT_EQ (image.getPixelAt (30, 14).getARGB(), 0xff555555u);
}

class LocateButtonHeight : public widgettest::LookAndFeelTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (LocateButtonHeight, DrawsAtAnyHeight)
{
    const auto height = GetParam();
    vesk::LocateButton button;
    button.setSize (140, height);

    const auto image = widgettest::saveSnapshot (button, "locate-button-140x" + juce::String (height));

    // Below 8 pixels the icon square has no room; once it is a dozen pixels or
    // more, the icon shows lighter than the grey button.
    int iconPixels = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 12; ++x)
            if (image.getPixelAt (x, y).getRed() > 0x80)
                ++iconPixels;

    if (height <= 8)
    {
        EXPECT_EQ (iconPixels, 0);
    }
    else if (height >= 20)
    {
        EXPECT_GT (iconPixels, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Heights, LocateButtonHeight, ::testing::Values (0, 4, 7, 8, 12, 20, 48));
} // namespace
