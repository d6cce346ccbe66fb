#pragma once

#include "events/Events.h"
#include "link/BoardDevice.h"
#include "link/HardwareModule.h"
#include "link/SharedLogger.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>
#include <memory>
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
        A known-devices entry that such a module's handshake made goes with it, since
        the handshake answered for whatever board has that port now. True when one went. */
    bool removeModulesOnOtherPorts (const BoardDevice& board);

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

    /** Rewrites the whole known-devices file: written to a temporary file beside it,
        flushed to disk, then renamed over it. Other running instances may save into
        the same folder at the same time, also from other PID namespaces with the same
        process id: the temporary file's name is this save's own
        ("devices_temp-<process id>-<random hex>.dat", made anew when taken) and it
        holds an flock on it until renamed. Leftover temporary files go first: one
        of this form once its lock can be taken, any when older than ten minutes. */
    void saveKnownDevices();

    /** Far more than the file of any rack: one short line per board ever seen. */
    static constexpr size_t maxDevicesFileBytes = 1024 * 1024;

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
    void forgetTypeRecordedBy (const HardwareModule& module);

    bool writeDevicesFile (const std::string& bytes) const;

    std::vector<std::pair<HardwareModule*, events::subscription>> stateSubscriptions;

    // The listed modules whose handshake made their serial number's known-devices entry.
    std::vector<const HardwareModule*> typeRecorders;

    // Set when the file was there but could not be read: its entries may still matter to the user.
    bool keepDevicesFile = false;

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
