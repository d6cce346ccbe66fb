/*
 * Draws a white cross from corner to corner and forwards each mouse-up to onClick, if set.
 */
#include "ui/CloseButton.h"

namespace vesk
{
CloseButton::CloseButton() = default;

CloseButton::~CloseButton() = default;

// Fires on any mouse-up that follows a press on this component, even after a drag off it.
void CloseButton::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void CloseButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colours::white);
    g.drawLine (0.0f, 0.0f, w, h, 2.0f);
    g.drawLine (w, 0.0f, 0.0f, h, 2.0f);
}
} // namespace vesk
