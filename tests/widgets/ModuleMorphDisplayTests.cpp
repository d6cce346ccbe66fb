/*
 * Checks that ModuleMorphDisplay paints four opaque red squares in a two-by-two grid inside the
 * top-left square of its smaller side, with transparent pixels around and beyond them. Each case
 * gives a size together with the margin and square edge it expects. In all three cases the margin
 * is a tenth of the smaller side and the square is two fifths of it.
 */
#include "WidgetTestSupport.h"

#include "ui/ModuleMorphDisplay.h"

namespace
{
struct MorphCase
{
    int width, height;
    int margin, square;
};

void PrintTo (const MorphCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class ModuleMorphDisplaySquares : public ::testing::TestWithParam<MorphCase>
{
};

bool isRed (juce::Colour c) { return c.getARGB() == 0xffff0000; }

TEST_P (ModuleMorphDisplaySquares, FillsFourRedSquaresInTheSmallerSide)
{
    const auto& c = GetParam();
    vesk::ModuleMorphDisplay display;
    display.setSize (c.width, c.height);

    const auto image = widgettest::snapshot (display);
    widgettest::saveSnapshot (display, "morph-display-" + juce::String (c.width) + "x" + juce::String (c.height));

    const auto m = c.margin;
    const auto q = c.square;
    // The second column and row start after one margin, a square and a gap of two margins; for
    // 50x50 that is 2 * 5 + 20 = 30, so the far square spans 30 to 49.
    const auto far = 2 * m + q;

    for (const auto origin : { juce::Point<int> (m, m), juce::Point<int> (far, m), juce::Point<int> (m, far), juce::Point<int> (far, far) })
    {
        SCOPED_TRACE (origin.toString().toStdString());
        EXPECT_TRUE (isRed (image.getPixelAt (origin.x, origin.y)));
        EXPECT_TRUE (isRed (image.getPixelAt (origin.x + q - 1, origin.y + q - 1)));
        // Transparency is probed only to the left of, above and to the right of each square, each
        // time at the square's midpoint.
        EXPECT_EQ (image.getPixelAt (origin.x - 1, origin.y + q / 2).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (origin.x + q / 2, origin.y - 1).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (origin.x + q, origin.y + q / 2).getAlpha(), 0);
    }

    // The right and bottom squares end at the smaller side; nothing lies beyond it.
    const auto side = juce::jmin (c.width, c.height);
    EXPECT_EQ (far + q, side);

    int paintedBeyond = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if ((x >= side || y >= side) && image.getPixelAt (x, y).getAlpha() != 0)
                ++paintedBeyond;

    EXPECT_EQ (paintedBeyond, 0);
}

INSTANTIATE_TEST_SUITE_P (Sizes,
                          ModuleMorphDisplaySquares,
                          ::testing::Values (MorphCase { 50, 50, 5, 20 },
                                             MorphCase { 100, 60, 6, 24 },
                                             MorphCase { 40, 90, 4, 16 }));
} // namespace
