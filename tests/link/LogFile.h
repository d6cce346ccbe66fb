#pragma once

#include <juce_core/juce_core.h>

namespace vesktest
{
/** The lines of the run's log file below the given home folder (empty when
    there is none yet), without their CR LF. */
juce::StringArray readLogLines (const juce::File& home);

/** Whether any log line equals the text exactly. */
bool logHasLine (const juce::File& home, const juce::String& line);

/** How many log lines equal the text exactly. */
int countLogLines (const juce::File& home, const juce::String& line);
} // namespace vesktest
