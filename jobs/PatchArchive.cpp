/*
 * Reads the ZIP archive stored among the program's resources from memory and unpacks it into the
 * data folder, failing with a message when that resource is absent or empty.
 */
#include "jobs/PatchArchive.h"

#include "resources/BinaryResources.h"

namespace vesk
{
juce::Result PatchArchive::unpackTo (const juce::File& dataFolder)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr || size <= 0)
        return juce::Result::fail ("The program holds no patch definitions");

    juce::ZipFile archive (new juce::MemoryInputStream (data, static_cast<size_t> (size), true), true);
    return archive.uncompressTo (dataFolder, true);
}
} // namespace vesk
