#include "link/AppModel.h"

#include "link/KnownDevicesFile.h"
#include "link/ProtocolWords.h"
#include "link/ThreadChecks.h"

#include <algorithm>

namespace vesk
{
AppModel::AppModel()
{
    // Not in the initialiser list: the weak-reference master is declared after it.
    self = this;
}

AppModel::~AppModel()
{
    // The file's last try runs while the modules close.
    if (devicesWriter != nullptr)
        devicesWriter->finish();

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

    devicesWriter.reset();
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

bool AppModel::removeModulesOnOtherPorts (const BoardDevice& board)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto port = board.getSerialPath();

    if (port.isEmpty())
        return false;

    const auto isOnOtherPort = [&board, &port] (const std::unique_ptr<HardwareModule>& m)
    {
        const auto modulePort = m->device.getSerialPath();
        return m->device.location.equalsIgnoreCase (board.location) && modulePort.isNotEmpty() && modulePort != port;
    };

    bool removedAny = false;

    // Searched afresh after each removal, since its announcement runs other code.
    for (auto found = std::find_if (modules.begin(), modules.end(), isOnOtherPort); found != modules.end();
         found = std::find_if (modules.begin(), modules.end(), isOnOtherPort))
    {
        const auto location = (*found)->device.location;
        logger->logMessage ("AppModel::Module of " + location + " is on " + (*found)->device.getSerialPath() + ", its board is listed at " + port);
        logger->logMessage ("AppModel::Removing device " + location);
        removeModule (found);
        removedAny = true;
    }

    return removedAny;
}

void AppModel::removeOtherModulesAt (const HardwareModule& kept)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto location = kept.device.location;

    const auto isOther = [&kept, &location] (const std::unique_ptr<HardwareModule>& m)
    {
        return m.get() != &kept && m->device.location.equalsIgnoreCase (location);
    };

    // Searched afresh after each removal, since its announcement runs other code.
    for (auto found = std::find_if (modules.begin(), modules.end(), isOther); found != modules.end();
         found = std::find_if (modules.begin(), modules.end(), isOther))
    {
        logger->logMessage ("AppModel::Removing device " + location);
        removeModule (found);
    }
}

void AppModel::forgetUnconfirmedTypeAt (const BoardDevice& board)
{
    VESK_ASSERT_MESSAGE_THREAD
    std::vector<const HardwareModule*> recorders;

    for (const auto& record : unconfirmedTypes)
        if (record.location.equalsIgnoreCase (board.location))
            recorders.push_back (record.module);

    for (const auto* module : recorders)
        takeBackUnconfirmedType (*module);
}

void AppModel::takeBackUnconfirmedType (const HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto record = std::find_if (unconfirmedTypes.begin(), unconfirmedTypes.end(), [&module] (const UnconfirmedType& r)
                                      { return r.module == &module; });

    if (record == unconfirmedTypes.end())
        return;

    // Its handshake may have answered for whatever board had that port then: left,
    // the type would stay for good, and a reset would flash another drum's firmware
    // onto this board. It never reached the file.
    const auto serial = record->serial;
    unconfirmedTypes.erase (record);
    const auto entry = knownDevices.find (serial);

    if (entry == knownDevices.end())
        return;

    logger->logMessage ("AppModel::Removing from known devices : " + entry->first + " : " + entry->second);
    knownDevices.erase (entry);
}

void AppModel::boardsListed (const std::vector<BoardDevice>& listed, std::chrono::steady_clock::time_point listingStarted)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto showsItsBoard = [&listed, listingStarted] (const UnconfirmedType& record)
    {
        // A listing begun before the handshake ended may name a port the board no longer has.
        if (! (record.handshakeEnded < listingStarted))
            return false;

        return std::any_of (listed.begin(), listed.end(), [&record] (const BoardDevice& board)
                            { return board.location.equalsIgnoreCase (record.location) && board.serial == record.serial
                                     && board.getSerialPath() == record.port; });
    };

    bool confirmed = false;

    for (auto record = unconfirmedTypes.begin(); record != unconfirmedTypes.end();)
    {
        if (! showsItsBoard (*record))
        {
            ++record;
            continue;
        }

        const auto entry = knownDevices.find (record->serial);

        if (entry != knownDevices.end())
        {
            logger->logMessage ("AppModel::Known device confirmed at its port : " + entry->first + " : " + entry->second);
            firstRecords.insert (entry->first);
            confirmed = true;
        }

        record = unconfirmedTypes.erase (record);
    }

    if (confirmed)
        saveKnownDevices();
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

    // Gone before its type was the board's own: the type goes before anything else reads it.
    takeBackUnconfirmedType (*module);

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
        // The first recorded type stays: it is the one the card can restore, whichever
        // instance sharing the file recorded it.
        if (knownDevices.find (serial) == knownDevices.end())
        {
            const auto stored = devicesFile != juce::File() ? KnownDevicesFile (devicesFile).lookUp (serial) : std::nullopt;

            if (stored.has_value())
            {
                logger->logMessage ("AppModel::Known devices file already holds : " + serial + " : " + *stored);
                knownDevices[serial] = *stored;
            }
            else
            {
                logger->logMessage ("AppModel::Adding to known devices : " + serial + " : " + module.model.type);
                knownDevices[serial] = module.model.type;
                unconfirmedTypes.push_back ({ &module, serial, module.device.location, module.device.getSerialPath(), std::chrono::steady_clock::now() });
            }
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
    // A file not located yet, or one that could not be read and may hold types the
    // user can still restore, is never written.
    if (devicesWriter == nullptr)
    {
        if (! unsavableLogged)
            logger->logMessage ("AppModel::Devices file not updated");

        unsavableLogged = true;
        return;
    }

    // A type not yet confirmed as the board's own stays out of the file, where other
    // instances would take it for the board's.
    auto held = knownDevices;

    for (const auto& record : unconfirmedTypes)
        held.erase (record.serial);

    latestSave = devicesWriter->write (held, firstRecords);
}

bool AppModel::isSavingKnownDevices() const
{
    VESK_ASSERT_MESSAGE_THREAD
    return savedUpTo < latestSave;
}

void AppModel::devicesFileWritten (const KnownDevicesWriter::Written& written)
{
    VESK_ASSERT_MESSAGE_THREAD
    savedUpTo = std::max (savedUpTo, written.request);

    // Another instance recorded one of them first: its type is the board's.
    for (const auto& serial : written.firstRecords)
    {
        if (firstRecords.erase (serial) == 0)
            continue;

        const auto stored = written.fileNow.find (serial);

        if (stored != written.fileNow.end() && knownDevices[serial] != stored->second)
        {
            logger->logMessage ("AppModel::Known devices file already holds : " + serial + " : " + stored->second);
            knownDevices[serial] = stored->second;
        }
    }
}

void AppModel::loadKnownDevices()
{
    VESK_ASSERT_MESSAGE_THREAD
    const bool isMac = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0;
    devicesFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                        .getChildFile (isMac ? "Application Support/vesk" : "vesk");
    devicesFile = devicesFolder.getChildFile ("devices.dat");
    devicesWriter.reset();

    const auto file = KnownDevicesFile (devicesFile).read();

    if (file.status != RegularFileReader::Status::ok && file.status != RegularFileReader::Status::missing)
        keepDevicesFile = true;

    if (! keepDevicesFile)
    {
        devicesWriter = std::make_unique<KnownDevicesWriter> (devicesFile, [weakModel = self] (const KnownDevicesWriter::Written& written)
                                                              { juce::MessageManager::callAsync ([weakModel, written]
                                                                                                 {
                                                                                                     if (auto* model = weakModel.get())
                                                                                                         model->devicesFileWritten (written); }); });
    }

    if (file.status == RegularFileReader::Status::missing)
        return;

    logger->logMessage ("AppModel::Reading devices file");

    if (file.status != RegularFileReader::Status::ok)
    {
        logger->logMessage ("AppModel::Devices file cannot be read, kept as it is: " + devicesFile.getFullPathName() + ": " + file.error);
        return;
    }

    for (const auto& [serial, type] : file.entries)
    {
        logger->logMessage ("AppModel:: adding known device: " + serial + " -> " + type);
        knownDevices[serial] = type;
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
