#pragma once

#include "sim/ModuleSettings.h"
#include "sim/RackFile.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesksim
{
/**
    One simulated drum module: a board with a USB serial port (a pseudo-terminal)
    and a thread that answers as the module's firmware does.

    The system opens getPortPath() like a serial port. After "!zdravo" the module
    sends the seven handshake replies "!hello:", "!firmware:", "!version:", "!sd:",
    "!size:", "!quadState:" and "!quad:" (each line ends with CR LF). It answers
    "!eeprom N" with "!eeprom N:V", stores "!eepromW A:V", acknowledges "!trigger"
    with "#trigger", answers "!ping" with "!pong", collects "@100 I:V" lines and
    stores them as preset N on "!save N", answering with "!quadState:" + quadState.

    The pty keeps its path while the module goes into its bootloader and comes
    back flashed; only unplug() closes it. The path of a closed pty then leads
    nowhere for a while: no terminal opened meanwhile is given its number. In
    the bootloader and after unplug() the module answers nothing. When the
    system has closed every descriptor of the port, exclusive access that it set
    is cleared (so a user who is not root can open the port again) and output it
    did not read is dropped, as a USB serial port drops it.

    Created by SimRack; every method is thread-safe. Waits take a time-out and
    return false when it passed.
*/
class SimModule
{
public:
    using Timeout = std::chrono::milliseconds;
    static constexpr Timeout defaultTimeout { 5000 };

    /** Used by SimRack; tests get modules from SimRack::addModule. */
    SimModule (const ModuleSettings& settings, std::string serial, std::string location, std::function<void()> listingChanged);
    ~SimModule();

    SimModule (const SimModule&) = delete;
    SimModule& operator= (const SimModule&) = delete;

    //==============================================================================
    // Identity and listing
    std::string getTag() const; ///< serial + "-Teensy" (location + "-Teensy" without a serial)
    std::string getSerial() const; ///< empty for a board without serial number
    std::string getLocation() const;
    std::string getPortPath() const; ///< the pty slave path, listed as the "Serial" interface; empty while unplugged
    bool isPluggedIn() const;
    bool isInBootloader() const;

    /** The board as the board tool lists it now, or nothing while unplugged. */
    std::optional<RackBoard> getListing() const;

    //==============================================================================
    // What the firmware reports
    std::string getDrumType() const;
    int getFirmware() const;
    int getPresetVersion() const;
    ModuleSettings getSettings() const;

    void setDrumType (const std::string& drumType, const std::string& helloValue = {});
    void setFirmware (int firmware);
    void setPresetVersion (int presetVersion);
    void setSdCard (bool present);
    void setReplyDelay (Timeout delay);
    void setEeprom (int address, int value);
    int getEeprom (int address) const;

    //==============================================================================
    // Faults
    /** Never answers anything (lines are still recorded). */
    void setSilent (bool silent);

    /** The keys sent after "!zdravo", in this order; a shorter list is a partial
        handshake. Keys outside the seven get the value "0". */
    void setHandshakeKeys (const std::vector<std::string>& keys);

    void setNoise (Noise noise);

    /** Stops answering after this many "save" commands were answered (-1: never). */
    void setStopAnsweringAfterSaves (int saves);

    /** The board vanishes: its pty is closed and it leaves the rack listing. */
    void unplug();

    /** Plugged in again after unplug() (a new pty, whose path may differ). */
    void plugIn();

    /** Unplugged and plugged back at once: the old pty hangs up and a new one
        takes its place, while the rack listing never shows the board gone (as
        when a board comes back between two board-list polls). */
    void replug();

    //==============================================================================
    // Bootloader and flashing
    void setUploadFault (UploadFault fault);

    /** Time the simulated flashing takes. */
    void setUploadDuration (Timeout duration);

    /** The board's button: goes on with an upload that waits for it, otherwise
        puts the board into its HalfKay bootloader. */
    void pressButton();

    /** True while an upload waits for pressButton(). */
    bool isWaitingForButton() const;
    bool waitForButtonRequest (Timeout timeout = defaultTimeout) const;

    void enterBootloader();

    /** Leaves the bootloader running the firmware it had. */
    void leaveBootloader();

    /** Runs the given firmware, as after a completed upload. An empty drum type
        stands for an image that is no drum firmware (the board then never answers). */
    void flash (const std::string& drumType, int firmware, int presetVersion);

    /** Number of completed uploads. */
    int getFlashCount() const;
    bool waitForFlashCount (int count, Timeout timeout = defaultTimeout) const;

    //==============================================================================
    // What the system sent
    /** Every byte received, in order. */
    std::string receivedBytes() const;

    /** The received lines, each without its LF (a CR before it is kept). */
    std::vector<std::string> receivedLines() const;

    /** Waits until a received line equals the text exactly. */
    bool waitForLine (const std::string& line, Timeout timeout = defaultTimeout) const;

    /** Waits until at least this many lines have been received. */
    bool waitForLineCount (size_t count, Timeout timeout = defaultTimeout) const;

    /** Forgets what was received so far. */
    void clearReceived();

    int getTriggerCount() const;

    /** Presets stored by "save": slot -> the "I:V" texts of its "@100" lines. */
    std::map<int, std::vector<std::string>> getSavedPresets() const;
    bool waitForPresetCount (size_t count, Timeout timeout = defaultTimeout) const;

    //==============================================================================
    // The system's side of the port. The module learns of opens and closes of
    // the pty slave through inotify, which can report them a moment after the
    // open or close returned: to wait for a close that has happened, use
    // waitForPortCloseCount. Exclusive access is cleared before a close is counted.
    bool isPortOpen() const;
    bool waitForPortOpen (Timeout timeout = defaultTimeout) const;

    /** Waits until no descriptor of the port is held, as far as the module has seen. */
    bool waitForPortClosed (Timeout timeout = defaultTimeout) const;

    /** Number of closes of the port seen so far. */
    int getPortCloseCount() const;
    bool waitForPortCloseCount (int count, Timeout timeout = defaultTimeout) const;

    //==============================================================================
    // Sending by hand
    /** Pushes bytes to the system as they are. Returns false while unplugged. */
    bool sendRaw (const std::string& bytes);

    /** Sends text followed by CR LF. */
    bool sendLine (const std::string& text);

    /** Sends a "#" log line. */
    bool sendLog (const std::string& text);

    //==============================================================================
    // Used by the rack's control channel (the board tool's upload)
    enum class RebootOutcome
    {
        inBootloader,
        cannotReboot,
        cancelled
    };

    /** Reboots into the bootloader, waiting for pressButton() when that fault
        is set (onButtonWait is called first) until it is pressed or cancel()
        returns true. */
    RebootOutcome rebootForUpload (const std::function<void()>& onButtonWait, const std::function<bool()>& cancel);

    /** Writes the image: false for the I/O error fault. */
    bool writeFirmware (const std::string& drumType, int firmware, int presetVersion, const std::function<bool()>& cancel);

    /** The path listed for the HalfKay interface. */
    std::string getBootloaderPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vesksim
