#pragma once

#include "jobs/FirmwareRequest.h"
#include "link/SharedLogger.h"

#include <juce_core/juce_core.h>

#include <set>

namespace vesk
{
class HardwareModule;

/** Turns a drum type and a firmware version into an Intel HEX file: a stored
    image written to a temporary ".hex" file, or a file of the "Firmwares" folder. */
class FirmwareLibrary
{
public:
    FirmwareLibrary();

    /** Throws std::runtime_error when the request cannot be served. */
    juce::File getFirmwareFile (FirmwareRequest request);

    /** The newest offered version of the module's own drum type. */
    juce::File getLatestFirmwareFile (const HardwareModule& module);

    std::set<int> versions;
    juce::File folder;
    bool useBinaryData = true;
    juce::SharedResourcePointer<SharedLogger> logger;

private:
    juce::File writeStoredImage (const FirmwareRequest& request);
    juce::File findFolderImage (const FirmwareRequest& request);

    JUCE_DECLARE_NON_COPYABLE (FirmwareLibrary)
};
} // namespace vesk
