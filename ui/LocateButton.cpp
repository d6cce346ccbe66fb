#include "ui/LocateButton.h"

#include "resources/BinaryResources.h"

namespace vesk
{
namespace
{
    std::unique_ptr<juce::Drawable> loadStoredDrawable (const char* resourceName)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (resourceName, size);

        if (data == nullptr || size <= 0)
            return {};

        return juce::Drawable::createFromImageData (data, static_cast<size_t> (size));
    }
} // namespace

LocateButton::LocateButton (const juce::String& buttonName)
    : juce::Button (buttonName)
    , icon (loadStoredDrawable ("locate.png"))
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

    g.setColour (juce::Colours::white);

    // A button too low for the icon draws none rather than a degenerate transform.
    if (const auto side = (float) juce::jmax (0, getHeight() - 8); icon != nullptr && side > 0.0f)
        icon->drawWithin (g, { 4.0f, 4.0f, side, side }, juce::RectanglePlacement::centred, 1.0f);

    g.setFont (fonts->regular.withPointHeight (14.0f));
    g.drawText ("Locate", getLocalBounds(), juce::Justification::centred, false);
}
} // namespace vesk
