/*
 * Gives the application's controls a dark grey scheme with white text and draws combo boxes as a
 * filled, outlined box with a small stroked chevron. Fonts come from a shared SharedFonts
 * instance. Label fonts are picked by matching the label's component name. drawComboBox and
 * positionComboBoxText both use comboArrowZoneWidth, so the text label stops where the arrow's
 * zone begins.
 */
#include "ui/VeskLookAndFeel.h"

namespace vesk
{
namespace
{
    // Room for the arrow at the right of a combo box; the text label stops short of it.
    constexpr int comboArrowZoneWidth = 18;
} // namespace

VeskLookAndFeel::VeskLookAndFeel()
{
    const auto darkGrey = juce::Colours::darkgrey;
    // Grey darkened by 40%, used for outlines and the pressed button state.
    const auto dimGrey = juce::Colours::grey.darker (0.4f);
    const auto white = juce::Colours::white;

    setColour (juce::TextButton::buttonColourId, darkGrey);
    setColour (juce::TextButton::buttonOnColourId, dimGrey);
    setColour (juce::TextButton::textColourOnId, white);
    setColour (juce::TextButton::textColourOffId, white);
    setColour (juce::ComboBox::outlineColourId, dimGrey);
    setColour (juce::ComboBox::textColourId, white);
    setColour (juce::ComboBox::backgroundColourId, darkGrey);
    setColour (juce::ComboBox::arrowColourId, white);
    setColour (juce::ComboBox::buttonColourId, darkGrey);
    setColour (juce::ListBox::backgroundColourId, darkGrey);
    setColour (juce::ListBox::textColourId, white);
    setColour (juce::ListBox::outlineColourId, dimGrey);
    setColour (juce::PopupMenu::backgroundColourId, darkGrey);
    setColour (juce::PopupMenu::textColourId, white);
    setColour (juce::PopupMenu::headerTextColourId, white);
}

VeskLookAndFeel::~VeskLookAndFeel() = default;

juce::Font VeskLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // Every text button gets the same 14 pt font, whatever the button's height.
    return fonts->regular.withPointHeight (14.0f);
}

void VeskLookAndFeel::drawComboBox (juce::Graphics& g,
                                    int width,
                                    int height,
                                    bool,
                                    int,
                                    int,
                                    int,
                                    int,
                                    juce::ComboBox& box)
{
    // Combo boxes inside a ChoicePropertyComponent get square corners; all others get a 3 px
    // radius.
    const auto cornerSize = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 3.0f;

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerSize);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // The half-pixel offset and one-pixel shrink keep the 1 px line inside the bounds; jmax stops
    // a zero-sized box from giving a negative size.
    g.drawRoundedRectangle (0.5f,
                            0.5f,
                            (float) juce::jmax (0, width - 1),
                            (float) juce::jmax (0, height - 1),
                            cornerSize,
                            1.0f);

    // For example, a 100 x 24 box gives arrowLeft 82 and centreY 12, so the chevron runs from
    // (85,10) to (88,15) to (91,10).
    const auto arrowLeft = (float) (width - comboArrowZoneWidth);
    const auto centreY = (float) (height / 2);

    juce::Path arrow;
    arrow.startNewSubPath (arrowLeft + 3.0f, centreY - 2.0f);
    arrow.lineTo (arrowLeft + 6.0f, centreY + 3.0f);
    arrow.lineTo (arrowLeft + 9.0f, centreY - 2.0f);

    // isEnabled() is false also when a parent is disabled.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void VeskLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // For example, a 100 x 24 box gets a label at (1,1) that is 82 x 22, ending before the arrow's
    // zone.
    label.setBounds (1, 1, box.getWidth() - comboArrowZoneWidth, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font VeskLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto name = label.getName();

    // The checks run in order. Only "title" is matched whole and ignoring case. The other names
    // are case-sensitive substring matches, so the first one found wins.
    if (name.equalsIgnoreCase ("title"))
        return fonts->semiBold.withPointHeight (22.0f);

    if (name.contains ("HelpTitle"))
        return fonts->regular.withPointHeight (30.0f);

    if (name.contains ("HelpLabel"))
        return fonts->regular.withPointHeight (16.0f);

    if (name.contains ("Email"))
        return fonts->regular.withPointHeight (36.0f);

    return fonts->semiBold.withPointHeight (14.0f);
}
} // namespace vesk
