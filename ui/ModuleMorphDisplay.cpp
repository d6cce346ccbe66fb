/*
 * Paints four equal red squares in a 2 x 2 grid inside the largest square that fits the component.
 */
#include "ui/ModuleMorphDisplay.h"

namespace vesk
{
ModuleMorphDisplay::ModuleMorphDisplay() = default;

ModuleMorphDisplay::~ModuleMorphDisplay() = default;

void ModuleMorphDisplay::paint (juce::Graphics& g)
{
    // With a side of 100: margin 10, square 40, and the second row and column start at 60, leaving
    // a 10 px gap between squares.
    const auto side = (float) juce::jmin (getWidth(), getHeight());
    const auto margin = 0.1f * side;
    const auto square = (side - 2.0f * margin) / 2.0f;
    const auto far = 2.0f * margin + square;

    g.setColour (juce::Colours::red);
    g.fillRect (margin, margin, square, square);
    g.fillRect (far, margin, square, square);
    g.fillRect (margin, far, square, square);
    g.fillRect (far, far, square, square);
}
} // namespace vesk
