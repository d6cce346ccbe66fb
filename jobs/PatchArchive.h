#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** The patch definitions stored in the program as a ZIP archive. */
class PatchArchive
{
public:
    /** Name of the stored block that holds the archive. */
    static constexpr const char* resourceName = "PatchDefinitions.zip";

    /** Unpacks every entry of the stored archive below dataFolder, creating
        folders as needed and replacing files of the same name; files the
        archive does not hold are left alone. An entry that fails ends the
        unpacking and the entries before it stay written. */
    static juce::Result unpackTo (const juce::File& dataFolder);
};
} // namespace vesk
