#pragma once

#include "events/Events.h"
#include "jobs/BackgroundRequestPOST.h"
#include "jobs/FirmwareLibrary.h"
#include "jobs/FirmwareUploadOutcome.h"
#include "jobs/LongRunningAction.h"
#include "jobs/UploadFirmwareAction.h"
#include "jobs/ViewId.h"
#include "link/AppModel.h"
#include "link/BoardDevice.h"
#include "link/SharedLogger.h"
#include "link/TyCmd.h"

#include <juce_events/juce_events.h>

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

    /** Stores the id and publishes it, also when it is unchanged. */
    void setView (ViewId view);

    /** The reaction to the boards that came and went: modules added and removed. */
    void devicesChanged (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed);

    /** Makes devicesChanged the device-list runner's callback. */
    void installDeviceListCallback();

    //==============================================================================
    // Firmware: the card's three choices, and the upload they lead to
    void uploadSelectedFirmware (HardwareModule& module, const juce::String& model, int version);
    void resetFirmware (HardwareModule& module);
    void upgradeFirmware (HardwareModule& module);
    void uploadFirmware (HardwareModule& module, const juce::File& firmwareFile);

    //==============================================================================
    ViewId currentView = ViewId::noModules;
    AppModel appModel;
    juce::File lastBankFolder;
    BackgroundRequestPOST vcvPostRequest { "vcvPostRequest" };
    events::subject<ViewId> viewSubject;
    TyCmd tyCmd { "TyCmdThread" };
    UploadFirmwareAction uploadFirmwareAction { "UploadFirmware", &tyCmd, &appModel };
    LongRunningAction loadBankAction { "LoadBank" };
    FirmwareLibrary firmwareLibrary;
    // bankLoader (the preset-bank loader) goes here, with the bank upload.
    juce::SharedResourcePointer<SharedLogger> logger;

    /** Every firmware outcome with the location of the module it concerns: the
        upload's progress and end, and lookups that failed before an upload. */
    events::subject<FirmwareUploadOutcome> firmwareOutcomeSubject;

private:
    void moduleListChanged();
    void reportLookupFailure (const HardwareModule& module, const std::exception& e);

    events::composite_subscription subscriptions;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Actions)
    JUCE_DECLARE_NON_COPYABLE (Actions)
};
} // namespace vesk
