#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** A drum type (name or two-letter code, any case) and a firmware version. */
struct FirmwareRequest
{
    juce::String model;
    int version = 0;
};
} // namespace vesk
