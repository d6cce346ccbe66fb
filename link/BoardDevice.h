#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace vesk
{
/** A Teensy board as the board tool lists it. */
struct BoardDevice
{
    juce::String tag;
    juce::String location;
    juce::String model;
    juce::String description;
    juce::String serial;
    std::vector<juce::String> capabilities;
    std::vector<std::pair<juce::String, juce::String>> interfaces;

    /** The board as text for the log (the serial number is left out). */
    juce::String toString() const;

    /** The path of the first interface named "Serial" (any case); empty without one. */
    juce::String getSerialPath() const;
};
} // namespace vesk
