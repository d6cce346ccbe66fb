#include "jobs/PresetFile.h"

#include "link/RegularFileReader.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace vesk
{
namespace
{
    void removeAll (std::string& text, char c)
    {
        text.erase (std::remove (text.begin(), text.end(), c), text.end());
    }
} // namespace

PresetFile readPresetFile (const std::string& path)
{
    PresetFile preset;
    auto file = RegularFileReader::read (juce::String (juce::CharPointer_UTF8 (path.c_str())), maxPresetFileBytes);

    if (file.status == RegularFileReader::Status::tooLarge)
        throw std::runtime_error ("Preset file larger than " + std::to_string (maxPresetFileBytes) + " bytes");

    // Anything else that is not a readable regular file reads as a file that cannot be opened.
    std::istringstream in (std::move (file.bytes));
    std::string line;
    int lineNumber = 0;

    while (std::getline (in, line))
    {
        // Only truly empty lines are skipped: a line of blanks still counts.
        if (line.empty())
            continue;

        removeAll (line, ' ');
        removeAll (line, '\t');
        removeAll (line, '\r');

        if (lineNumber == 0)
        {
            preset.version = std::stoi (line);
        }
        else if (lineNumber == 1)
        {
            preset.model = line;
        }
        else
        {
            std::istringstream fields (line);
            int index = 0;
            char separator = 0;
            float value = 0.0f;

            // The written index is not used: values are numbered by file order.
            if ((fields >> index >> separator >> value) && separator == '=')
                preset.values.push_back (value);
        }

        ++lineNumber;
    }

    return preset;
}
} // namespace vesk
