/*
 * Reads the run's log back for tests: each VeskModularLog_*.log file in .config/Vesk under the
 * given home is loaded and split into lines, and both queries rescan the files on every call,
 * matching whole lines exactly.
 */
#include "LogFile.h"

namespace vesktest
{
juce::StringArray readLogLines (const juce::File& home)
{
    juce::StringArray lines;
    const auto folder = home.getChildFile (".config").getChildFile ("Vesk");

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "VeskModularLog_*.log"))
        lines.addLines (f.loadFileAsString());

    return lines;
}

bool logHasLine (const juce::File& home, const juce::String& line)
{
    return readLogLines (home).contains (line);
}

int countLogLines (const juce::File& home, const juce::String& line)
{
    int n = 0;

    for (const auto& l : readLogLines (home))
        if (l == line)
            ++n;

    return n;
}
} // namespace vesktest
