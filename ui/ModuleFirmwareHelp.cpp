/*
 * Fills the firmware help page with four notes. Each note is a text, a float box where it sits,
 * and an optional point. The opening general note has no point, and the three notes for drum type,
 * version and upload each have one at x 550, stepping down the card.
 */
#include "ui/ModuleFirmwareHelp.h"

namespace vesk
{
ModuleFirmwareHelp::ModuleFirmwareHelp()
    : HelpPage ({
        { "You can change your Vesk Drum Modules to any of the available drum types and any available firmware version\n\nNow you can choose if you want to have 4 Bass Drum modules or 2 Snares and 2 Hi Hats",
          { 10.0f, 140.0f, 320.0f, 150.0f },
          std::nullopt },
        { "Choose the drum type: BD, SN, HH or CP",
          { 580.0f, 135.0f, 320.0f, 50.0f },
          juce::Point<int> { 550, 146 } },
        { "Choose which version of the firmware",
          { 580.0f, 174.0f, 320.0f, 50.0f },
          juce::Point<int> { 550, 183 } },
        { "Upload the selected firmware",
          { 580.0f, 213.0f, 320.0f, 50.0f },
          juce::Point<int> { 550, 222 } },
    })
{
}

ModuleFirmwareHelp::~ModuleFirmwareHelp() = default;
} // namespace vesk
