#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesksim
{
/**
    Reads Intel HEX text (records 00 to 05, LF or CR LF line ends) into the
    bytes it places, and tells which drum firmware an image holds.

    Firmware images made by this project's placeholder generator carry the text
    "VESK-DRUM-FIRMWARE type=<drum type> code=<code> firmware=<n> preset=<n>"
    followed by a NUL byte at the start of their data.
*/
class IntelHex
{
public:
    /** Parses the text. On failure returns false and sets errorLine (1-based). */
    bool parse (const std::string& text);

    int getErrorLine() const { return errorLine; }

    /** Number of data bytes the records place (what goes to flash). */
    size_t getDataSize() const { return dataSize; }

    /** The first data bytes in address order (up to 4 KiB), for identification. */
    const std::vector<uint8_t>& getLeadingData() const { return leading; }

    struct Identity
    {
        std::string drumType;
        int firmware = 0;
        int presetVersion = 0;
    };

    /** The drum firmware the image holds, or nothing when it names none. */
    std::optional<Identity> identify() const;

private:
    int errorLine = 0;
    size_t dataSize = 0;
    std::vector<uint8_t> leading;
};
} // namespace vesksim
