#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vesksim
{
/** How a simulated module is set up when it is added to a rack. */
struct ModuleSettings
{
    /** Drum type the firmware reports ("kick", "snare", "hihat", "clap", "klonk").
        Empty: the board runs a program that is not drum firmware and never answers. */
    std::string drumType = "kick";

    /** Value of the "hello" reply; empty means drumType + "_1". */
    std::string helloValue;

    int firmware = 7; ///< "firmware" reply: the firmware generation
    int presetVersion = 4; ///< "version" reply: the preset-format version
    bool sdCard = true; ///< "sd" reply: 1 with a card, 0 without
    int size = 16; ///< "size" reply
    int quadState = 0; ///< "quadState" reply (also sent after every "save")
    int quad = 0; ///< "quad" reply

    /** Serial number. Not set: the rack picks a unique one. Empty: a board
        without a serial number (not listed with "serial"; its tag is then
        location + "-Teensy"). */
    std::optional<std::string> serial;

    /** USB location such as "usb-1-2". Empty: the rack picks a unique one. */
    std::string location;

    /** EEPROM contents by address; addresses not present read as 0. */
    std::map<int, int> eeprom;

    /** Time before each reply line goes out (a slow module). */
    std::chrono::milliseconds replyDelay { 0 };

    /** Starts in the HalfKay bootloader instead of running its firmware. */
    bool inBootloader = false;

    /** Permission bits given to the pty slave (e.g. 0666 so that another
        user can open it); 0 leaves the system's default. */
    mode_t portMode = 0;
};

/** Extra lines a module mixes into its replies. */
enum class Noise
{
    none,
    garbage, ///< a line of bytes that start with no known marker (NUL, CR, high bytes) before each reply
    overlong ///< a 64 KiB line of text before each reply
};

/** What the board tool meets when it flashes this module. */
enum class UploadFault
{
    none,
    pressButton, ///< "Reboot didn't work, press button manually", then waits for SimModule::pressButton
    cannotReboot, ///< "Cannot reboot board 'TAG'", exit status 1, the module keeps running
    ioError ///< "I/O error while writing to '...': ...", exit status 1, the module stays in its bootloader
};
} // namespace vesksim
