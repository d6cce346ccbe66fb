#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace presetstest
{
/** Writes the bytes exactly as given (no line-end conversion), creating folders. */
void writeFile (const juce::File& file, const std::string& bytes);

/** The message of the std::runtime_error that the call throws, or "" when it throws none. */
std::string runtimeErrorOf (const std::function<void()>& call);
} // namespace presetstest
