#include "link/AppModel.h"

#include "link/ProtocolWords.h"
#include "link/ThreadChecks.h"
#include "link/RegularFileReader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vesk
{
AppModel::AppModel()
{
    // Not in the initialiser list: the weak-reference master is declared after it.
    self = this;
}

AppModel::~AppModel()
{
    for (auto& [module, subscription] : stateSubscriptions)
        subscription.unsubscribe();

    stateSubscriptions.clear();

    // Every module's stream threads are told to stop before any is waited for, so
    // that closing with many modules takes one thread wait-out rather than one each.
    for (auto& module : modules)
        module->connection.signalStreamsToStop();

    // Last added goes first; the modules go while the undo manager they were given still exists.
    while (! modules.empty())
        modules.pop_back();

    masterReference.clear();
}

HardwareModule* AppModel::addModuleFromDevice (BoardDevice& device)
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("AppModel::Add module from device " + device.location);

    auto module = std::make_unique<HardwareModule> (juce::ValueTree (juce::Identifier (device.location)), &undoManager, device);

    if (! module->connect() && module->connectionState.get() != ConnectionState::loaderMode)
        return nullptr;

    logger->logMessage ("AppModel::Adding module to list : " + device.model);

    auto* added = module.get();
    stateSubscriptions.emplace_back (added,
                                     added->connectionStateSubject.get_observable().subscribe ([this, added] (ConnectionState state)
                                                                                               { connectionStateChanged (*added, state); }));

    // Posted, since the line dispatcher that reports a lost port must not see its
    // connection go; a module removed meanwhile is left alone.
    added->connection.onPortLost = [weakModel = self, weakModule = juce::WeakReference<HardwareModule> (added)]
    {
        juce::MessageManager::callAsync ([weakModel, weakModule]
                                         {
                                             auto* model = weakModel.get();
                                             auto* lostModule = weakModule.get();

                                             if (model != nullptr && lostModule != nullptr)
                                                 model->connectionLost (*lostModule); });
    };

    if (added->connectionState.get() == ConnectionState::loaderMode)
        lookUpKnownType (*added);

    modules.push_back (std::move (module));
    moduleSubject.get_subscriber().on_next ({ true, *added });
    return added;
}

void AppModel::removeDevice (BoardDevice& device)
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("AppModel::Removing device " + device.location);

    const auto found = std::find_if (modules.begin(), modules.end(), [&device] (const std::unique_ptr<HardwareModule>& m)
                                     { return m->device.location.equalsIgnoreCase (device.location); });

    if (found != modules.end())
        removeModule (found);
}

void AppModel::connectionLost (HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto found = std::find_if (modules.begin(), modules.end(), [&module] (const std::unique_ptr<HardwareModule>& m)
                                     { return m.get() == &module; });

    if (found == modules.end())
        return;

    // Its board may be back already (plugged in again between two board lists) and
    // would never be listed as new: the module goes as a vanished board's does, and
    // the board is found again with a fresh connection.
    const auto location = module.device.location;
    logger->logMessage ("AppModel::Connection lost to " + location);

    if (onBoardLost)
        onBoardLost (location);

    logger->logMessage ("AppModel::Removing device " + location);
    removeModule (found);
}

void AppModel::removeModule (ModuleList::iterator position)
{
    VESK_ASSERT_MESSAGE_THREAD
    std::unique_ptr<HardwareModule> module = std::move (*position);
    modules.erase (position);

    for (auto it = stateSubscriptions.begin(); it != stateSubscriptions.end(); ++it)
    {
        if (it->first == module.get())
        {
            it->second.unsubscribe();
            stateSubscriptions.erase (it);
            break;
        }
    }

    moduleSubject.get_subscriber().on_next ({ false, *module });
}

events::observable<std::pair<bool, HardwareModule&>> AppModel::getModuleObservable()
{
    VESK_ASSERT_MESSAGE_THREAD
    return moduleSubject.get_observable();
}

void AppModel::setVcvRequestSuccess (bool success) const
{
    juce::MessageManager::callAsync ([weakModel = self, success]
                                     {
                                         VESK_ASSERT_MESSAGE_THREAD
                                         if (auto* model = weakModel.get())
                                             model->vcvRequestResultSubject.get_subscriber().on_next (success); });
}

void AppModel::lookUpKnownType (HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto entry = knownDevices.find (module.device.serial);

    if (entry != knownDevices.end())
    {
        module.known = true;
        module.knownType = entry->second;
    }
}

void AppModel::connectionStateChanged (HardwareModule& module, ConnectionState state)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (state == ConnectionState::handshakeTimedOut)
    {
        logger->logMessage ("AppModel::Check for previously known module with serial " + module.device.serial);
        lookUpKnownType (module);
        return;
    }

    if (state != ConnectionState::handshakeComplete)
        return;

    const auto serial = module.device.serial;

    if (serial.isNotEmpty())
    {
        // The first recorded type stays: it is the one the card can restore.
        if (knownDevices.find (serial) == knownDevices.end())
        {
            logger->logMessage ("AppModel::Adding to known devices : " + serial + " : " + module.model.type);
            knownDevices[serial] = module.model.type;
        }

        saveKnownDevices();
        knownDeviceSubject.get_subscriber().on_next (serial);
    }

    for (const auto* address : { "2", "0", "3", "4" })
        module.connection.sendCommand (commands::eeprom, address);
}

void AppModel::saveKnownDevices()
{
    VESK_ASSERT_MESSAGE_THREAD
    juce::StringArray lines;

    for (const auto& [serial, type] : knownDevices)
        lines.add (serial + ":" + type);

    // Every LF written as CR LF, as OutputStream::writeText does, line breaks inside an entry included.
    const auto text = lines.joinIntoString ("\n").replace ("\r\n", "\n").replace ("\n", "\r\n");

    // A file that could not be read is never replaced: it may hold types the user can still restore.
    const auto written = devicesFile != juce::File() && ! keepDevicesFile && writeDevicesFile (text);

    if (! written)
        logger->logMessage ("AppModel::Devices file not updated");
}

bool AppModel::writeDevicesFile (const juce::String& text) const
{
    // Nothing else creates this folder where names are case-sensitive.
    devicesFolder.createDirectory();

    // One fixed name, so that a write cut short by a kill leaves at most one file,
    // which the next save removes. Temporary names of earlier versions go too.
    for (const auto& leftover : devicesFolder.findChildFiles (juce::File::findFiles, false, "devices_temp*.dat"))
        leftover.deleteFile();

    const auto temp = devicesFile.getSiblingFile ("devices_temp.dat");
    const auto tempPath = temp.getFullPathName();
    ::unlink (tempPath.toRawUTF8());

    // Never through a link someone left under that name.
    const auto fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    const auto bytes = text.toStdString();
    size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        done += (size_t) n;
    }

    // On disk before the rename, so that a crash leaves the old file or the new one, whole.
    const auto complete = done == bytes.size() && ::fsync (fd) == 0;
    const auto closed = ::close (fd) == 0;

    if (! complete || ! closed || ::rename (tempPath.toRawUTF8(), devicesFile.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (tempPath.toRawUTF8());
        return false;
    }

    // The rename itself reaches the disk with the folder.
    const auto folderFd = ::open (devicesFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd >= 0)
    {
        ::fsync (folderFd);
        ::close (folderFd);
    }

    return true;
}

void AppModel::loadKnownDevices()
{
    VESK_ASSERT_MESSAGE_THREAD
    const bool isMac = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0;
    devicesFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                        .getChildFile (isMac ? "Application Support/vesk" : "vesk");
    devicesFile = devicesFolder.getChildFile ("devices.dat");

    // Only a regular file, and only up to a bound: a pipe or a device in its place
    // must neither block nor fill memory on the message thread.
    const auto file = RegularFileReader::read (devicesFile.getFullPathName(), maxDevicesFileBytes);

    if (file.status == RegularFileReader::Status::missing)
        return;

    logger->logMessage ("AppModel::Reading devices file");

    if (file.status != RegularFileReader::Status::ok)
    {
        keepDevicesFile = true;
        logger->logMessage ("AppModel::Devices file cannot be read, kept as it is: " + devicesFile.getFullPathName() + ": " + file.error);
        return;
    }

    juce::StringArray lines;
    lines.addLines (juce::String::createStringFromData (file.bytes.data(), (int) file.bytes.size()));

    for (const auto& line : lines)
    {
        if (! line.containsChar (':'))
            continue;

        juce::StringArray parts;
        parts.addTokens (line, ":", "");

        if (parts.size() != 2)
            continue;

        logger->logMessage ("AppModel:: adding known device: " + parts[0] + " -> " + parts[1]);
        knownDevices[parts[0]] = parts[1];
    }
}

void setSendingBankPresetsForAll (AppModel::ModuleList::iterator first, AppModel::ModuleList::iterator last, bool value)
{
    for (auto it = first; it != last; ++it)
        (*it)->sendingBankPresets = value;
}

void setChangingFirmwareForAll (AppModel::ModuleList::iterator first, AppModel::ModuleList::iterator last, bool value)
{
    for (auto it = first; it != last; ++it)
        (*it)->changingFirmware = value;
}
} // namespace vesk
