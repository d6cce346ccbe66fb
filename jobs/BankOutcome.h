#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** How a preset-bank upload ended, for the card of the module it went to: the
    board's location tells the cards apart, the message is shown to the user. */
struct BankOutcome
{
    juce::String location;
    int presetsStored = 0; // presets the module acknowledged before the end
    bool completed = false; // every preset of the folder was stored
    juce::String message;
};
} // namespace vesk
