#pragma once

#include "link/KnownDevicesFile.h"
#include "link/SharedLogger.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace vesk
{
/** Writes the known-devices file on a thread of its own, so that a save never holds
    its caller, neither on another process's lock nor on the disk.

    Only the latest table handed over is written: one handed over while a write runs
    is written next, in place of any older one still waiting. A write that did not
    complete is tried again by the writer itself, spaced out more and more while
    writes keep failing, so that a file that cannot be written (full disk, read-only
    folder) costs little; "AppModel::Devices file not updated" is logged once when
    writes start failing. Its end gives the latest table one last try, waiting at
    most KnownDevicesFile::lockWaitMs for the lock. */
class KnownDevicesWriter : private juce::Thread
{
public:
    using Table = KnownDevicesFile::Table;

    /** What a completed write left in the file. */
    struct Written
    {
        uint64_t request = 0; // the number write() gave the table
        std::set<juce::String> firstRecords; // as handed over with the table
        Table fileNow; // the table the file holds now
    };

    /** onWritten is called on the writer's thread after every completed write; none
        starts once finish() has been called. */
    KnownDevicesWriter (const juce::File& file, std::function<void (const Written&)> onWritten);

    /** Waits for the last try to end. */
    ~KnownDevicesWriter() override;

    /** Hands the table over to be written (see KnownDevicesFile::save) and returns at
        once, with the number the written table will report. */
    uint64_t write (const Table& held, const std::set<juce::String>& firstRecords);

    /** Stops waiting and retrying: the latest table gets its last try at once, so that
        it runs while the caller closes other things down. Returns at once. */
    void finish();

private:
    struct Request
    {
        uint64_t number = 0;
        Table held;
        std::set<juce::String> firstRecords;
    };

    void run() override;
    std::optional<Request> takeRequest();
    void putBack (Request request);
    bool attempt (const Request& request, bool lastTry);
    void pause (int milliseconds);

    const KnownDevicesFile file;
    const std::function<void (const Written&)> onWritten;
    juce::SharedResourcePointer<SharedLogger> logger;

    juce::CriticalSection lock;
    std::optional<Request> pending; // guarded by lock
    uint64_t requests = 0; // guarded by lock
    bool failing = false; // the writer thread's own

    JUCE_DECLARE_NON_COPYABLE (KnownDevicesWriter)
};
} // namespace vesk
