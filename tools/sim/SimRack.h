#pragma once

#include "sim/ModuleSettings.h"
#include "sim/SimModule.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesksim
{
/**
    A simulated rack of drum modules and the rack file that the `tycmd`
    stand-in lists.

    The rack lives in a folder: "rack.txt" (the rack file, see RackFile.h) and
    "control.sock" (the Unix socket the stand-in uses to flash boards). The rack
    file is rewritten (beside it, then renamed over it) whenever a module comes,
    goes, enters its bootloader or is flashed, so a reader never sees it half
    written.

    Point the stand-in at it with the environment variable VESK_SIM_RACK set to
    getRackFilePath() (setEnvironment() does that for this process and its
    children).
*/
class SimRack
{
public:
    static constexpr const char* environmentVariable = "VESK_SIM_RACK";

    /** A rack in a new temporary folder, removed with the rack. */
    SimRack();

    /** A rack in the given folder (created when missing, kept afterwards). */
    explicit SimRack (const std::string& folder);

    ~SimRack();

    SimRack (const SimRack&) = delete;
    SimRack& operator= (const SimRack&) = delete;

    std::string getFolder() const;
    std::string getRackFilePath() const;

    /** Sets VESK_SIM_RACK to this rack's file. */
    void setEnvironment() const;

    /** Plugs in a new module. A missing serial number or location is made up
        (serials from 4490640 up, locations "usb-1-1", "usb-1-2", ...). */
    SimModule& addModule (const ModuleSettings& settings = {});

    /** Unplugs the module and forgets it. */
    void removeModule (const std::string& tag);

    SimModule* findModule (const std::string& tag) const;
    std::vector<SimModule*> getModules() const;

    //==============================================================================
    // What `tycmd list` does instead of listing the boards (for tests)
    /** Prints this text as it is instead of the board list; nothing: the list. */
    void setRawListing (const std::optional<std::string>& text);
    void setListExitStatus (int status);

    /** Time the tool waits after printing before it ends. */
    void setListDelay (std::chrono::milliseconds delay);

    /** Writes the rack file again now (it is kept current on its own). */
    void writeRackFile();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vesksim
