#include "jobs/UploadFirmwareAction.h"

#include "link/AppModel.h"
#include "link/HardwareModule.h"
#include "link/TyCmd.h"

#include <algorithm>
#include <string>
#include <thread>

namespace vesk
{
namespace
{
    const char* const pressButtonText = "press button manually";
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

    bool endsWith (const std::string& text, const std::string& ending)
    {
        return text.size() >= ending.size() && text.compare (text.size() - ending.size(), ending.size(), ending) == 0;
    }
} // namespace

UploadFirmwareAction::UploadFirmwareAction (const juce::String& name, TyCmd* tyCmdToUse, AppModel* appModelToUse)
    : juce::Thread (name)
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
    jassert (module != nullptr);
    boardLocation = module != nullptr ? module->device.location : juce::String();
    boardInBootloader = module != nullptr && hasInterface (module->device, "HalfKay");
    busy = true;
    startThread();
}

bool UploadFirmwareAction::isBusy() const
{
    return busy || isThreadRunning();
}

void UploadFirmwareAction::forgetModule (const HardwareModule* removed)
{
    if (removed == module)
        module = nullptr;
}

//==============================================================================
void UploadFirmwareAction::run()
{
    const auto rel = firmwareFile.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());
    logger->logMessage ("TyCmd::Upload to: " + boardTag + " from : " + rel);

    const auto toolRun = runTool ({ tyCmd->tycmdPath, "upload", "-B", boardTag, rel });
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

    auto& process = tyCmd->process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return toolRun;

    toolRun.started = true;

    // The tool may wait for the board's button without end, so it is read as it
    // prints, and a watcher ends it when it runs too long, or when we are shutting
    // down while it still waits for the button (nothing has been flashed then).
    std::atomic<bool> waitingForButton { false };
    std::atomic<bool> timedOut { false };
    std::atomic<bool> cancelled { false };
    juce::WaitableEvent readingDone;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + toolTimeoutMs.load();

    const auto watch = [&]
    {
        while (! readingDone.wait (20))
        {
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                timedOut = true;
            else if (waitingForButton && threadShouldExit())
                cancelled = true;
            else
                continue;

            process.kill();
            return;
        }
    };

    std::thread watcher (watch);

    std::string bytes;
    bool buttonLineOpen = false;
    char c = 0;

    // One byte at a time: a larger read would block until it is filled.
    while (process.readProcessOutput (&c, 1) == 1)
    {
        bytes.push_back (c);

        if (! toolRun.askedForButton && endsWith (bytes, pressButtonText))
        {
            toolRun.askedForButton = true;
            waitingForButton = true;
            buttonLineOpen = true;
            publishWaitingForButton();
        }
        else if (buttonLineOpen && c == '\n')
        {
            buttonLineOpen = false;
        }
        else if (waitingForButton && ! buttonLineOpen)
        {
            // The tool went on, so the button was pressed and flashing may be under way.
            waitingForButton = false;
        }
    }

    readingDone.signal();
    watcher.join();

    toolRun.output = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    toolRun.timedOut = timedOut;
    toolRun.cancelled = cancelled;
    logger->logMessage ("TyCmd::Uploaded:" + toolRun.output);

    toolRun.ended = process.waitForProcessToFinish (endWaitMs);

    if (toolRun.ended)
    {
        toolRun.exitCode = (int) process.getExitCode();
    }
    else
    {
        process.kill();
        process.waitForProcessToFinish (endWaitMs);
    }

    return toolRun;
}

void UploadFirmwareAction::publishWaitingForButton()
{
    auto publish = [weak = self]
    {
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
        return "The board tool did not end";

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
    if (module == nullptr)
        return nullptr;

    for (const auto& m : appModel->modules)
        if (m.get() == module)
            return m.get();

    return nullptr;
}

void UploadFirmwareAction::finishUpload (FirmwareUploadResult result, const juce::String& message, const juce::String& output)
{
    resultSubject.get_subscriber().on_next (result);
    outcomeSubject.get_subscriber().on_next ({ boardLocation, result, message });

    // A board list posted before the monitor stopped may have removed the module meanwhile.
    auto* flashed = findModule();

    setChangingFirmwareForAll (appModel->modules.begin(), appModel->modules.end(), false);

    if (result == FirmwareUploadResult::success && boardInBootloader)
    {
        {
            const juce::ScopedLock sl (tyCmd->runner->lock);
            tyCmd->runner->boards.erase (boardLocation);
        }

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
            logger->logMessage ("UploadFirmwareAction::Upload to " + boardTag + " failed: " + message + ". Tool output: " + output);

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
