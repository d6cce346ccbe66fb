#include "jobs/UploadFirmwareAction.h"

#include "link/AppModel.h"
#include "link/HardwareModule.h"
#include "link/LogClip.h"
#include "link/ThreadChecks.h"
#include "link/ToolProcess.h"
#include "link/TyCmd.h"

#include <algorithm>
#include <string>

namespace vesk
{
namespace
{
    const char* const pressButtonText = "press button manually";
    constexpr size_t pressButtonLength = 21;
    const char* const cannotRebootText = "Cannot reboot board";
    const char* const ioErrorText = "I/O error";

    constexpr int endWaitMs = 1000;

    bool hasInterface (const BoardDevice& board, const char* name)
    {
        for (const auto& [interfaceName, path] : board.interfaces)
            if (interfaceName.equalsIgnoreCase (name))
                return true;

        return false;
    }
} // namespace

UploadFirmwareAction::UploadFirmwareAction (const juce::String& name, TyCmd* tyCmdToUse, AppModel* appModelToUse, size_t stackSize)
    : juce::Thread (name, stackSize)
    , tyCmd (tyCmdToUse)
    , appModel (appModelToUse)
{
    // Only here: the weak-reference master is declared after this member, so it
    // does not exist yet while the members are initialised.
    self = this;
}

UploadFirmwareAction::~UploadFirmwareAction()
{
    // A running upload is allowed to finish: run() uses this object's fields.
    stopThread (-1);
    masterReference.clear();
}

void UploadFirmwareAction::startUpload()
{
    VESK_ASSERT_MESSAGE_THREAD
    jassert (module != nullptr);
    boardLocation = module != nullptr ? module->device.location : juce::String();
    boardInBootloader = module != nullptr && hasInterface (module->device, "HalfKay");
    busy = true;

    if (! startThread())
    {
        // Ended like any failed upload: marks cleared, module reconnected, monitor restarted.
        logger->logMessage ("UploadFirmwareAction::Could not start the upload thread");

        if (onToolEnded)
            onToolEnded (firmwareFile);

        auto finish = [weak = self]
        {
            if (auto* action = weak.get())
                action->finishUpload (FirmwareUploadResult::uploadFailed, "The upload could not be started", {});
        };

        juce::MessageManager::callAsync (std::move (finish));
    }
}

bool UploadFirmwareAction::isBusy() const
{
    VESK_ASSERT_MESSAGE_THREAD
    return busy || isThreadRunning();
}

void UploadFirmwareAction::forgetModule (const HardwareModule* removed)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (removed == module)
        module = nullptr;
}

//==============================================================================
void UploadFirmwareAction::run()
{
    const auto rel = firmwareFile.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());
    logger->logMessage ("TyCmd::Upload to: " + boardTag + " from : " + rel);

    const auto toolRun = runTool ({ tyCmd->tycmdPath, "upload", "-B", boardTag, rel });

    if (onToolEnded)
        onToolEnded (firmwareFile);

    const auto result = judgeToolRun (toolRun);
    const auto message = describe (toolRun, result);

    auto finish = [weak = self, result, message, output = toolRun.output]
    {
        if (auto* action = weak.get())
            action->finishUpload (result, message, output);
    };

    juce::MessageManager::callAsync (std::move (finish));
}

UploadFirmwareAction::ToolRun UploadFirmwareAction::runTool (const juce::StringArray& arguments)
{
    ToolRun toolRun;

    if (! juce::File (arguments[0]).existsAsFile())
    {
        logger->logMessage ("UploadFirmwareAction::Board tool not found at " + arguments[0]);
        return toolRun;
    }

    ToolProcess process;

    if (! process.start (arguments))
        return toolRun;

    toolRun.started = true;

    // The tool may wait for the board's button without end, so its output is read
    // as it comes. It is ended when it runs too long, or when we are shutting down
    // while it still waits for the button (nothing has been flashed then).
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + toolTimeoutMs.load();
    std::string bytes;
    bool waitingForButton = false;
    bool outputCut = false;
    size_t buttonAt = 0;
    char buffer[256];

    for (;;)
    {
        const auto n = process.read (buffer, (int) sizeof (buffer), 20);

        if (n < 0)
            break;

        if (n > 0)
        {
            const auto searchFrom = bytes.size() >= pressButtonLength ? bytes.size() - pressButtonLength : 0;
            bytes.append (buffer, (size_t) n);

            if (! toolRun.askedForButton)
            {
                const auto found = bytes.find (pressButtonText, searchFrom);

                if (found != std::string::npos)
                {
                    buttonAt = found;
                    toolRun.askedForButton = true;
                    waitingForButton = true;
                    publishWaitingForButton();
                }
            }

            if (waitingForButton)
            {
                // Anything after the button's line: it was pressed and flashing may be under way.
                const auto lineEnd = bytes.find ('\n', buttonAt);
                waitingForButton = lineEnd == std::string::npos || bytes.size() <= lineEnd + 1;
            }
        }

        // A tool that prints without end would otherwise fill memory (and the log)
        // until the time-out; it is ended as one that did not finish.
        if (bytes.size() > (size_t) toolOutputLimit.load())
        {
            outputCut = true;
            logger->logMessage ("UploadFirmwareAction::Tool output longer than " + juce::String (toolOutputLimit.load()) + " bytes, tool stopped.");
        }
        else if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            toolRun.timedOut = true;
        else if (waitingForButton && threadShouldExit())
            toolRun.cancelled = true;
        else
            continue;

        process.kill();
        break;
    }

    toolRun.output = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    logger->logMessage ("TyCmd::Uploaded:" + clipForLog (toolRun.output));

    if (! process.waitForExit (endWaitMs))
    {
        process.kill();
        process.waitForExit (endWaitMs);
    }

    toolRun.ended = process.hasExited() && ! process.wasSignalled() && ! toolRun.timedOut && ! toolRun.cancelled && ! outputCut;
    toolRun.exitCode = process.getExitStatus();
    return toolRun;
}

void UploadFirmwareAction::publishWaitingForButton()
{
    auto publish = [weak = self]
    {
        VESK_ASSERT_MESSAGE_THREAD
        if (auto* action = weak.get())
        {
            action->logger->logMessage ("UploadFirmwareAction::Waiting for the button of " + action->boardTag);
            action->resultSubject.get_subscriber().on_next (FirmwareUploadResult::pressButtonManually);
            action->outcomeSubject.get_subscriber().on_next ({ action->boardLocation,
                                                               FirmwareUploadResult::pressButtonManually,
                                                               "Press the button on the module to go on" });
        }
    };

    juce::MessageManager::callAsync (std::move (publish));
}

//==============================================================================
FirmwareUploadResult UploadFirmwareAction::judgeOutput (const juce::String& output)
{
    if (output.contains (pressButtonText))
        return FirmwareUploadResult::pressButtonManually;

    if (output.contains (cannotRebootText) || output.contains (ioErrorText))
        return FirmwareUploadResult::uploadFailed;

    return FirmwareUploadResult::success;
}

FirmwareUploadResult UploadFirmwareAction::judgeToolRun (const ToolRun& toolRun)
{
    if (! toolRun.started || ! toolRun.ended || toolRun.timedOut || toolRun.cancelled)
        return FirmwareUploadResult::uploadFailed;

    const auto fromText = judgeOutput (toolRun.output);

    if (toolRun.exitCode != 0)
        return fromText == FirmwareUploadResult::pressButtonManually ? fromText : FirmwareUploadResult::uploadFailed;

    // A clean exit after asking for the button means the button was pressed and the upload went on.
    if (toolRun.output.contains (cannotRebootText) || toolRun.output.contains (ioErrorText))
        return fromText;

    // The tool always reports its progress; silence means it did not do its work.
    if (toolRun.output.trim().isEmpty())
        return FirmwareUploadResult::uploadFailed;

    return FirmwareUploadResult::success;
}

juce::String UploadFirmwareAction::describe (const ToolRun& toolRun, FirmwareUploadResult result)
{
    if (result == FirmwareUploadResult::success)
        return "Firmware uploaded";

    if (! toolRun.started)
        return "The board tool could not be started";

    if (toolRun.cancelled)
        return "The upload was cancelled";

    if (toolRun.timedOut)
        return toolRun.askedForButton ? "The module's button was not pressed in time" : "The upload took too long";

    if (! toolRun.ended)
        return "The board tool did not finish";

    if (result == FirmwareUploadResult::pressButtonManually)
        return "Press the button on the module, then try again";

    if (toolRun.output.contains (cannotRebootText))
        return "The module could not be rebooted";

    if (toolRun.output.contains (ioErrorText))
        return "An I/O error stopped the upload";

    if (toolRun.output.trim().isEmpty())
        return "The board tool reported nothing";

    return "The upload failed";
}

//==============================================================================
HardwareModule* UploadFirmwareAction::findModule() const
{
    VESK_ASSERT_MESSAGE_THREAD
    if (module == nullptr)
        return nullptr;

    for (const auto& m : appModel->modules)
        if (m.get() == module)
            return m.get();

    return nullptr;
}

void UploadFirmwareAction::finishUpload (FirmwareUploadResult result, const juce::String& message, const juce::String& output)
{
    VESK_ASSERT_MESSAGE_THREAD
    resultSubject.get_subscriber().on_next (result);
    outcomeSubject.get_subscriber().on_next ({ boardLocation, result, message });

    // A board list posted before the monitor stopped may have removed the module meanwhile.
    auto* flashed = findModule();

    setChangingFirmwareForAll (appModel->modules.begin(), appModel->modules.end(), false);

    if (result == FirmwareUploadResult::success && boardInBootloader)
    {
        tyCmd->runner->forgetBoard (boardLocation);

        // Every module of that location goes (a stale one from before the bootloader
        // included), so that the next poll finds the board, now flashed, as new.
        for (;;)
        {
            auto it = std::find_if (appModel->modules.begin(), appModel->modules.end(), [this] (const auto& m)
                                    { return m->device.location.equalsIgnoreCase (boardLocation); });

            if (it == appModel->modules.end())
                break;

            auto board = (*it)->device;
            const auto countBefore = appModel->modules.size();
            appModel->removeDevice (board);

            if (appModel->modules.size() >= countBefore)
                break;
        }
    }
    else
    {
        if (result != FirmwareUploadResult::success)
            logger->logMessage ("UploadFirmwareAction::Upload to " + boardTag + " failed: " + message + ". Tool output: " + clipForLog (output));

        // After a failure a bootloader board only goes back to loader mode, so that it can be reset again.
        if (flashed != nullptr)
        {
            try
            {
                flashed->connect();
            }
            catch (const std::exception& e)
            {
                logger->logMessage ("UploadFirmwareAction::Reconnect failed: " + juce::String (e.what()));
            }
        }
    }

    busy = false;
    tyCmd->startDeviceMonitor();
}
} // namespace vesk
