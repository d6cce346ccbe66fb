#pragma once

#include "link/HardwareModule.h"
#include "support/TestSupport.h"
#include "ui/ModuleSummaryPanel.h"
#include "ui/VeskLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace cardtest
{
/** The main window's background, on which the cards sit. */
const juce::Colour windowBackground { 0xff323e44 };

/** A board record for a module at the location. */
vesk::BoardDevice makeBoard (const juce::String& location, const juce::String& serial = "4490640");

/** A module that is never connected: its replies are handed to it directly. */
std::unique_ptr<vesk::HardwareModule> makeModule (vesk::BoardDevice& board);

/** Feeds the seven handshake replies of a module of that type, firmware and preset format. */
void completeHandshake (vesk::HardwareModule& module, const juce::String& type, int firmware, int version, bool sd = true);

/** Feeds an "eeprom" reply, as a module sends it after the handshake. */
void replyEeprom (vesk::HardwareModule& module, int address, int value);

/** Draws the component on the window background and writes it as <name>.png into
    the build tree's "snapshots" folder for a person to look at. */
juce::Image saveSnapshot (juce::Component& component, const juce::String& name);

/** The names of the card's children that are visible, in a fixed order. */
std::vector<juce::String> visibleParts (const vesk::ModuleSummaryPanel& card);

using vesktest::countInLog;

using vesktest::settle;

/** The application's look for one test, a temporary HOME for the log. */
class CardTest : public ::testing::Test
{
protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    vesktest::TempHome home;
    vesk::VeskLookAndFeel lookAndFeel;
};
} // namespace cardtest
