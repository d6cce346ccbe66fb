#include "PrivateTempFolder.h"

#include <cstdlib>

namespace vesktest
{
PrivateTempFolder::PrivateTempFolder (const juce::File& folderToUse)
    : folder (folderToUse)
{
    folder.createDirectory();

    if (const char* current = std::getenv ("TMPDIR"))
    {
        hadPrevious = true;
        previous = current;
    }

    setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (hadPrevious)
        setenv ("TMPDIR", previous.toRawUTF8(), 1);
    else
        unsetenv ("TMPDIR");
}

std::vector<std::string> PrivateTempFolder::firmwareFiles() const
{
    std::vector<std::string> names;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "temp_*.hex"))
        names.push_back (f.getFileName().toStdString());

    return names;
}
} // namespace vesktest
