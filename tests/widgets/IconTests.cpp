/*
 * Checks the bundled icon resources. The SVG icons, run once each as a parameter, must load as a
 * drawable composite with a 400 by 400 content area, draw legibly at 24 and 20 pixels on the card
 * background, and show on a 24-pixel corner button. Legibility is judged by counting bright
 * pixels: more than a sixth and fewer than two thirds of the area, so for 24 pixels between 96 and
 * 384 of 576. Two PNG icons are checked for size, alpha and where their drawn pixels fall.
 */
#include "WidgetTestSupport.h"

#include "resources/BinaryResources.h"

namespace
{
// Returns null when no resource has that name; each test asserts a non-null icon before using it.
std::unique_ptr<juce::Drawable> loadIcon (const char* name)
{
    int size = 0;
    const auto* data = vesk::BinaryData::getNamedResource (name, size);

    if (data == nullptr)
        return {};

    return juce::Drawable::createFromImageData (data, (size_t) size);
}

// Cuts the name at its first dot, so "firmware.svg" names the test "firmware", since GoogleTest
// names may not contain dots.
std::string iconTestName (const ::testing::TestParamInfo<const char*>& param)
{
    return juce::String (param.param).upToFirstOccurrenceOf (".", false, false).toStdString();
}

class SvgIcon : public widgettest::LookAndFeelTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (SvgIcon, HasA400SquareViewBox)
{
    const auto icon = loadIcon (GetParam());
    ASSERT_NE (icon, nullptr);

    // Only a composite carries the content area taken from the SVG's view box.
    auto* composite = dynamic_cast<juce::DrawableComposite*> (icon.get());
    ASSERT_NE (composite, nullptr);
    EXPECT_EQ (composite->getContentArea(), juce::Rectangle<float> (0.0f, 0.0f, 400.0f, 400.0f));
}

TEST_P (SvgIcon, IsLegibleAtSmallSizesOnTheCard)
{
    const juce::String name (GetParam());
    const auto icon = loadIcon (GetParam());
    ASSERT_NE (icon, nullptr);

    for (const auto side : { 24, 20 })
    {
        SCOPED_TRACE (side);

        juce::Image image (juce::Image::ARGB, side, side, true);
        {
            juce::Graphics g (image);
            g.fillAll (widgettest::cardBackground);
            icon->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }

        widgettest::saveImage (image, "icon-" + name.upToFirstOccurrenceOf (".", false, false) + "-" + juce::String (side));

        // White shapes on the dark card, with the background showing between them.
        const auto bright = widgettest::countBrightPixels (image, image.getBounds());
        // Integer division sets the bounds: for side 20 the count must lie strictly between 66 and
        // 266 of 400 pixels.
        EXPECT_GT (bright, side * side / 6);
        EXPECT_LT (bright, side * side * 2 / 3);
    }
}

TEST_P (SvgIcon, ShowsOnTheCardsCornerButton)
{
    const juce::String name (GetParam());
    const auto icon = loadIcon (GetParam());
    ASSERT_NE (icon, nullptr);

    juce::DrawableButton button (name, juce::DrawableButton::ImageFitted);
    button.setImages (icon.get());
    button.setSize (24, 24);

    const auto image = widgettest::saveSnapshot (button, "corner-button-" + name.upToFirstOccurrenceOf (".", false, false));

    // A tenth of the button area, 57 of 576 pixels, must be bright for the icon to count as shown.
    EXPECT_GT (widgettest::countBrightPixels (image, image.getBounds()), 24 * 24 / 10);
}

INSTANTIATE_TEST_SUITE_P (Icons,
                          SvgIcon,
                          ::testing::Values ("firmware.svg", "options.svg"),
                          iconTestName);

TEST (LocateIcon, IsAn80By81PngWithAlpha)
{
    int size = 0;
    const auto* data = vesk::BinaryData::getNamedResource ("locate.png", size);
    ASSERT_NE (data, nullptr);

    const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 80);
    EXPECT_EQ (image.getHeight(), 81);
    EXPECT_TRUE (image.hasAlphaChannel());
    // The corner must be fully transparent while the centre pixel is bright.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_TRUE (widgettest::isBright (image.getPixelAt (40, 40)));
}

TEST (HelpIcon, IsA51By81PngWhoseGlyphFillsTheImage)
{
    int size = 0;
    const auto* data = vesk::BinaryData::getNamedResource ("help.png", size);
    ASSERT_NE (data, nullptr);

    const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 51);
    EXPECT_EQ (image.getHeight(), 81);
    EXPECT_TRUE (image.hasAlphaChannel());

    juce::Rectangle<int> drawn;

    // Builds the bounding box of pixels whose alpha exceeds 128, which must span at least 46 of 51
    // columns and 73 of 81 rows.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 128)
                drawn = drawn.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : drawn.getUnion ({ x, y, 1, 1 });

    EXPECT_GE (drawn.getWidth(), 46) << drawn.toString();
    EXPECT_GE (drawn.getHeight(), 73) << drawn.toString();
}
} // namespace
