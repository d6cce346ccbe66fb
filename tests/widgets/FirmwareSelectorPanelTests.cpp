/*
 * Checks FirmwareSelectorPanel's initial state, its child components and its layout at several
 * sizes. The drum and version combo boxes list their entries in the order of drumNames and
 * firmwareVersions, with item IDs counting from 1, so an ID minus one indexes those vectors. The
 * default selection of Kick and version 7 is checked only after vesktest::runFor (20), while
 * selectionInitialised is still false straight after construction. The layout cases trace the two
 * 66-pixel columns, 8-pixel gap, 28-pixel rows and 10-pixel row gap through sizes that are
 * squeezed, tall and narrower than the content.
 */
#include "WidgetTestSupport.h"

#include "support/TestSupport.h"
#include "ui/FirmwareSelectorPanel.h"

namespace
{
using FirmwareSelectorPanelTest = widgettest::LookAndFeelTest;

TEST_F (FirmwareSelectorPanelTest, OffersTheDrumTypesAndVersionsInIdOrder)
{
    vesk::FirmwareSelectorPanel panel;

    // Read straight after construction, before any event loop has run.
    EXPECT_FALSE (panel.selectionInitialised);
    EXPECT_EQ (panel.drumCombo.getName(), "Model Select");
    EXPECT_EQ (panel.firmwareVersionCombo.getName(), "Version Select");
    EXPECT_EQ (panel.drumLabel.getText(), "Drum");
    EXPECT_EQ (panel.firmwareVersionLabel.getText(), "Version");
    EXPECT_TRUE (panel.drumLabel.getName().isEmpty());
    EXPECT_TRUE (panel.firmwareVersionLabel.getName().isEmpty());

    const std::vector<juce::String> names { "Kick", "Snare", "HiHat", "Clap", "Klonk" };
    const std::vector<int> versions { 3, 5, 6, 7 };
    EXPECT_EQ (panel.drumNames, names);
    EXPECT_EQ (panel.firmwareVersions, versions);

    ASSERT_EQ (panel.drumCombo.getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (panel.drumCombo.getItemText (i), names[(size_t) i]);
        EXPECT_EQ (panel.drumCombo.getItemId (i), i + 1);
    }

    ASSERT_EQ (panel.firmwareVersionCombo.getNumItems(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (panel.firmwareVersionCombo.getItemText (i), juce::String (versions[(size_t) i]));
        EXPECT_EQ (panel.firmwareVersionCombo.getItemId (i), i + 1);
    }
}

TEST_F (FirmwareSelectorPanelTest, StartsWithKickAndVersionSeven)
{
    vesk::FirmwareSelectorPanel panel;
    vesktest::runFor (20);

    EXPECT_EQ (panel.drumCombo.getText(), "Kick");
    EXPECT_EQ (panel.firmwareVersionCombo.getText(), "7");
    // Selected ID 1 minus one is index 0, so the shown text and the backing vectors must agree.
    EXPECT_EQ (panel.drumNames[(size_t) panel.drumCombo.getSelectedId() - 1], "Kick");
    EXPECT_EQ (panel.firmwareVersions[(size_t) panel.firmwareVersionCombo.getSelectedId() - 1], 7);
}

TEST_F (FirmwareSelectorPanelTest, ShowsLabelsAndBoxesInOrder)
{
    vesk::FirmwareSelectorPanel panel;

    // The child order is labels before their boxes, drum column first, and all four start visible.
    ASSERT_EQ (panel.getNumChildComponents(), 4);
    EXPECT_EQ (panel.getChildComponent (0), &panel.drumLabel);
    EXPECT_EQ (panel.getChildComponent (1), &panel.drumCombo);
    EXPECT_EQ (panel.getChildComponent (2), &panel.firmwareVersionLabel);
    EXPECT_EQ (panel.getChildComponent (3), &panel.firmwareVersionCombo);

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (panel.getChildComponent (i)->isVisible());
}

struct LayoutCase
{
    int width, height;
    juce::Rectangle<int> drumLabel, versionLabel, drumCombo, versionCombo;
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class FirmwareSelectorLayout : public widgettest::LookAndFeelTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (FirmwareSelectorLayout, PlacesTwoCentredColumnsInTwoRows)
{
    const auto& c = GetParam();
    vesk::FirmwareSelectorPanel panel;
    panel.setSize (c.width, c.height);

    EXPECT_EQ (panel.drumLabel.getBounds(), c.drumLabel);
    EXPECT_EQ (panel.firmwareVersionLabel.getBounds(), c.versionLabel);
    EXPECT_EQ (panel.drumCombo.getBounds(), c.drumCombo);
    EXPECT_EQ (panel.firmwareVersionCombo.getBounds(), c.versionCombo);

    // Also saves an image of each size for inspection.
    widgettest::saveSnapshot (panel, "firmware-selector-" + juce::String (c.width) + "x" + juce::String (c.height));
}

using R = juce::Rectangle<int>;

// The two columns take 66 + 8 + 66 = 140 pixels and are centred: (184 - 140) / 2 = 22, and the
// combos start at 22 + 66 + 8 = 96. For width 185 the half pixel is dropped to 22, and for width
// 99 (99 - 140) / 2 = -20.5 is truncated toward zero to -20, putting the combos at 54. Rows are 28
// high with a 10-pixel gap, so the second row starts at 38; a shorter page clips the rows, and
// height 33 puts the zero-high second row at 33.
INSTANTIATE_TEST_SUITE_P (Sizes,
                          FirmwareSelectorLayout,
                          ::testing::Values (
                              // The card's page.
                              LayoutCase { 184, 66, R (22, 0, 66, 28), R (22, 38, 66, 28), R (96, 0, 66, 28), R (96, 38, 66, 28) },
                              // Squeezed: the first row takes everything.
                              LayoutCase { 184, 20, R (22, 0, 66, 20), R (22, 20, 66, 0), R (96, 0, 66, 20), R (96, 20, 66, 0) },
                              // Room for only part of the gap.
                              LayoutCase { 184, 33, R (22, 0, 66, 28), R (22, 33, 66, 0), R (96, 0, 66, 28), R (96, 33, 66, 0) },
                              // Part of the second row.
                              LayoutCase { 184, 50, R (22, 0, 66, 28), R (22, 38, 66, 12), R (96, 0, 66, 28), R (96, 38, 66, 12) },
                              // Taller pages keep 28-pixel rows at the top.
                              LayoutCase { 185, 120, R (22, 0, 66, 28), R (22, 38, 66, 28), R (96, 0, 66, 28), R (96, 38, 66, 28) },
                              // Narrower than the columns: centred, truncated toward zero.
                              LayoutCase { 99, 66, R (-20, 0, 66, 28), R (-20, 38, 66, 28), R (54, 0, 66, 28), R (54, 38, 66, 28) }));
} // namespace
