#pragma once

#include "jobs/FirmwareUploadResult.h"

#include <juce_core/juce_core.h>

namespace vesk
{
/** One upload outcome for the card of the module being flashed: the board's
    location tells the cards apart, the message is shown to the user. */
struct FirmwareUploadOutcome
{
    juce::String location;
    FirmwareUploadResult result = FirmwareUploadResult::success;
    juce::String message;

    /** No image could be had for the choice: the card says that firmware is not
        available rather than the lookup's own reason. */
    bool lookupFailed = false;
};
} // namespace vesk
