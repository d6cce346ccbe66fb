#pragma once

#include "link/HardwareModule.h"
#include "support/TestSupport.h"
#include "ui/VeskLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace shelltest
{
/** A board record for a module at the location. */
vesk::BoardDevice makeBoard (const juce::String& location, const juce::String& serial = "4490640");

/** A module that is never connected: its replies are handed to it directly. */
std::unique_ptr<vesk::HardwareModule> makeModule (vesk::BoardDevice& board);

/** Feeds the seven handshake replies of a module of that type and firmware. */
void completeHandshake (vesk::HardwareModule& module, const juce::String& type, int firmware);

/** The component drawn on black, as the main window shows it. */
juce::Image snapshotOnBlack (juce::Component& component);

/** Writes the image as <name>.png into the build tree's "snapshots" folder. */
void saveSnapshot (const juce::Image& image, const juce::String& name);

/** True when the pixel is close to white. */
bool isBright (juce::Colour pixel);

/** Counts the bright pixels in the area of the image. */
int countBrightPixels (const juce::Image& image, juce::Rectangle<int> area);

/** Expects the help button's icon to read clearly on black at its 24 x 24: a bright
    glyph nearly the button's height; saves it as <name>.png. */
void expectLegibleHelpButton (juce::Button& button, const juce::String& name);

using vesktest::countInLog;

using vesktest::settle;

/** The application's look-and-feel as JUCE's default and a temporary HOME, for one test. */
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    vesktest::TempHome home;
    vesk::VeskLookAndFeel lookAndFeel;
};
} // namespace shelltest
