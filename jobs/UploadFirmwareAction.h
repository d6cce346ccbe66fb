#pragma once

#include "events/Events.h"
#include "jobs/FirmwareUploadOutcome.h"
#include "jobs/FirmwareUploadResult.h"
#include "link/SharedLogger.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace vesk
{
class AppModel;
class HardwareModule;
class TyCmd;

/** Flashes one module's board with the board tool on its own thread, then brings
    the system back on the message thread: marks cleared, the module reconnected
    (or, from its bootloader, dropped so that it is found again), monitor restarted. */
class UploadFirmwareAction : public juce::Thread
{
public:
    /** stackSize 0 is the system's default. */
    UploadFirmwareAction (const juce::String& threadName, TyCmd* tyCmd, AppModel* appModel, size_t stackSize = 0);
    ~UploadFirmwareAction() override;

    /** Message thread: takes the fields set by the caller and starts the thread.
        A thread that cannot be started ends the upload as failed, on the message
        thread, like any other failed upload. */
    void startUpload();

    /** Message thread: an upload runs, or its ending has not reached the message thread yet. */
    bool isBusy() const;

    /** Message thread: the module is being deleted; the upload's ending leaves it alone. */
    void forgetModule (const HardwareModule* removed);

    void run() override;

    /** What one run of the board tool gave. */
    struct ToolRun
    {
        bool started = false;
        bool ended = false; // it ended on its own
        bool timedOut = false; // ended by us after toolTimeoutMs
        bool cancelled = false; // ended by us while it waited for the button at shut-down
        bool askedForButton = false; // it printed "press button manually"
        int exitCode = -1;
        juce::String output;
    };

    /** The tool's text alone: the first known complaint wins. */
    static FirmwareUploadResult judgeOutput (const juce::String& output);

    /** The whole run: a tool that did not start, did not end cleanly or failed
        never counts as a success. */
    static FirmwareUploadResult judgeToolRun (const ToolRun& toolRun);

    /** A short text for the user about how the run ended. */
    static juce::String describe (const ToolRun& toolRun, FirmwareUploadResult result);

    events::subject<FirmwareUploadResult> resultSubject;
    juce::File firmwareFile;
    juce::String boardTag;
    HardwareModule* module = nullptr;
    TyCmd* tyCmd = nullptr;
    AppModel* appModel = nullptr;

    /** Every outcome with the flashed board's location, for the cards. */
    events::subject<FirmwareUploadOutcome> outcomeSubject;

    /** Called with firmwareFile once the tool is done with it (it has ended, or
        could not be started), before the ending is posted; on the upload's thread,
        or on the message thread when the thread did not start. Set it only while
        no upload runs. */
    std::function<void (const juce::File&)> onToolEnded;

    /** How long the tool may run, a wait for the button included, before it is ended. */
    std::atomic<int> toolTimeoutMs { 5 * 60 * 1000 };

    /** How many bytes of output the tool may print before it is ended (4 MiB, far
        beyond any real upload; tests lower it). */
    std::atomic<int> toolOutputLimit { 4 * 1024 * 1024 };

    juce::SharedResourcePointer<SharedLogger> logger;

private:
    ToolRun runTool (const juce::StringArray& arguments);
    void publishWaitingForButton();
    void finishUpload (FirmwareUploadResult result, const juce::String& message, const juce::String& output);
    HardwareModule* findModule() const;

    // Copies taken when the upload starts: the module may be gone when it ends.
    juce::String boardLocation;
    bool boardInBootloader = false;
    bool busy = false;

    // Made on the message thread, copied by the worker into its posted calls.
    juce::WeakReference<UploadFirmwareAction> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UploadFirmwareAction)
    JUCE_DECLARE_NON_COPYABLE (UploadFirmwareAction)
};
} // namespace vesk
