#pragma once

#include <string>
#include <vector>

namespace vesktools
{
/** How reading a whole file ended. */
enum class ReadResult
{
    ok,
    cannotOpen,
    cannotRead
};

/** Reads the whole file into text; on failure, reason holds the system's message. */
ReadResult readWholeFile (const std::string& path, std::string& text, std::string& reason);

/** The parts of text between separators; an empty text is one empty part. */
std::vector<std::string> splitOn (const std::string& text, char separator);
} // namespace vesktools
