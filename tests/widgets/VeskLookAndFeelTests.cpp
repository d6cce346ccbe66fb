/*
 * Checks VeskLookAndFeel: the colours it sets over JUCE's dark scheme, the fonts it picks for
 * labels by component name and for text buttons, and how it draws combo boxes and places their
 * text. Pixel tests draw straight through drawComboBox into transparent images, so whatever lands
 * in them comes from the look alone. The last test saves a snapshot of a panel of common controls.
 */
#include "WidgetTestSupport.h"

#include "ui/SharedFonts.h"

using widgettest::LookAndFeelTest;

namespace
{
struct ColourCase
{
    int colourId;
    juce::uint32 argb;
};

class VeskLookAndFeelColours : public ::testing::TestWithParam<ColourCase>
{
};

// A fresh look-and-feel is checked against exact ARGB values; the last case shows that an id the
// look leaves alone still returns the dark scheme's value.
TEST_P (VeskLookAndFeelColours, SetsItsColoursOverTheDarkScheme)
{
    vesk::VeskLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (GetParam().colourId).getARGB(), GetParam().argb);
}

INSTANTIATE_TEST_SUITE_P (Colours,
                          VeskLookAndFeelColours,
                          ::testing::Values (ColourCase { juce::TextButton::buttonColourId, 0xff555555 },
                                             ColourCase { juce::TextButton::buttonOnColourId, 0xff5b5b5b },
                                             ColourCase { juce::TextButton::textColourOnId, 0xffffffff },
                                             ColourCase { juce::TextButton::textColourOffId, 0xffffffff },
                                             ColourCase { juce::ComboBox::outlineColourId, 0xff5b5b5b },
                                             ColourCase { juce::ComboBox::textColourId, 0xffffffff },
                                             ColourCase { juce::ComboBox::backgroundColourId, 0xff555555 },
                                             ColourCase { juce::ComboBox::arrowColourId, 0xffffffff },
                                             ColourCase { juce::ComboBox::buttonColourId, 0xff555555 },
                                             ColourCase { juce::ListBox::backgroundColourId, 0xff555555 },
                                             ColourCase { juce::ListBox::textColourId, 0xffffffff },
                                             ColourCase { juce::ListBox::outlineColourId, 0xff5b5b5b },
                                             ColourCase { juce::PopupMenu::backgroundColourId, 0xff555555 },
                                             ColourCase { juce::PopupMenu::textColourId, 0xffffffff },
                                             ColourCase { juce::PopupMenu::headerTextColourId, 0xffffffff },
                                             // Everything else keeps the dark scheme, the window's background among it.
                                             ColourCase { juce::ResizableWindow::backgroundColourId, 0xff323e44 }));

//==============================================================================
enum class Face
{
    regular,
    semiBold
};

struct LabelFontCase
{
    const char* name;
    Face face;
    float points;
};

void PrintTo (const LabelFontCase& c, std::ostream* os) { *os << "\"" << c.name << "\""; }

class LabelFontByName : public ::testing::TestWithParam<LabelFontCase>
{
protected:
    juce::SharedResourcePointer<SharedFonts> fonts;
    vesk::VeskLookAndFeel lookAndFeel;
};

// The cases map names to fonts. A name equal to title in any case gives semiBold at 22 points,
// names beginning HelpTitle give regular at 30, the two help labels give regular at 16, and names
// beginning Email give regular at 36. Anything else, the empty name included, gives semiBold at
// 14. HelpTitle and Email match case-sensitively, so helptitle and your email fall to the default,
// and TitleLabel shows that the title rule needs the whole name.
TEST_P (LabelFontByName, PicksFaceAndPointsFromTheComponentName)
{
    const auto& c = GetParam();
    juce::Label label (c.name, "text");

    const auto font = lookAndFeel.getLabelFont (label);
    const auto& expected = c.face == Face::regular ? fonts->regular : fonts->semiBold;

    EXPECT_EQ (font.getTypefacePtr(), expected.getTypefacePtr());
    EXPECT_NEAR (font.getHeightInPoints(), c.points, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Names,
                          LabelFontByName,
                          ::testing::Values (LabelFontCase { "Title", Face::semiBold, 22.0f },
                                             LabelFontCase { "title", Face::semiBold, 22.0f },
                                             LabelFontCase { "TITLE", Face::semiBold, 22.0f },
                                             LabelFontCase { "tItLe", Face::semiBold, 22.0f },
                                             LabelFontCase { "TitleLabel", Face::semiBold, 14.0f },
                                             LabelFontCase { "HelpTitleLabel", Face::regular, 30.0f },
                                             LabelFontCase { "HelpTitlePanelLabel", Face::regular, 30.0f },
                                             LabelFontCase { "HelpTitle HelpLabel", Face::regular, 30.0f },
                                             LabelFontCase { "helptitle", Face::semiBold, 14.0f },
                                             LabelFontCase { "OptionsHelpLabel", Face::regular, 16.0f },
                                             LabelFontCase { "FirmwareHelpLabel", Face::regular, 16.0f },
                                             LabelFontCase { "Email", Face::regular, 36.0f },
                                             LabelFontCase { "EmailEntry", Face::regular, 36.0f },
                                             LabelFontCase { "your email", Face::semiBold, 14.0f },
                                             LabelFontCase { "No SD Card", Face::semiBold, 14.0f },
                                             LabelFontCase { "v0", Face::semiBold, 14.0f },
                                             LabelFontCase { "", Face::semiBold, 14.0f }));

TEST (VeskLookAndFeelLabels, FontSetOnTheLabelDoesNotChangeHowItIsDrawn)
{
    vesk::VeskLookAndFeel lookAndFeel;
    juce::Label label ("Title", "BD");
    label.setFont (juce::Font (40.0f));

    // The 40-unit font set on the label is ignored; the name Title still yields 22 points.
    EXPECT_NEAR (lookAndFeel.getLabelFont (label).getHeightInPoints(), 22.0f, 0.01f);
}

//==============================================================================
class TextButtonFont : public ::testing::TestWithParam<int>
{
protected:
    juce::SharedResourcePointer<SharedFonts> fonts;
    vesk::VeskLookAndFeel lookAndFeel;
};

TEST_P (TextButtonFont, IsRegularAtFourteenPointsWhateverTheHeight)
{
    juce::TextButton button ("Load Bank");
    button.setSize (140, GetParam());

    // Heights from 0 to 200 all give the regular face at 14 points, so the font never scales with
    // the button.
    const auto font = lookAndFeel.getTextButtonFont (button, GetParam());

    EXPECT_EQ (font.getTypefacePtr(), fonts->regular.getTypefacePtr());
    EXPECT_NEAR (font.getHeightInPoints(), 14.0f, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Heights, TextButtonFont, ::testing::Values (0, 8, 28, 200));

//==============================================================================
// The arrow's first stroke runs from (w - 15, c - 2) to (w - 12, c + 3); the pixel
// around its middle is fully covered by the 2-pixel line, so its alpha is the
// arrow colour's alpha when everything else of the box is transparent.
juce::Image drawBoxArrowOnly (vesk::VeskLookAndFeel& lookAndFeel, juce::ComboBox& box)
{
    // Clearing the fill and outline on the box itself leaves the arrow as the only thing with
    // alpha in the image; the box stays changed after the call.
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    box.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);

    // The image is the size of the box and starts clear, so any pixel the look does not touch
    // keeps alpha 0.
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    juce::Graphics g (image);
    lookAndFeel.drawComboBox (g, box.getWidth(), box.getHeight(), false, 0, 0, 0, 0, box);
    return image;
}

struct ArrowCase
{
    const char* what;
    bool boxEnabled;
    bool parentEnabled;
    int alpha;
};

void PrintTo (const ArrowCase& c, std::ostream* os) { *os << c.what; }

class ComboBoxArrow : public LookAndFeelTest, public ::testing::WithParamInterface<ArrowCase>
{
};

TEST_P (ComboBoxArrow, IsDimmedWhenTheBoxOrAParentIsDisabled)
{
    juce::Component parent;
    juce::ComboBox box;
    parent.addAndMakeVisible (box);
    box.setBounds (0, 0, 120, 25);
    // parentEnabled is applied after the box is added, and the box counts as disabled while its
    // parent is.
    box.setEnabled (GetParam().boxEnabled);
    parent.setEnabled (GetParam().parentEnabled);

    const auto image = drawBoxArrowOnly (lookAndFeel, box);
    // For a 25-pixel box c = 12, so the probed pixel (106, 12) lies on the stroke from (105, 10)
    // to (108, 15).
    const auto c = 25 / 2;

    // Dimming works through the arrow colour's alpha: 0xe6 when enabled and 0x33 when the box or a
    // parent is disabled, within 2 for anti-aliasing.
    EXPECT_NEAR (image.getPixelAt (120 - 14, c).getAlpha(), GetParam().alpha, 2);
}

INSTANTIATE_TEST_SUITE_P (States,
                          ComboBoxArrow,
                          ::testing::Values (ArrowCase { "enabled", true, true, 0xe6 },
                                             ArrowCase { "disabled", false, true, 0x33 },
                                             ArrowCase { "insideDisabledParent", true, false, 0x33 }));

using ComboBoxDrawing = LookAndFeelTest;

TEST_F (ComboBoxDrawing, ArrowSitsInTheNarrowZoneNearTheRightEdge)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 120, 25);

    const auto image = drawBoxArrowOnly (lookAndFeel, box);
    // Columns 102 to 113, between 6 and 18 pixels in from the right edge, must hold every bright
    // pixel.
    const auto arrowArea = juce::Rectangle<int> (120 - 18, 0, 12, 25);

    EXPECT_TRUE (arrowArea.contains (widgettest::brightBounds (image, image.getBounds())));
    // The wider zone of LookAndFeel_V4, 30 pixels from the right, stays empty.
    EXPECT_EQ (image.getPixelAt (120 - 24, 12).getAlpha(), 0);
}

TEST_F (ComboBoxDrawing, FillsAndOutlinesTheBoxInItsColours)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 66, 28);
    box.setColour (juce::ComboBox::outlineColourId, juce::Colours::red);

    juce::Image image (juce::Image::ARGB, 66, 28, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawComboBox (g, 66, 28, false, 0, 0, 0, 0, box);
    }

    // The interior shows the plain fill, and the left edge column is mostly the red outline;
    // anti-aliasing is why the colour bounds are loose.
    EXPECT_EQ (image.getPixelAt (20, 14).getARGB(), 0xff555555u);
    EXPECT_GT (image.getPixelAt (0, 14).getRed(), 0xc0);
    EXPECT_LT (image.getPixelAt (0, 14).getGreen(), 0x40);
    // Rounded corners leave the outermost corner pixel partly uncovered.
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 0xff);
}

TEST_F (ComboBoxDrawing, HasSquareCornersInsideAChoicePropertyComponent)
{
    // Subclassed to reach ChoicePropertyComponent's name-only constructor, which JUCE keeps
    // protected.
    struct Choice : public juce::ChoicePropertyComponent
    {
        Choice()
            : juce::ChoicePropertyComponent ("choice")
        {
        }
    };

    Choice property;
    juce::ComboBox box;
    // Having a choice property component as the box's parent changes the drawing, and the corner
    // pixel then comes out fully opaque.
    property.addAndMakeVisible (box);
    box.setBounds (0, 0, 66, 28);

    juce::Image image (juce::Image::ARGB, 66, 28, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawComboBox (g, 66, 28, false, 0, 0, 0, 0, box);
    }

    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0xff);
}

class NarrowComboBox : public LookAndFeelTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (NarrowComboBox, StillDrawsAndKeepsItsTextInside)
{
    const auto width = GetParam();
    juce::ComboBox box;
    box.addItem ("Kick", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setBounds (0, 0, width, 25);

    // A fixed 20-pixel-wide image gives drawComboBox room to paint even when the box is 0 or 1
    // pixel wide.
    juce::Image image (juce::Image::ARGB, 20, 25, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawComboBox (g, width, 25, false, 0, 0, 0, 0, box);
    }

    // The fill is probed only for boxes wider than 2 pixels, at mid-width three rows down.
    if (width > 2)
    {
        EXPECT_EQ (image.getPixelAt (width / 2, 3).getARGB(), 0xff555555u);
    }

    const auto shot = widgettest::saveSnapshot (box, "combo-box-width-" + juce::String (width));
    // saveSnapshot widens an empty component to one pixel, so width 0 still gives a 1-pixel image.
    EXPECT_EQ (shot.getWidth(), juce::jmax (1, width));

    // The text label is placed with a width clamped at zero.
    auto* textLabel = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (textLabel, nullptr);
    // The text keeps 18 pixels clear for the arrow: width 10 gives 0 rather than -8, and width 18
    // gives exactly 0.
    EXPECT_EQ (textLabel->getWidth(), juce::jmax (0, width - 18));
}

INSTANTIATE_TEST_SUITE_P (Widths, NarrowComboBox, ::testing::Values (0, 1, 10, 17, 18));

//==============================================================================
TEST_F (LookAndFeelTest, PositionsComboBoxTextShortOfTheArrow)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 134, 25);

    juce::Label label;
    lookAndFeel.positionComboBoxText (box, label);

    // The label is inset one pixel at the left, top and bottom: 134 - 18 = 116 wide and 25 - 2 =
    // 23 high.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 134 - 18, 23));
    // positionComboBoxText also gives the label the combo box font.
    EXPECT_NEAR (label.getFont().getHeight(), lookAndFeel.getComboBoxFont (box).getHeight(), 0.001f);
}

TEST_F (LookAndFeelTest, SnapshotOfCommonControls)
{
    juce::Component panel;
    juce::Label title ("Title", "BD");
    juce::Label plain ("v0", "v7.2");
    juce::TextButton button ("Load Bank");
    juce::TextButton onButton ("Upgrade Firmware");
    juce::ComboBox combo;
    juce::ComboBox disabledCombo;
    juce::ToggleButton toggle ("Always Load From SD");

    // The disabled combo puts a dimmed arrow in the snapshot next to the enabled one.
    combo.addItem ("Decay Unipolar", 1);
    combo.setSelectedId (1, juce::dontSendNotification);
    disabledCombo.addItem ("Klonk", 1);
    disabledCombo.setSelectedId (1, juce::dontSendNotification);
    disabledCombo.setEnabled (false);
    onButton.setToggleState (true, juce::dontSendNotification);
    toggle.setToggleState (true, juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centred);

    for (auto* c : std::initializer_list<juce::Component*> { &title, &plain, &button, &onButton, &combo, &disabledCombo, &toggle })
        panel.addAndMakeVisible (c);

    panel.setSize (200, 260);
    title.setBounds (35, 8, 133, 28);
    plain.setBounds (144, 232, 50, 28);
    button.setBounds (32, 50, 140, 28);
    onButton.setBounds (32, 88, 140, 28);
    combo.setBounds (32, 126, 140, 25);
    disabledCombo.setBounds (32, 161, 140, 25);
    toggle.setBounds (8, 196, 184, 28);

    // Beyond saving the picture, the test asserts only that the title and button text produced
    // bright pixels.
    const auto image = widgettest::saveSnapshot (panel, "look-and-feel-controls");

    EXPECT_GT (widgettest::countBrightPixels (image, title.getBounds()), 20);
    EXPECT_GT (widgettest::countBrightPixels (image, button.getBounds()), 20);
}
} // namespace
