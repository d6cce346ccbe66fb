#pragma once

#include "events/Events.h"
#include "link/BoardDevice.h"
#include "link/HardwareModule.h"
#include "link/KnownDevicesFile.h"
#include "link/KnownDevicesWriter.h"
#include "link/SharedLogger.h"

#include <juce_data_structures/juce_data_structures.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{
/** The connected modules and the known devices (serial number to drum type).
    Everything here belongs to the message thread; other threads post to it. */
class AppModel
{
public:
    using ModuleList = std::vector<std::unique_ptr<HardwareModule>>;

    AppModel();
    ~AppModel();

    /** Creates and connects a module for the board, lists and announces it. Null when
        the port could not be opened outside the bootloader. Throws what connect throws. */
    HardwareModule* addModuleFromDevice (BoardDevice& device);

    /** Takes out, announces and deletes the module at the board's location (any case). */
    void removeDevice (BoardDevice& device);

    /** Takes out, announces and deletes each module at the board's location (any case)
        that is connected to another serial port than the one the board is listed at.
        True when one went. */
    bool removeModulesOnOtherPorts (const BoardDevice& board);

    /** A type that a module's handshake recorded for its board's serial number becomes
        the board's own once a listing that started after that handshake ended shows the
        board (location, serial number) at the serial port the handshake used; only then
        does it reach the file, and nothing takes it back. Called with every listing that
        worked, whether or not anything in it changed. Until then the handshake may have
        answered for whatever board had that port: when its module goes, for whatever
        reason, the type goes with it. */
    void boardsListed (const std::vector<BoardDevice>& listed, std::chrono::steady_clock::time_point listingStarted);

    /** Takes back every type that a module at the board's location (any case) recorded
        and that is not yet the board's own: called for a board listed in its bootloader,
        before its known type is looked up. */
    void forgetUnconfirmedTypeAt (const BoardDevice& board);

    /** Takes out, announces and deletes every module of the kept module's location
        (any case) but the kept one: a board has one module, whatever its interface. */
    void removeOtherModulesAt (const HardwareModule& kept);

    /** Called on the message thread with the location of a module whose port hung
        up or failed, just before that module is taken out as a vanished board's
        would be; the controller makes board discovery forget the board, so that
        its next listing finds it again as a new board. */
    std::function<void (const juce::String& location)> onBoardLost;

    events::observable<std::pair<bool, HardwareModule&>> getModuleObservable();

    /** Hands the VCV request's result to the message thread; safe from any thread. */
    void setVcvRequestSuccess (bool success) const;

    /** Locates the known-devices file and reads it when it exists. A file that
        exists but cannot be read (no permission, not a regular file, larger than
        maxDevicesFileBytes) is logged and then never replaced during this run. */
    void loadKnownDevices();

    /** Has the whole known-devices file (see KnownDevicesFile) rewritten with the
        known devices whose types are the boards' own, keeping the entries that other
        instances sharing the file hold for other serial numbers. Returns at once: the
        file's own writer thread writes it (see KnownDevicesWriter), trying again by
        itself until it is written, and once more when the model goes. Saves that
        cannot complete log "AppModel::Devices file not updated" once and lose nothing. */
    void saveKnownDevices();

    /** True while a table handed over by saveKnownDevices has not reached the file. */
    bool isSavingKnownDevices() const;

    /** Far more than the file of any rack: one short line per board ever seen. */
    static constexpr size_t maxDevicesFileBytes = KnownDevicesFile::maxBytes;

    bool vcvPluginInstalled = false;
    bool vcvOfferExpired = false;
    std::map<juce::String, juce::String> knownDevices;
    ModuleList modules;
    juce::SharedResourcePointer<SharedLogger> logger;
    juce::UndoManager undoManager { 30000, 30 };
    juce::ValueTree rootTree { "VESK" };
    juce::File devicesFile;
    juce::File devicesFolder;
    events::subject<std::pair<bool, HardwareModule&>> moduleSubject;
    events::subject<juce::String> knownDeviceSubject;
    events::subject<bool> vcvRequestResultSubject;

private:
    void connectionStateChanged (HardwareModule& module, ConnectionState state);
    void connectionLost (HardwareModule& module);
    void removeModule (ModuleList::iterator position);
    void lookUpKnownType (HardwareModule& module);
    void takeBackUnconfirmedType (const HardwareModule& module);

    std::vector<std::pair<HardwareModule*, events::subscription>> stateSubscriptions;

    /** A known-devices entry that a listed module's handshake made, not yet confirmed
        by a listing as its board's own. */
    struct UnconfirmedType
    {
        const HardwareModule* module;
        juce::String serial;
        juce::String location;
        juce::String port; // the serial port the handshake used
        std::chrono::steady_clock::time_point handshakeEnded;
    };

    std::vector<UnconfirmedType> unconfirmedTypes;

    // Confirmed types that have not reached the file yet: a type the file holds for
    // one of them by then was recorded first, by another instance, and stays.
    std::set<juce::String> firstRecords;

    // Set when the file was there but could not be read: its entries may still matter to the user.
    bool keepDevicesFile = false;

    void devicesFileWritten (const KnownDevicesWriter::Written& written);

    // Made once the file is located, unless it is to be kept as it is.
    std::unique_ptr<KnownDevicesWriter> devicesWriter;
    uint64_t latestSave = 0; // the writer's number of the latest table handed over
    uint64_t savedUpTo = 0; // the latest of them that reached the file
    bool unsavableLogged = false;

    // Made on the message thread, so that other threads only copy it.
    juce::WeakReference<AppModel> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppModel)
    JUCE_DECLARE_NON_COPYABLE (AppModel)
};

/** Sets the "sendingBankPresets" flag of every module in the range. */
void setSendingBankPresetsForAll (AppModel::ModuleList::iterator first, AppModel::ModuleList::iterator last, bool value);

/** Sets the "changingFirmware" flag of every module in the range. */
void setChangingFirmwareForAll (AppModel::ModuleList::iterator first, AppModel::ModuleList::iterator last, bool value);
} // namespace vesk
