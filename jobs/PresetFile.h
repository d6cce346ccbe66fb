#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesk
{
/** A preset as read from a ".vsk" file: its values in file order, the preset
    format it was written for and the drum type it was made for. */
struct PresetFile
{
    std::vector<float> values;
    int version = 0;
    std::string model;
};

/** Far more than any real preset file: some 70 short lines. */
constexpr std::size_t maxPresetFileBytes = 1024 * 1024;

/** Reads a preset file. Blanks, tabs and CRs are removed from every line; empty
    lines are skipped. Line 1 is the version, line 2 the drum type, and every
    later line of the form <int>=<number> adds a value; other lines are ignored.
    A file that cannot be opened, or is no regular file (a folder, pipe or
    device, also behind a link), gives an empty preset (version 0).
    @throws std::invalid_argument or std::out_of_range when the version line is
            not an integer, std::runtime_error when the file is larger than
            maxPresetFileBytes. */
PresetFile readPresetFile (const std::string& path);
} // namespace vesk
