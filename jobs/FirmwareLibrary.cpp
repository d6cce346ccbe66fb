/*
 * Serves firmware images as Intel HEX files in one of two modes chosen by useBinaryData: a stored
 * image copied into a fresh private temporary file, or an existing file under
 * Firmwares/<version>/. Both modes need the version to be in the versions set. Each temporary file
 * enters temporaryImages under imagesLock before it is written, so discardImage, a failed write
 * and the destructor can all find and delete it. isPlaceholderImage only parses the leading data
 * records of a HEX file.
 */
#include "jobs/FirmwareLibrary.h"

#include "link/HardwareModule.h"
#include "resources/BinaryResources.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vesk
{
namespace
{
    // The codes that have stored images, in the spelling the resource names use; a request's code
    // is matched against them ignoring case.
    const char* const storedCodes[] = { "BD", "SN", "HH", "CP", "KL" };

    /** The stored image's name; klonk 3 and 5 are one image. */
    juce::String storedImageName (const juce::String& code, int version)
    {
        // For example code "KL" with version 3 gives "firmware-5-KL.hex"; any other pair keeps its
        // own version.
        const auto imageVersion = (code == "KL" && version == 3) ? 5 : version;
        return "firmware-" + juce::String (imageVersion) + "-" + code + ".hex";
    }

    /** A new, empty temporary file that only this user can touch, made exclusively
        so that nobody can slip another file in under the name the board tool flashes. */
    juce::File createPrivateTempFile (const juce::String& ending)
    {
        // createTempFile picks a name not yet taken, but another process can create it before open
        // runs; O_EXCL then fails with EEXIST and a new name is tried, up to 100 times.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto file = juce::File::createTempFile (ending);
            const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

            if (fd >= 0)
            {
                ::close (fd);
                return file;
            }

            if (errno != EEXIST)
                break;
        }

        throw std::runtime_error ("Cannot create a temporary firmware file");
    }

    [[noreturn]] void fail (const juce::String& message)
    {
        throw std::runtime_error (message.toStdString());
    }
} // namespace

FirmwareLibrary::FirmwareLibrary()
    : folder (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("Firmwares"))
{
}

juce::File FirmwareLibrary::getFirmwareFile (FirmwareRequest request)
{
    if (versions.empty())
        fail ("No firmwares available");

    if (versions.count (request.version) == 0)
        fail ("Version not found. " + juce::String (request.version));

    return useBinaryData ? writeStoredImage (request) : findFolderImage (request);
}

juce::File FirmwareLibrary::getLatestFirmwareFile (const HardwareModule& module)
{
    if (versions.empty())
        fail ("No firmwares available");

    // The set is ordered, so its last element is the highest version.
    const auto latest = *versions.rbegin();

    if (useBinaryData)
        return getFirmwareFile ({ module.getModelCode(), latest });

    const auto file = folder.getChildFile (juce::String (latest)).getChildFile (module.getModelCode() + ".hex");
    logger->logMessage ("Got latest file for module " + module.model.type + " -> " + file.getFullPathName());
    return file;
}

FirmwareLibrary::~FirmwareLibrary()
{
    const juce::ScopedLock sl (imagesLock);

    for (const auto& image : temporaryImages)
        image.deleteFile();
}

void FirmwareLibrary::discardImage (const juce::File& file)
{
    const juce::ScopedLock sl (imagesLock);

    if (temporaryImages.contains (file))
    {
        file.deleteFile();
        temporaryImages.removeAllInstancesOf (file);
    }
}

bool FirmwareLibrary::isPlaceholderImage (const juce::File& file)
{
    static const std::string marker ("VESK-DRUM-FIRMWARE ");
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // The marker fills the first data records, which start at address 0.
    std::string leading;

    while (leading.size() < marker.size() && ! in.isExhausted())
    {
        const auto record = in.readNextLine().trim();

        if (! record.startsWithChar (':') || record.length() < 11)
            return false;

        // Fields by position: ':' then the byte count (1-3), address (3-7), record type (7-9),
        // data from 9 and the checksum last, so 11 characters is an empty record. Type 01 ends the
        // file; other types that are not data are skipped.
        const auto type = record.substring (7, 9);

        if (type == "01")
            break;

        if (type != "00")
            continue;

        const auto count = record.substring (1, 3).getHexValue32();

        // A count of 0x10 needs at least 43 characters: 11 plus two hex digits per data byte.
        if (record.length() < 11 + 2 * count)
            return false;

        for (int i = 0; i < count; ++i)
            leading.push_back ((char) record.substring (9 + 2 * i, 11 + 2 * i).getHexValue32());
    }

    return leading.compare (0, marker.size(), marker) == 0;
}

juce::File FirmwareLibrary::writeStoredImage (const FirmwareRequest& request)
{
    const auto file = createPrivateTempFile (".hex");

    {
        const juce::ScopedLock sl (imagesLock);
        // Registered before anything is written, so the catch below and the destructor can delete
        // it through the list.
        temporaryImages.add (file);
    }

    try
    {
        writeStoredImage (request, file);
    }
    catch (...)
    {
        // A failed lookup leaves nothing behind.
        discardImage (file);
        throw;
    }

    return file;
}

void FirmwareLibrary::writeStoredImage (const FirmwareRequest& request, const juce::File& file)
{
    juce::FileOutputStream out (file, 16384);

    const auto code = modelCodeFor (request.model);
    const char* storedCode = nullptr;

    // Keeps the stored spelling of the matched code, so the resource name uses it even when the
    // request's code differs in case.
    for (auto* c : storedCodes)
        if (code.equalsIgnoreCase (c))
            storedCode = c;

    // Stored images exist for versions 3, 5, 6 and 7; any other version fails before the resource
    // lookup.
    const auto versionStored = request.version >= 3 && request.version <= 7 && request.version != 4;

    if (storedCode == nullptr || ! versionStored)
        fail ("Binary Data firmware not found " + request.model);

    int size = 0;
    const auto* data = BinaryData::getNamedResource (storedImageName (storedCode, request.version).toRawUTF8(), size);

    if (data == nullptr)
        fail ("Binary Data firmware not found " + request.model);

    // A file that silently lacks the image would be handed to the board tool.
    if (! out.openedOk() || ! out.write (data, (size_t) size) || (out.flush(), out.getStatus().failed()))
        fail ("Cannot write firmware file " + file.getFullPathName() + ": " + out.getStatus().getErrorMessage());
}

juce::File FirmwareLibrary::findFolderImage (const FirmwareRequest& request)
{
    const auto versionFolder = folder.getChildFile (juce::String (request.version));

    if (! versionFolder.isDirectory())
        fail ("Firmware not found");

    // A model of fewer than three characters is taken as a code already; a longer name is turned
    // into its code.
    const auto name = request.model.length() < 3 ? request.model : modelCodeFor (request.model);
    const auto file = versionFolder.getChildFile (name + ".hex");

    if (! file.existsAsFile())
        fail ("Firmware not found");

    logger->logMessage ("FirmwareLibrary::Firmware File " + file.getFullPathName());
    return file;
}
} // namespace vesk
