#pragma once

#include "link/BoardDevice.h"
#include "link/SharedLogger.h"
#include "link/ToolProcess.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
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
        using ListingCallback = std::function<void (const std::vector<BoardDevice>& listed, std::chrono::steady_clock::time_point started)>;

        DeviceListRunner();
        ~DeviceListRunner() override;

        int useTimeSlice() override;

        /** One poll: list, compare with the last poll by location, post the changes. */
        void runDeviceListCommand();

        /** Runs the tool once; the flag tells whether the listing can be trusted. */
        std::pair<bool, std::vector<BoardDevice>> listDevices();

        /** Makes a listing in progress end at once, its tool killed, and every poll
            do nothing until resumeListing. Safe from any thread. */
        void cancelListing() noexcept;

        /** Lets polls list again after cancelListing. Safe from any thread. */
        void resumeListing() noexcept;

        /** Drops the board of this location (compared exactly), so that the next
            listing reports it as new. Quietly: that listing does not log it as new
            when it names it unchanged, and reports it gone when it does not name it.
            Safe from any thread. */
        void forgetBoard (const juce::String& location, bool quietly = false);

        /** How long a tool may keep its output open before its listing is given up
            (10 s; tests shorten it). Set while no poll runs. */
        void setOutputLimit (int milliseconds) noexcept { outputLimitMs = milliseconds; }

        /** How many bytes of output a listing may bring before it is given up, its tool
            ended (4 MiB, far beyond any real listing; tests lower it). Set while no poll runs. */
        void setOutputSizeLimit (int bytes) noexcept { outputSizeLimit = bytes; }

        /** While listings keep failing, how long after the tool's output was written in full
            another output is not (one minute; tests shorten it): those failed listings are
            counted, and the count logged when an output is written in full again or a
            listing works. The same output is written once until a listing works.
            Set while no poll runs. */
        void setFailedOutputInterval (int milliseconds) noexcept { failedOutputIntervalMs = milliseconds; }

        juce::String tycmdPath;
        std::map<juce::String, BoardDevice> boards; // guarded by lock
        juce::SharedResourcePointer<SharedLogger> logger;
        Callback callback; // called on the message thread

        /** Called on the message thread with every listing that worked (its kept boards
            and when it started), after callback has had its changes. */
        ListingCallback listingCallback;

        int lastCount = 0;
        juce::String lastToolMessage; // the tool's text ahead of its last list, logged once
        ToolProcess process; // not juce::ChildProcess, which closes its pipe twice
        juce::CriticalSection lock;

    private:
        std::pair<bool, std::vector<BoardDevice>> readListing();
        bool readAllOutput (juce::String& output);
        bool finishListing();
        /** Writes the output of a failed listing under the heading, unless it is the one
            written last, or another was written less than the interval ago (then counted). */
        void logFailedOutput (const juce::String& heading, const juce::String& output);
        /** Says how many failed listings were not written in full since the last that was. */
        void logFailedOutputsLeftOut();

        // Boards forgotten quietly, until the next listing; guarded by lock.
        std::map<juce::String, BoardDevice> quietlyForgotten;
        // The output of a failed listing written last, and when; until a listing works.
        juce::String lastFailedOutput;
        juce::uint32 lastFailedOutputTime = 0;
        int failedOutputsLeftOut = 0;
        int failedOutputIntervalMs = 60000;
        int outputLimitMs = 10000;
        int outputSizeLimit = 4 * 1024 * 1024;
        std::atomic<bool> cancelled { false };

        // Made on the constructing thread, so that the poll thread only copies it.
        juce::WeakReference<DeviceListRunner> self;

        JUCE_DECLARE_WEAK_REFERENCEABLE (DeviceListRunner)
        JUCE_DECLARE_NON_COPYABLE (DeviceListRunner)
    };

    /** Writes the stored board tool into the application data folder; starts no thread. */
    explicit TyCmd (const juce::String& name = "TyCmdThread");
    ~TyCmd() override;

    /** Safe from any thread. When the thread cannot be started this is logged and the
        monitor stays stopped, so that a later call tries again. */
    void startDeviceMonitor();

    /** Safe from any thread. A poll in progress is cut short (its tool killed, reaped
        and its pipe closed) and has ended when this returns, and so has the thread:
        it is waited for however late it is, never killed. */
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
