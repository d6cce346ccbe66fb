/*
 * Two helpers for the preset tests: writeFile stores raw bytes after creating the folder, and
 * runtimeErrorOf turns a thrown std::runtime_error into its message.
 */
#include "PresetsTestSupport.h"

#include <fstream>
#include <stdexcept>

namespace presetstest
{
void writeFile (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string runtimeErrorOf (const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }

    return {};
}
} // namespace presetstest
