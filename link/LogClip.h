#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** The most of any one outside text (a tool's output, say) that goes into a log line. */
constexpr int maxLoggedTextBytes = 64 * 1024;

/** The text as a log line may carry it: whole when it fits in maxLoggedTextBytes,
    else its first maxLoggedTextBytes (no character split) and
    "... (N bytes left out)". */
juce::String clipForLog (const juce::String& text);
} // namespace vesk
