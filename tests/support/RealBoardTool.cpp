#include "support/RealBoardTool.h"

#include "sim/SimRack.h"

namespace vesktest
{
RealBoardTool::RealBoardTool (const juce::File& folder, const juce::String& standInPath, const std::string& rackFilePath)
    : calls (folder.getChildFile ("calls.txt"))
{
    const auto tool = folder.getChildFile ("tycmd");

    const auto written = folder.createDirectory().wasOk()
                         && tool.replaceWithText ("#!/bin/sh\necho \"$1\" >> " + calls.getFullPathName().quoted ('\'')
                                                      + "\nVESK_SIM_RACK=" + juce::String (rackFilePath).quoted ('\'')
                                                      + " exec " + standInPath.quoted ('\'') + " \"$@\"\n",
                                                  false,
                                                  false,
                                                  "\n")
                         && tool.setExecutePermission (true);

    if (! written)
        return;

    // These are set only after the script was fully written and made executable, so isReady()
    // reflects exactly that.
    path = std::make_unique<ScopedEnvironmentVariable> ("PATH", folder.getFullPathName() + ":" + ScopedEnvironmentVariable::current ("PATH"));
    noRack = std::make_unique<ScopedEnvironmentVariable> (vesksim::SimRack::environmentVariable, "");
}

std::vector<std::string> RealBoardTool::commands() const
{
    std::vector<std::string> result;

    // trim drops the final newline that each echo writes, so no empty command follows the last
    // one.
    for (const auto& line : juce::StringArray::fromLines (calls.loadFileAsString().trim()))
        result.push_back (line.toStdString());

    return result;
}
} // namespace vesktest
