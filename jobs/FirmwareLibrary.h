#pragma once

#include "jobs/FirmwareRequest.h"
#include "link/SharedLogger.h"

#include <juce_core/juce_core.h>

#include <set>

namespace vesk
{
class HardwareModule;

/** Turns a drum type and a firmware version into an Intel HEX file: a stored
    image written to a temporary ".hex" file, or a file of the "Firmwares" folder.
    The temporary files are its own: deleted when discarded, at the latest when
    the library goes. */
class FirmwareLibrary
{
public:
    FirmwareLibrary();

    /** Deletes the temporary images that were not discarded yet. */
    ~FirmwareLibrary();

    /** Throws std::runtime_error when the request cannot be served. */
    juce::File getFirmwareFile (FirmwareRequest request);

    /** The newest offered version of the module's own drum type. */
    juce::File getLatestFirmwareFile (const HardwareModule& module);

    /** Any thread. Deletes the file when it is a temporary image this library
        wrote and has not deleted yet; any other file is left alone. */
    void discardImage (const juce::File& file);

    /** The Intel HEX file is a placeholder image (a build without real firmware
        stores these): its data starts with the placeholder's marker text, which
        only the simulated modules understand. */
    static bool isPlaceholderImage (const juce::File& file);

    std::set<int> versions;
    juce::File folder;
    bool useBinaryData = true;
    juce::SharedResourcePointer<SharedLogger> logger;

private:
    juce::File writeStoredImage (const FirmwareRequest& request);
    void writeStoredImage (const FirmwareRequest& request, const juce::File& file);
    juce::File findFolderImage (const FirmwareRequest& request);

    // The temporary images written and not deleted yet; discarded from the upload's thread.
    juce::CriticalSection imagesLock;
    juce::Array<juce::File> temporaryImages;

    JUCE_DECLARE_NON_COPYABLE (FirmwareLibrary)
};
} // namespace vesk
