#include "link/AppModel.h"

#include "link/ProtocolWords.h"
#include "link/RegularFileReader.h"
#include "link/ThreadChecks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk
{
namespace
{
    // Each save writes a temporary file of its own, "devices_temp-<process id>-<random
    // hex>.dat", and holds an flock on it until it has been renamed. The process id alone
    // is not enough: instances in separate PID namespaces (containers, sandboxes) sharing
    // one home may have the same one, each process 1.
    constexpr const char* tempPrefix = "devices_temp-";
    constexpr const char* tempSuffix = ".dat";
    constexpr int randomHexDigits = 16;

    // A save takes moments: a temporary file this old is no longer being written.
    constexpr time_t abandonedAfterSeconds = 10 * 60;

    // Another name is tried when a name is taken (by a file of another writer, which
    // stays) or was removed before this save had locked it.
    constexpr int maxNameTries = 16;

    /** True for a name this version gives its temporary files. Earlier versions used
        "devices_temp.dat", "devices_temp<random>.dat" and "devices_temp-<process id>.dat"
        and take no lock on them. */
    bool isOfThisVersion (const juce::String& fileName)
    {
        if (! fileName.startsWith (tempPrefix) || ! fileName.endsWith (tempSuffix))
            return false;

        const auto middle = fileName.substring ((int) std::strlen (tempPrefix), fileName.length() - (int) std::strlen (tempSuffix));
        const auto dash = middle.indexOfChar ('-');

        if (dash <= 0)
            return false;

        const auto digits = middle.substring (0, dash);
        const auto hex = middle.substring (dash + 1);

        return digits.length() <= 10 && digits.containsOnly ("0123456789")
               && hex.length() == randomHexDigits && hex.containsOnly ("0123456789abcdef");
    }

    /** Random bits for a name; from the system's source, else from the clock and a
        count, which still differ between the tries of one save. */
    uint64_t randomPart()
    {
        uint64_t bits = 0;

        if (::getentropy (&bits, sizeof (bits)) == 0)
            return bits;

        static std::atomic<uint64_t> count { 0 };
        const uint64_t tries = count.fetch_add (1) + 1;
        const auto now = (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
        return (now * uint64_t { 0x9e3779b97f4a7c15 }) ^ (tries * uint64_t { 0xbf58476d1ce4e5b9 }) ^ static_cast<uint64_t> (::getpid());
    }

    juce::String randomHex()
    {
        char hex[randomHexDigits + 1];
        std::snprintf (hex, sizeof (hex), "%016llx", (unsigned long long) randomPart());
        return hex;
    }

    bool isSameFile (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    /** True when the path still names the open file. */
    bool pathNames (const char* path, int fd)
    {
        struct stat atPath = {};
        struct stat open = {};
        return ::lstat (path, &atPath) == 0 && ::fstat (fd, &open) == 0 && isSameFile (atPath, open);
    }

    /** Takes the lock on a file, waiting, or without waiting; false when not taken. */
    bool lockFile (int fd, bool wait)
    {
        int result = 0;

        do
            result = ::flock (fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        while (result != 0 && errno == EINTR);

        return result == 0;
    }

    /** Removes the leftover when no running instance can be writing it any more: one
        of this version whose writer no longer holds its lock (or that is no file a
        writer makes), or any that is old. The names of earlier versions, whose
        writers take no lock, only go when old: an earlier version may be writing one
        now, maybe in another PID namespace, where the process id in its name tells
        nothing here. */
    void removeIfAbandoned (const juce::File& leftover)
    {
        const auto path = leftover.getFullPathName();
        const auto* rawPath = path.toRawUTF8();
        struct stat info = {};

        if (::lstat (rawPath, &info) != 0)
            return;

        if (::time (nullptr) - info.st_mtime > abandonedAfterSeconds)
        {
            ::unlink (rawPath);
            return;
        }

        if (! isOfThisVersion (leftover.getFileName()))
            return;

        // A writer's file is always a regular file it made itself.
        if (! S_ISREG (info.st_mode))
        {
            ::unlink (rawPath);
            return;
        }

        // Never blocking on what may have replaced it meanwhile, nor following a link.
        const auto fd = ::open (rawPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return;

        // Held while it is removed, so that a writer that has just made the file and
        // not locked it yet finds it gone once it has, and tries another name.
        if (lockFile (fd, false) && pathNames (rawPath, fd))
            ::unlink (rawPath);

        ::close (fd);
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
        removeIfAbandoned (leftover);

    // A name of this save's own, locked: no other writer uses it, and no instance
    // cleaning up removes it while it is locked. A name that is taken belongs to
    // another writer, and stays.
    juce::String tempPath;
    int fd = -1;

    for (int attempt = 0; attempt < maxNameTries && fd < 0; ++attempt)
    {
        tempPath = devicesFile.getSiblingFile (tempPrefix + juce::String (::getpid()) + "-" + randomHex() + tempSuffix).getFullPathName();

        // Never through a link someone left under that name.
        fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;

            return false;
        }

        // A file system without flock still has the name to itself. Between making the
        // file and locking it, another instance may have taken the lock and removed it.
        const auto locked = lockFile (fd, true);
        const auto lockMissing = ! locked && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL);

        if ((! locked && ! lockMissing) || ! pathNames (tempPath.toRawUTF8(), fd))
        {
            ::close (fd);
            fd = -1;
        }
    }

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

    // On disk before the rename, so that a crash leaves the old file or the new one,
    // whole; still locked while renamed, so that no other instance removes it first.
    const auto complete = done == bytes.size() && ::fsync (fd) == 0;

    if (! complete || ::rename (tempPath.toRawUTF8(), devicesFile.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (tempPath.toRawUTF8());
        ::close (fd);
        return false;
    }

    // The data reached the disk with fsync; closing releases the lock.
    ::close (fd);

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
