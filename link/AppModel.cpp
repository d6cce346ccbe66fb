#include "link/AppModel.h"

#include "link/ProtocolWords.h"
#include "link/RegularFileReader.h"
#include "link/ThreadChecks.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk
{
namespace
{
    // Each running instance writes its own temporary file, named after its process.
    constexpr const char* tempPrefix = "devices_temp-";
    constexpr const char* tempSuffix = ".dat";

    // A save takes moments: a temporary file this old is no longer being written.
    constexpr time_t abandonedAfterSeconds = 10 * 60;

    /** The process named in a temporary file's name, or 0 for another name. */
    pid_t writerOf (const juce::String& fileName)
    {
        if (! fileName.startsWith (tempPrefix) || ! fileName.endsWith (tempSuffix))
            return 0;

        const auto digits = fileName.substring ((int) std::strlen (tempPrefix), fileName.length() - (int) std::strlen (tempSuffix));

        if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
            return 0;

        return (pid_t) digits.getIntValue();
    }

    /** True when no running instance can be writing the leftover any more: the
        process in its name has ended, or it is old. Names without a process (those
        of earlier versions) only go when old, as a running earlier version may be
        writing one now; a process id taken again by another program keeps its
        file until it is old. */
    bool isAbandoned (const juce::File& leftover)
    {
        struct stat info = {};

        if (::lstat (leftover.getFullPathName().toRawUTF8(), &info) != 0)
            return false;

        const auto writer = writerOf (leftover.getFileName());

        if (writer > 0 && ::kill (writer, 0) != 0 && errno == ESRCH)
            return true;

        return ::time (nullptr) - info.st_mtime > abandonedAfterSeconds;
    }

    /** The table as the file holds it: "serial:type" lines in serial order, every
        LF written as CR LF as OutputStream::writeText does (line breaks inside an
        entry too), in one pass. */
    std::string fileTextOf (const std::map<juce::String, juce::String>& table)
    {
        std::string text;

        const auto append = [&text] (const char* utf8)
        {
            for (auto* c = utf8; *c != 0; ++c)
            {
                if (*c == '\n' && (text.empty() || text.back() != '\r'))
                    text += '\r';

                text += *c;
            }
        };

        for (const auto& [serial, type] : table)
        {
            // Not empty after the first entry: each holds at least its colon.
            if (! text.empty())
                append ("\n");

            append (serial.toRawUTF8());
            append (":");
            append (type.toRawUTF8());
        }

        return text;
    }
} // namespace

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
        forgetTypeRecordedBy (**found);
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

void AppModel::forgetTypeRecordedBy (const HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto recorder = std::find (typeRecorders.begin(), typeRecorders.end(), &module);

    if (recorder == typeRecorders.end())
        return;

    typeRecorders.erase (recorder);

    // Left, the first type recorded would stay for good, and a reset would flash
    // another drum's firmware onto this board.
    const auto entry = knownDevices.find (module.device.serial);

    if (entry == knownDevices.end())
        return;

    logger->logMessage ("AppModel::Removing from known devices : " + entry->first + " : " + entry->second);
    knownDevices.erase (entry);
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
    typeRecorders.erase (std::remove (typeRecorders.begin(), typeRecorders.end(), module.get()), typeRecorders.end());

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
            typeRecorders.push_back (&module);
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
    const auto text = fileTextOf (knownDevices);

    // A file that could not be read is never replaced: it may hold types the user can still restore.
    const auto written = devicesFile != juce::File() && ! keepDevicesFile && writeDevicesFile (text);

    if (! written)
        logger->logMessage ("AppModel::Devices file not updated");
}

bool AppModel::writeDevicesFile (const std::string& bytes) const
{
    // Nothing else creates this folder where names are case-sensitive.
    devicesFolder.createDirectory();

    // Other instances may be saving at this moment: only what a kill during an
    // earlier write left behind goes.
    for (const auto& leftover : devicesFolder.findChildFiles (juce::File::findFiles, false, "devices_temp*.dat"))
        if (isAbandoned (leftover))
            ::unlink (leftover.getFullPathName().toRawUTF8());

    // This process's own name, which no other running instance writes; and its saves
    // run one at a time on the message thread. So whatever is there was left by an
    // ended process that had the same id, and goes.
    const auto temp = devicesFile.getSiblingFile (tempPrefix + juce::String (::getpid()) + tempSuffix);
    const auto tempPath = temp.getFullPathName();
    ::unlink (tempPath.toRawUTF8());

    // Never through a link someone left under that name.
    const auto fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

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
