#include "jobs/PresetFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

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
    std::ifstream in (path);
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
