/*
 * Makes the folder before the TMPDIR variable names it, and lists the temp_*.hex files directly
 * inside it.
 */
#include "PrivateTempFolder.h"

namespace vesktest
{
namespace
{
    juce::String createdFolderPath (const juce::File& folder)
    {
        folder.createDirectory();
        return folder.getFullPathName();
    }
} // namespace

PrivateTempFolder::PrivateTempFolder (const juce::File& folderToUse)
    : folder (folderToUse)
    , tmpdirVariable ("TMPDIR", createdFolderPath (folder))
{
}

std::vector<std::string> PrivateTempFolder::firmwareFiles() const
{
    std::vector<std::string> names;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "temp_*.hex"))
        names.push_back (f.getFileName().toStdString());

    return names;
}
} // namespace vesktest
