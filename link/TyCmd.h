#pragma once

#include "link/BoardDevice.h"
#include "link/ToolProcess.h"
#include "link/SharedLogger.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vesk
{
/** Finds the connected Teensy boards by running the board tool `tycmd` on its own
    thread, and holds the tool's path and the child process used for uploads. */
class TyCmd : public juce::TimeSliceThread
{
public:
    /** Polls the board list every 250 ms and reports boards that came and went. */
    class DeviceListRunner : public juce::TimeSliceClient
    {
    public:
        using Callback = std::function<void (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed)>;

        DeviceListRunner();
        ~DeviceListRunner() override;

        int useTimeSlice() override;

        /** One poll: list, compare with the last poll by location, post the changes. */
        void runDeviceListCommand();

        /** Runs the tool once; the flag tells whether the listing can be trusted. */
        std::pair<bool, std::vector<BoardDevice>> listDevices();

        juce::String tycmdPath;
        std::map<juce::String, BoardDevice> boards; // guarded by lock
        juce::SharedResourcePointer<SharedLogger> logger;
        Callback callback; // called on the message thread
        int lastCount = 0;
        juce::String lastToolMessage; // the tool's text ahead of its last list, logged once
        ToolProcess process; // not juce::ChildProcess, which closes its pipe twice
        juce::CriticalSection lock;

    private:
        bool readAllOutput (juce::String& output);
        bool finishListing();

        // Made on the constructing thread, so that the poll thread only copies it.
        juce::WeakReference<DeviceListRunner> self;

        JUCE_DECLARE_WEAK_REFERENCEABLE (DeviceListRunner)
        JUCE_DECLARE_NON_COPYABLE (DeviceListRunner)
    };

    /** Writes the stored board tool into the application data folder; starts no thread. */
    explicit TyCmd (const juce::String& name = "TyCmdThread");
    ~TyCmd() override;

    /** Safe from any thread. */
    void startDeviceMonitor();

    /** Safe from any thread; waits for a poll in progress. */
    void stopDeviceMonitor();

    juce::String tycmdPath;
    juce::ChildProcess process;
    std::unique_ptr<DeviceListRunner> runner;
    juce::SharedResourcePointer<SharedLogger> logger;

private:
    void writeToolExecutable();

    juce::CriticalSection monitorLock;

    JUCE_DECLARE_NON_COPYABLE (TyCmd)
};
} // namespace vesk
