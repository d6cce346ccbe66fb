#include "jobs/Actions.h"

#include "link/HardwareModule.h"
#include "link/ThreadChecks.h"

#include "ProjectInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <stdexcept>

namespace vesk
{
namespace
{
    bool hasInterface (const BoardDevice& board, const char* name)
    {
        return std::any_of (board.interfaces.begin(), board.interfaces.end(), [name] (const auto& i)
                            { return i.first.equalsIgnoreCase (name); });
    }

    /** The board tool stand-in flashes a simulated rack only while this names one;
        otherwise it hands every call to a real board tool. */
    bool boardToolReachesASimulatedRack()
    {
        return juce::SystemStats::getEnvironmentVariable ("VESK_SIM_RACK", {}).isNotEmpty();
    }
} // namespace

Actions::Actions()
{
    auto onModuleEvent = [this] (const std::pair<bool, HardwareModule&>& event)
    {
        if (! event.first)
            uploadFirmwareAction.forgetModule (&event.second);

        moduleListChanged();
    };

    auto forwardOutcome = [this] (const FirmwareUploadOutcome& outcome)
    {
        VESK_ASSERT_MESSAGE_THREAD
        firmwareOutcomeSubject.get_subscriber().on_next (outcome);
    };

    subscriptions.add (appModel.getModuleObservable().subscribe (onModuleEvent));
    subscriptions.add (uploadFirmwareAction.resultSubject.get_observable().subscribe ([] (const FirmwareUploadResult&) {}));
    subscriptions.add (uploadFirmwareAction.outcomeSubject.get_observable().subscribe (forwardOutcome));

    subscriptions.add (bankLoader.outcomeSubject.get_observable().subscribe ([this] (const BankOutcome& outcome)
                                                                             {
                                                                                 VESK_ASSERT_MESSAGE_THREAD
                                                                                 bankOutcomeSubject.get_subscriber().on_next (outcome); }));

    // The board of a module whose port was lost is forgotten by discovery, so that
    // its next listing adds it again even when it never looked gone.
    appModel.onBoardLost = [this] (const juce::String& location)
    { forgetBoard (location); };

    chooseBankFolder = browseForBankFolder;

    // A written image is only needed until the tool has read it.
    uploadFirmwareAction.onToolEnded = [this] (const juce::File& image)
    { firmwareLibrary.discardImage (image); };
}

Actions::~Actions()
{
    // A running bank or firmware job uses the model, the tool and the modules: it ends first.
    loadBankAction.stopThread (-1);
    uploadFirmwareAction.stopThread (-1);
    portRetries.clear();
    appModel.onBoardLost = nullptr;
    subscriptions.unsubscribe();
    masterReference.clear();
}

//==============================================================================
void Actions::startup()
{
    VESK_ASSERT_MESSAGE_THREAD
    startup (juce::Time::getCurrentTime(), juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory));
}

void Actions::startup (juce::Time now, const juce::File& commonDataParent)
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("Actions::startup. Version is " + juce::String (ProjectInfo::versionString));

    const auto commonFolder = commonDataParent.getChildFile ("vesk");

    if (! commonFolder.exists())
    {
        const auto created = commonFolder.createDirectory();
        logger->logMessage ("Actions::Creating data directory in " + commonFolder.getFullPathName());

        if (created.failed())
            logger->logMessage ("Actions::Failed to create vesk data directory");
    }

    const auto rack = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Rack");

    if (rack.exists() && rack.getChildFile ("plugins-v1/Vesk-Modular").exists())
        appModel.vcvPluginInstalled = true;

    if (isVcvOfferExpired (now))
        appModel.vcvOfferExpired = true;

    appModel.loadKnownDevices();

    firmwareLibrary.useBinaryData = true;
    firmwareLibrary.versions.insert ({ 3, 5, 6, 7 });

    // The callback goes in before the monitor starts, so no board list finds none.
    installDeviceListCallback();
    setView (ViewId::noModules);
    tyCmd.startDeviceMonitor();
}

bool Actions::isVcvOfferExpired (juce::Time now)
{
    return now.getYear() > 2022;
}

void Actions::setView (ViewId view)
{
    VESK_ASSERT_MESSAGE_THREAD
    currentView = view;
    viewSubject.get_subscriber().on_next (view);
}

void Actions::moduleListChanged()
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto empty = appModel.modules.empty();

    if (empty == (currentView == ViewId::noModules))
        return;

    const auto next = empty ? ViewId::noModules : ViewId::moduleList;

    auto change = [weak = juce::WeakReference<Actions> (this), next]
    {
        if (auto* actions = weak.get())
            actions->setView (next);
    };

    juce::MessageManager::callAsync (std::move (change));
}

//==============================================================================
void Actions::installDeviceListCallback()
{
    VESK_ASSERT_MESSAGE_THREAD
    tyCmd.runner->callback = [this] (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed)
    { devicesChanged (added, removed); };
    tyCmd.runner->listingCallback = [this] (const std::vector<BoardDevice>& listed, std::chrono::steady_clock::time_point started)
    { appModel.boardsListed (listed, started); };
}

void Actions::devicesChanged (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed)
{
    VESK_ASSERT_MESSAGE_THREAD
    // What this call logs is dropped when all it did was try again, in vain, ports
    // that keep failing: that is in the log already.
    SharedLogger::Hold held (*logger);
    bool onlyQuietFailures = removed.empty();

    logger->logMessage ("Actions::Devices changed. Added " + juce::String ((int) added.size()) + ". Removed " + juce::String ((int) removed.size()));

    // A module on a port its board is no longer listed at would stay with whatever the
    // system gives that port to next. Such modules go before any board is connected,
    // so that no two modules ever share a port; their boards are connected afresh below.
    for (const auto& board : added)
        if (appModel.removeModulesOnOtherPorts (board))
            onlyQuietFailures = false;

    for (auto& board : added)
    {
        onlyQuietFailures = onlyQuietFailures && isQuietRetry (board);

        try
        {
            if (hasInterface (board, "Serial"))
            {
                const auto present = std::any_of (appModel.modules.begin(), appModel.modules.end(), [&board] (const auto& m)
                                                  { return m->device.location.equalsIgnoreCase (board.location); });

                if (present)
                {
                    onlyQuietFailures = false;
                    continue;
                }

                auto* module = appModel.addModuleFromDevice (board);

                if (module == nullptr)
                {
                    portWouldNotOpen (board);
                }
                else
                {
                    onlyQuietFailures = false;
                    unopenablePorts.erase (board.location);
                    portRetries.erase (board.location);
                }

                if (module != nullptr && ! firmwareLibrary.versions.empty())
                {
                    const auto latest = *firmwareLibrary.versions.rbegin();

                    if (module->model.firmware < latest)
                        module->latestFirmwareVersion = latest;
                }
            }
            else if (hasInterface (board, "HalfKay"))
            {
                logger->logMessage ("Actions:: device is in HalfKay mode " + board.serial);

                // A type its module recorded but no listing has confirmed yet may be
                // another board's: it goes before the board's known type is looked up.
                appModel.forgetUnconfirmedTypeAt (board);

                if (appModel.knownDevices.count (board.serial) > 0)
                {
                    logger->logMessage ("Actions:: board is recognised.");

                    // A board has one module, whatever its interface: one already in its
                    // bootloader keeps its module; the module of the firmware it ran
                    // before gives way to the bootloader's.
                    const auto inLoader = std::any_of (appModel.modules.begin(), appModel.modules.end(), [&board] (const auto& m)
                                                       { return m->device.location.equalsIgnoreCase (board.location)
                                                                && m->connectionState.get() == ConnectionState::loaderMode; });

                    if (inLoader)
                        continue;

                    if (auto* module = appModel.addModuleFromDevice (board))
                    {
                        unopenablePorts.erase (board.location);
                        portRetries.erase (board.location);
                        appModel.removeOtherModulesAt (*module);
                    }
                }
            }
        }
        catch (const std::exception& e)
        {
            onlyQuietFailures = false;

            // One odd board must not cost the others their modules.
            logger->logMessage ("Actions::No module for " + board.location + ": " + juce::String (e.what()));
        }
    }

    for (auto& board : removed)
    {
        unopenablePorts.erase (board.location);
        portRetries.erase (board.location);
        appModel.removeDevice (board);
    }

    if (onlyQuietFailures)
        held.discard();
}

void Actions::forgetBoard (const juce::String& location)
{
    VESK_ASSERT_MESSAGE_THREAD
    tyCmd.runner->forgetBoard (location);
}

bool Actions::isQuietRetry (const BoardDevice& board) const
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto failed = unopenablePorts.find (board.location);
    return failed != unopenablePorts.end() && failed->second.repeatLogged && failed->second.path == board.getSerialPath();
}

void Actions::portWouldNotOpen (const BoardDevice& board)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto path = board.getSerialPath();

    // A board plugged back between two polls may be listed with the port it had
    // before: the next listing names the new one. A port that fails again is tried
    // only every few seconds, rather than at every poll.
    auto& failed = unopenablePorts[board.location];

    if (failed.path != path)
    {
        failed = { path, false };
        portRetries.erase (board.location);
        forgetBoard (board.location);
        return;
    }

    if (! failed.repeatLogged)
    {
        failed.repeatLogged = true;
        logger->logMessage ("Actions::Port " + path + " of " + board.location + " still would not open: tried every "
                            + juce::String (unopenablePortRetryMs) + " ms, logged again once that changes");
    }

    // Owned, so that a retry still pending ends with the controller. Taken off only
    // when the board gets its module or goes.
    portRetries[board.location] = std::make_unique<DelayedCall> (unopenablePortRetryMs, [this, location = board.location]
                                                                 {
                                                                     VESK_ASSERT_MESSAGE_THREAD
                                                                     tyCmd.runner->forgetBoard (location, true); });
}

//==============================================================================
void Actions::reportLookupFailure (const HardwareModule& module, const std::exception& e)
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("Actions::Firmware not available: " + juce::String (e.what()));
    firmwareOutcomeSubject.get_subscriber().on_next ({ module.device.location, FirmwareUploadResult::uploadFailed, juce::String (e.what()), true });
}

void Actions::uploadSelectedFirmware (HardwareModule& module, const juce::String& model, int version)
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("Actions::Upload firmware. " + model + " v" + juce::String (version));

    try
    {
        uploadFirmware (module, firmwareLibrary.getFirmwareFile ({ model, version }));
    }
    catch (const std::runtime_error& e)
    {
        reportLookupFailure (module, e);
    }
}

void Actions::resetFirmware (HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("Actions:: reset firmware to original type : " + module.knownType);
    const auto latest = firmwareLibrary.versions.empty() ? 0 : *firmwareLibrary.versions.rbegin();

    try
    {
        uploadFirmware (module, firmwareLibrary.getFirmwareFile ({ module.knownType, latest }));
    }
    catch (const std::runtime_error& e)
    {
        reportLookupFailure (module, e);
    }
}

void Actions::upgradeFirmware (HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    try
    {
        uploadFirmware (module, firmwareLibrary.getLatestFirmwareFile (module));
    }
    catch (const std::runtime_error& e)
    {
        reportLookupFailure (module, e);
    }
}

void Actions::uploadFirmware (HardwareModule& module, const juce::File& firmwareFile)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (uploadFirmwareAction.isBusy())
    {
        logger->logMessage ("Actions::Upgrade Firmware Action is already running..");
        firmwareLibrary.discardImage (firmwareFile);
        return;
    }

    // A placeholder would reach a real board: refused before anything is stopped or let go.
    if (! boardToolReachesASimulatedRack() && FirmwareLibrary::isPlaceholderImage (firmwareFile))
    {
        logger->logMessage ("Actions::Firmware not sent: this build has no real firmware");
        firmwareLibrary.discardImage (firmwareFile);
        firmwareOutcomeSubject.get_subscriber().on_next ({ module.device.location, FirmwareUploadResult::uploadFailed, "This build has no real firmware" });
        return;
    }

    logger->logMessage ("Actions::Upload firmware to " + module.model.type + " from " + firmwareFile.getFullPathName());

    uploadFirmwareAction.firmwareFile = firmwareFile;
    uploadFirmwareAction.boardTag = module.device.tag;
    uploadFirmwareAction.module = &module;

    tyCmd.stopDeviceMonitor();
    module.disconnect();
    setChangingFirmwareForAll (appModel.modules.begin(), appModel.modules.end(), true);
    uploadFirmwareAction.startUpload();
}

//==============================================================================
juce::File Actions::browseForBankFolder (const juce::File& start)
{
    VESK_ASSERT_MESSAGE_THREAD
    juce::FileChooser chooser ("Choose preset folder", start, {}, true, false, nullptr);
    return chooser.browseForDirectory() ? chooser.getResult() : juce::File();
}

juce::File Actions::getBankChooserStart() const
{
    VESK_ASSERT_MESSAGE_THREAD
    // Never a file: the chooser would offer its name, and Open would take it as the folder.
    return lastBankFolder.isDirectory() ? lastBankFolder : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void Actions::loadBank (HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (loadBankAction.isThreadRunning() || bankLoader.isBusy())
        return;

    logger->logMessage ("Actions::Load bank for " + module.model.type);

    const auto location = module.device.location;
    const auto folder = chooseBankFolder != nullptr ? chooseBankFolder (getBankChooserStart()) : juce::File();

    if (folder == juce::File())
        return;

    // The chooser is modal and the message loop ran meanwhile: the module may have gone.
    const auto stillThere = std::any_of (appModel.modules.begin(), appModel.modules.end(), [&module, &location] (const auto& m)
                                         { return m.get() == &module && m->device.location == location; });

    if (! stillThere)
    {
        logger->logMessage ("Actions::Load bank cancelled: module " + location + " was removed");
        return;
    }

    if (! folder.isDirectory())
    {
        logger->logMessage ("Actions::Load bank cancelled: " + folder.getFullPathName() + " is not a folder");
        bankOutcomeSubject.get_subscriber().on_next ({ location, 0, false, folder.getFileName() + " is not a folder" });
        return;
    }

    lastBankFolder = folder;
    logger->logMessage ("Actions::Load presets from " + folder.getFullPathName());
    bankLoader.startUpload (loadBankAction, module, folder, tyCmd, appModel);
}

//==============================================================================
void Actions::sendVCVDetails (const juce::String& email)
{
    VESK_ASSERT_MESSAGE_THREAD
    vcvPostRequest.startRequest (vcvRequestSettings.getVcvRequestUrl(),
                                 vcvRequestSettings.createVcvRequestFields (email, appModel.knownDevices),
                                 [this] (bool accepted)
                                 { appModel.setVcvRequestSuccess (accepted); });
}
} // namespace vesk
