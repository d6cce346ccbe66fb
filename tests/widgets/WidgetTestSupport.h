#pragma once

#include "ui/VeskLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace widgettest
{
/** The main window's background, on which the cards sit. */
const juce::Colour cardBackground { 0xff323e44 };

/** Makes the application's look-and-feel JUCE's default for one test, as the
    application does at start; components made in a test body draw with it. */
class LookAndFeelTest : public ::testing::Test
{
protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    vesk::VeskLookAndFeel lookAndFeel;
};

/** The component as drawn on its own, on a transparent image. */
juce::Image snapshot (juce::Component& component);

/** Draws the component on the card background, writes it as <name>.png into the
    build tree's "snapshots" folder for a person to look at, and returns it. */
juce::Image saveSnapshot (juce::Component& component, const juce::String& name);

/** Writes an image as <name>.png into the snapshots folder. */
void saveImage (const juce::Image& image, const juce::String& name);

/** True when the pixel is close to white. */
bool isBright (juce::Colour pixel);

/** Counts the bright pixels in the area of the image. */
int countBrightPixels (const juce::Image& image, juce::Rectangle<int> area);

/** The smallest rectangle holding every bright pixel of the area; empty when none. */
juce::Rectangle<int> brightBounds (const juce::Image& image, juce::Rectangle<int> area);
} // namespace widgettest
