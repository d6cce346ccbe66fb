/*
 * Paints the busy overlay as a translucent rounded veil with a fixed-size wait animation centred
 * on it. Each timer tick repaints the overlay so that the animation moves.
 */
#include "ui/UpgradeSpinner.h"

namespace vesk
{
namespace
{
    constexpr int animationSize = 96;
} // namespace

UpgradeSpinner::UpgradeSpinner() = default;

UpgradeSpinner::~UpgradeSpinner() = default;

void UpgradeSpinner::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Same corner size as the card's outline, so the veil fits inside it.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.0f);

    // The animation is a 96-pixel square, centred by halving the spare space in integers; on an
    // overlay 200 pixels wide it starts at x = 52.
    getLookAndFeel().drawSpinningWaitAnimation (g,
                                                juce::Colours::white,
                                                (w - animationSize) / 2,
                                                (h - animationSize) / 2,
                                                animationSize,
                                                animationSize);
}

void UpgradeSpinner::timerCallback()
{
    repaint();
}
} // namespace vesk
