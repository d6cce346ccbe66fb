/*
 * Decodes Intel HEX text record by record, counting the data bytes and keeping the
 * lowest-addressed ones so that identify can read the marker text at the image's start. Each call
 * to parse resets the results of the previous one, and identify only reads what the last parse
 * kept.
 */
#include "sim/IntelHex.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace vesksim
{
namespace
{
    constexpr size_t leadingLimit = 4096;

    int hexDigit (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool decodeRecord (const std::string& line, std::vector<uint8_t>& bytes)
    {
        // The shortest record is ':' plus five bytes as ten hex digits, 11 characters in all, and
        // the digits must come in pairs; this also guarantees bytes[0] exists below.
        if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0)
            return false;

        bytes.clear();

        for (size_t i = 1; i < line.size(); i += 2)
        {
            const int high = hexDigit (line[i]);
            const int low = hexDigit (line[i + 1]);

            if (high < 0 || low < 0)
                return false;

            bytes.push_back (static_cast<uint8_t> (high * 16 + low));
        }

        // Besides its data, a record holds its count, two address bytes, its type and a checksum,
        // hence count + 5.
        if (bytes.size() != static_cast<size_t> (bytes[0]) + 5)
            return false;

        unsigned sum = 0;

        for (const auto b : bytes)
            sum += b;

        // All bytes must sum to 0 modulo 256: ":00000001FF" sums 0x01 + 0xFF = 0x100.
        return (sum & 0xff) == 0;
    }

    std::string wordAfter (const std::string& text, const std::string& key)
    {
        const auto start = text.find (" " + key + "=");

        if (start == std::string::npos)
            return {};

        // Skips the space, the key and '='. The value runs to the next space or the end, so "
        // type=kick firmware=7" with key "type" gives "kick".
        const auto from = start + key.size() + 2;
        return text.substr (from, text.find (' ', from) - from);
    }
} // namespace

bool IntelHex::parse (const std::string& text)
{
    errorLine = 0;
    dataSize = 0;
    leading.clear();

    std::map<uint32_t, uint8_t> firstBytes;
    uint32_t base = 0;
    std::vector<uint8_t> record;
    size_t start = 0;
    int lineNumber = 0;

    while (start < text.size())
    {
        ++lineNumber;
        auto end = text.find ('\n', start);
        auto line = text.substr (start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;

        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        if (! decodeRecord (line, record))
        {
            errorLine = lineNumber;
            return false;
        }

        const auto count = record[0];
        // The big-endian 16-bit offset is added to the base set by the last 02 or 04 record.
        const auto address = static_cast<uint32_t> (record[1] << 8 | record[2]);
        const auto type = record[3];
        const auto* data = record.data() + 4;

        switch (type)
        {
            case 0x00:
                dataSize += count;

                for (uint32_t i = 0; i < count; ++i)
                {
                    const auto at = base + address + i;

                    // Keep only the lowest addresses: enough to identify the image.
                    if (firstBytes.size() < leadingLimit || at < firstBytes.rbegin()->first)
                    {
                        // A repeated address overwrites the kept byte without growing the map,
                        // while dataSize still counts it.
                        firstBytes[at] = data[i];

                        // Dropping the highest address past the limit keeps the map holding the
                        // lowest addresses seen.
                        if (firstBytes.size() > leadingLimit)
                            firstBytes.erase (std::prev (firstBytes.end()));
                    }
                }
                break;

            case 0x01:
                if (count != 0)
                {
                    errorLine = lineNumber;
                    return false;
                }

                // Only the run of consecutive addresses starting at the lowest becomes leading:
                // kept addresses 0, 1, 2 and 5 give three bytes.
                for (const auto& [at, byte] : firstBytes)
                {
                    if (at != firstBytes.begin()->first + leading.size())
                        break;

                    leading.push_back (byte);
                }
                // Anything after the end-of-file record is never read.
                return true;

            case 0x02:
            case 0x04:
                if (count != 2)
                {
                    errorLine = lineNumber;
                    return false;
                }

                // Type 02 gives a segment times 16 and type 04 the upper 16 bits, so data 10 00 in
                // a 02 record and 00 01 in a 04 record both give base 0x10000.
                base = type == 0x02 ? static_cast<uint32_t> ((data[0] << 8 | data[1]) << 4)
                                    : static_cast<uint32_t> ((data[0] << 8 | data[1]) << 16);
                break;

            case 0x03:
            case 0x05:
                if (count != 4)
                {
                    errorLine = lineNumber;
                    return false;
                }
                // Start-address records are only checked for size.
                break;

            default:
                errorLine = lineNumber;
                return false;
        }
    }

    // The text ended without its end-of-file record.
    errorLine = lineNumber + 1;
    // Empty text reads no line at all, so it gets errorLine 1.
    return false;
}

std::optional<IntelHex::Identity> IntelHex::identify() const
{
    static const std::string marker = "VESK-DRUM-FIRMWARE";

    // Only the text before the first NUL byte is examined.
    const auto nul = std::find (leading.begin(), leading.end(), uint8_t (0));
    const std::string text (leading.begin(), nul);

    if (text.compare (0, marker.size(), marker) != 0)
        return std::nullopt;

    Identity identity;
    identity.drumType = wordAfter (text, "type");
    identity.firmware = std::atoi (wordAfter (text, "firmware").c_str());
    identity.presetVersion = std::atoi (wordAfter (text, "preset").c_str());

    // An image that has the marker but no type, or a firmware number below 1, names no firmware.
    if (identity.drumType.empty() || identity.firmware <= 0)
        return std::nullopt;

    return identity;
}
} // namespace vesksim
