/*
 * Checks SharedFonts, held through juce::SharedResourcePointer. Its five faces load from one
 * family at a 14-unit height with no horizontal squeeze, every holder reaches the same object, and
 * sizing a copy leaves the stored font untouched.
 */
#include "ui/SharedFonts.h"

#include <gtest/gtest.h>

namespace
{
TEST (SharedFonts, LoadsTheFiveStoredFacesAtTheDefaultHeight)
{
    juce::SharedResourcePointer<SharedFonts> fonts;

    const std::pair<const juce::Font*, const char*> faces[] = {
        { &fonts->regular, "Regular" },
        { &fonts->light, "Light" },
        { &fonts->semiBold, "Semibold" },
        { &fonts->bold, "Bold" },
        { &fonts->ultraLight, "Thin" },
    };

    for (const auto& [font, style] : faces)
    {
        SCOPED_TRACE (style);
        ASSERT_NE (font->getTypefacePtr(), nullptr);
        EXPECT_EQ (font->getTypefaceName(), "Lato");
        EXPECT_EQ (font->getTypefaceStyle(), style);
        EXPECT_FLOAT_EQ (font->getHeight(), 14.0f);
        EXPECT_FLOAT_EQ (font->getHorizontalScale(), 1.0f);
        EXPECT_GT (font->getStringWidthFloat ("Locate"), 0.0f);
    }
}

TEST (SharedFonts, HoldersShareOneObjectWhileAnyLives)
{
    juce::SharedResourcePointer<SharedFonts> first;
    const auto typeface = first->regular.getTypefacePtr();

    {
        juce::SharedResourcePointer<SharedFonts> second;
        // A second holder gets the same instance and raises the count to 2; when it goes, the
        // count falls back to 1 and the typeface is unchanged.
        EXPECT_EQ (&second.get(), &first.get());
        EXPECT_EQ (first.getReferenceCount(), 2);
    }

    EXPECT_EQ (first.getReferenceCount(), 1);
    EXPECT_EQ (first->regular.getTypefacePtr(), typeface);
}

TEST (SharedFonts, SizedFontsKeepTheFace)
{
    juce::SharedResourcePointer<SharedFonts> fonts;

    // withPointHeight returns a copy, so the shared semiBold keeps its height of 14 for other
    // holders.
    const auto sized = fonts->semiBold.withPointHeight (22.0f);

    EXPECT_EQ (sized.getTypefacePtr(), fonts->semiBold.getTypefacePtr());
    EXPECT_NEAR (sized.getHeightInPoints(), 22.0f, 0.01f);
    EXPECT_FLOAT_EQ (fonts->semiBold.getHeight(), 14.0f);
}
} // namespace
