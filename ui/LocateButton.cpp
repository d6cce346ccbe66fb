/*
 * Paints the look-and-feel's button background, a stored icon at the top-left and a centred
 * "Locate" label in the regular face at 14 points.
 */
#include "ui/LocateButton.h"

#include "ui/StoredDrawable.h"

namespace vesk
{
LocateButton::LocateButton (const juce::String& buttonName)
    : juce::Button (buttonName)
    , icon (createStoredDrawable ("locate.png"))
{
}

LocateButton::~LocateButton() = default;

void LocateButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    getLookAndFeel().drawButtonBackground (g,
                                           *this,
                                           findColour (juce::TextButton::buttonColourId),
                                           shouldDrawButtonAsHighlighted,
                                           shouldDrawButtonAsDown);

    // The icon's square side is the height minus 8, placed 4 pixels in from the top-left; for
    // example, a 30-pixel-high button gets a 22-pixel icon.
    g.setColour (juce::Colours::white);

    // A button too low for the icon draws none rather than a degenerate transform.
    if (const auto side = (float) juce::jmax (0, getHeight() - 8); icon != nullptr && side > 0.0f)
        icon->drawWithin (g, { 4.0f, 4.0f, side, side }, juce::RectanglePlacement::centred, 1.0f);

    g.setFont (fonts->regular.withPointHeight (14.0f));
    // Centred across the full bounds, with no room set aside for the icon.
    g.drawText ("Locate", getLocalBounds(), juce::Justification::centred, false);
}
} // namespace vesk
