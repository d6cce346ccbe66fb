#pragma once

#include "events/Events.h"
#include "jobs/BackgroundRequestPOST.h"
#include "jobs/BankLoader.h"
#include "jobs/BankOutcome.h"
#include "jobs/DelayedCall.h"
#include "jobs/FirmwareLibrary.h"
#include "jobs/FirmwareUploadOutcome.h"
#include "jobs/LongRunningAction.h"
#include "jobs/RequestSettings.h"
#include "jobs/UploadFirmwareAction.h"
#include "jobs/ViewId.h"
#include "link/AppModel.h"
#include "link/BoardDevice.h"
#include "link/SharedLogger.h"
#include "link/TyCmd.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vesk
{
class HardwareModule;

/** The controller: owns the model, the view id, board discovery and the workers,
    and carries out every main operation. Built, used and destroyed on the message thread. */
class Actions
{
public:
    Actions();

    /** Waits for the bank and upload threads to end before anything is released. */
    ~Actions();

    /** The start, once the views exist: version logged, common data folder, the two
        VCV flags, known devices, firmware versions 3, 5, 6 and 7, the device-list
        callback, view 4 and, last, the device monitor. */
    void startup();

    /** The same at the given time, with the common data folder "vesk" made in the
        given folder rather than the system's common application-data folder. */
    void startup (juce::Time now, const juce::File& commonDataParent);

    /** The VCV offer ran until the end of 2022 (local time). */
    static bool isVcvOfferExpired (juce::Time now);

    /** Stores the id and publishes it, also when it is unchanged. */
    void setView (ViewId view);

    /** The reaction to the boards that came and went: modules added and removed. */
    void devicesChanged (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed);

    /** Makes devicesChanged the device-list runner's callback, and has every listing
        that worked confirm the types that modules recorded (AppModel::boardsListed). */
    void installDeviceListCallback();

    //==============================================================================
    // Firmware: the card's three choices, and the upload they lead to
    void uploadSelectedFirmware (HardwareModule& module, const juce::String& model, int version);
    void resetFirmware (HardwareModule& module);
    void upgradeFirmware (HardwareModule& module);

    /** Starts the upload. A placeholder image while the board tool reaches no
        simulated rack is refused at once: a failed outcome, everything left as it was. */
    void uploadFirmware (HardwareModule& module, const juce::File& firmwareFile);

    //==============================================================================
    /** The card's "Load Bank": asks for a folder and uploads its presets for the
        module's drum type. Does nothing while an upload is in progress; a chosen
        path that is not a folder ends on bankOutcomeSubject without an upload. */
    void loadBank (HardwareModule& module);

    /** Where the bank's folder chooser opens: the last bank folder while it
        exists, else the user's home folder. */
    juce::File getBankChooserStart() const;

    /** Posts the VCV module request with the address and the known devices; the
        answer arrives on the model's vcvRequestResultSubject. */
    void sendVCVDetails (const juce::String& email);

    //==============================================================================
    ViewId currentView = ViewId::noModules;
    AppModel appModel;
    juce::File lastBankFolder;
    BackgroundRequestPOST vcvPostRequest { "vcvPostRequest" };
    RequestSettings vcvRequestSettings;
    events::subject<ViewId> viewSubject;
    TyCmd tyCmd { "TyCmdThread" };
    UploadFirmwareAction uploadFirmwareAction { "UploadFirmware", &tyCmd, &appModel };
    LongRunningAction loadBankAction { "LoadBank" };
    FirmwareLibrary firmwareLibrary;
    BankLoader bankLoader;
    juce::SharedResourcePointer<SharedLogger> logger;

    /** Every firmware outcome with the location of the module it concerns: the
        upload's progress and end, and lookups that failed before an upload. */
    events::subject<FirmwareUploadOutcome> firmwareOutcomeSubject;

    /** How every bank upload ends, with the location of the module it went to. */
    events::subject<BankOutcome> bankOutcomeSubject;

    /** Asks for the folder of a bank, starting at the given place; an empty file
        when cancelled. The native folder chooser unless replaced. */
    std::function<juce::File (const juce::File& start)> chooseBankFolder;

    /** How long a board whose port would not open twice on the same port waits
        before it is tried again (5 s; tests shorten it). */
    int unopenablePortRetryMs = 5000;

private:
    static juce::File browseForBankFolder (const juce::File& start);

    void moduleListChanged();
    void reportLookupFailure (const HardwareModule& module, const std::exception& e);

    /** Makes discovery forget the board, so that its next listing reports it as new. */
    void forgetBoard (const juce::String& location);

    /** After a board's port would not open: tried again at the next listing, or,
        when that same port failed the time before, after unopenablePortRetryMs. */
    void portWouldNotOpen (const BoardDevice& board);

    /** Whether the board is being tried again on a port whose failure has been
        logged twice already: such an attempt is logged only if it ends otherwise. */
    bool isQuietRetry (const BoardDevice& board) const;

    struct UnopenablePort
    {
        juce::String path;
        bool repeatLogged = false; // it failed twice on this path, and the log said so
    };

    // Location -> the serial port that last would not open there.
    std::map<juce::String, UnopenablePort> unopenablePorts;

    // Location -> the pending retry of a port that would not open.
    std::map<juce::String, std::unique_ptr<DelayedCall>> portRetries;

    events::composite_subscription subscriptions;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Actions)
    JUCE_DECLARE_NON_COPYABLE (Actions)
};
} // namespace vesk
