#pragma once

#include "support/ScopedEnvironmentVariable.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace vesktest
{
/** A board tool on PATH for the object's lifetime, standing in for a real one: it
    records the first word of every call and hands the call on to the project's
    stand-in with the simulated rack named, while the program itself is told of no
    rack, so that the stand-in it stores hands every call to this tool. */
class RealBoardTool
{
public:
    /** Writes the tool into the folder, which must not exist yet. */
    RealBoardTool (const juce::File& folder, const juce::String& standInPath, const std::string& rackFilePath);

    /** Whether the tool could be written and made executable. */
    bool isReady() const noexcept { return path != nullptr; }

    /** The commands the tool was called with, in order. */
    std::vector<std::string> commands() const;

    const juce::File calls;

private:
    std::unique_ptr<ScopedEnvironmentVariable> path, noRack;

    JUCE_DECLARE_NON_COPYABLE (RealBoardTool)
};
} // namespace vesktest
