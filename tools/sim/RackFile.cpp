/*
 * Saves and loads a simulated rack as tab-separated text and prints its boards as JSON. serialise
 * writes a header, settings lines, one "board" line per board and a closing "end". parse accepts
 * only text that has both the header and "end", so a cut-off file is refused. Fields are escaped
 * so tabs and newlines inside values cannot split lines. writeAtomically replaces the file through
 * a renamed temporary copy, and formatListing builds JSON by hand with jsonString quoting.
 */
#include "sim/RackFile.h"

#include "common/TextFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vesksim
{
namespace
{
    const char* const header = "vesk-sim-rack 1";

    // Doubling the backslash lets unescapeField tell a written backslash from the start of an
    // escape.
    std::string escapeField (const std::string& text)
    {
        std::string out;
        out.reserve (text.size());

        for (const char c : text)
        {
            switch (c)
            {
                case '\\':
                    out += "\\\\";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    out += c;
                    break;
            }
        }

        return out;
    }

    std::string unescapeField (const std::string& text)
    {
        std::string out;
        out.reserve (text.size());

        for (size_t i = 0; i < text.size(); ++i)
        {
            // A lone backslash at the very end is kept as it is.
            if (text[i] != '\\' || i + 1 == text.size())
            {
                out += text[i];
                continue;
            }

            switch (text[++i])
            {
                case 't':
                    out += '\t';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                // Any other escaped character stands for itself, which turns a doubled backslash
                // back into one.
                default:
                    out += text[i];
                    break;
            }
        }

        return out;
    }

    std::string join (const std::vector<std::string>& parts, char separator)
    {
        std::string out;

        for (size_t i = 0; i < parts.size(); ++i)
        {
            if (i > 0)
                out += separator;

            out += parts[i];
        }

        return out;
    }

    bool parseInt (const std::string& text, int& value)
    {
        if (text.empty())
            return false;

        char* end = nullptr;
        errno = 0;
        const long v = std::strtol (text.c_str(), &end, 10);

        // The whole text must be a number: a trailing character leaves end short of the NUL.
        // Values beyond ±1000000000 are refused, so the cast to int cannot overflow.
        if (errno != 0 || *end != 0 || v < -1000000000L || v > 1000000000L)
            return false;

        value = static_cast<int> (v);
        return true;
    }

    std::string jsonString (const std::string& text)
    {
        std::string out = "\"";

        for (const char c : text)
        {
            const auto u = static_cast<unsigned char> (c);

            if (c == '"')
                out += "\\\"";
            else if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (u < 0x20)
            {
                char buffer[8];
                std::snprintf (buffer, sizeof (buffer), "\\u%04x", u);
                out += buffer;
            }
            else
                out += c;
        }

        return out + "\"";
    }
} // namespace

bool RackBoard::operator== (const RackBoard& other) const
{
    // Every field counts, including the order of capabilities and interfaces.
    return tag == other.tag && serial == other.serial && description == other.description && model == other.model
           && location == other.location && capabilities == other.capabilities && interfaces == other.interfaces;
}

std::string RackFile::serialise() const
{
    std::string out = std::string (header) + "\n";

    // Settings at their default are left out, and parse then leaves them as a new RackFile has
    // them.
    if (! controlSocket.empty())
        out += "control\t" + escapeField (controlSocket) + "\n";

    if (listExitStatus != 0)
        out += "list-status\t" + std::to_string (listExitStatus) + "\n";

    if (listDelayMs != 0)
        out += "list-delay-ms\t" + std::to_string (listDelayMs) + "\n";

    if (rawListing)
        out += "list-raw\t" + escapeField (*rawListing) + "\n";

    for (const auto& board : boards)
    {
        std::vector<std::string> capabilities;

        for (const auto& c : board.capabilities)
            capabilities.push_back (escapeField (c));

        // Capabilities share one field, joined by commas; interfaces follow as pairs of name and
        // path fields.
        out += "board\t" + escapeField (board.tag) + "\t" + escapeField (board.serial) + "\t" + escapeField (board.description)
               + "\t" + escapeField (board.model) + "\t" + escapeField (board.location) + "\t" + join (capabilities, ',');

        for (const auto& [name, path] : board.interfaces)
            out += "\t" + escapeField (name) + "\t" + escapeField (path);

        out += "\n";
    }

    return out + "end\n";
}

std::optional<RackFile> RackFile::parse (const std::string& text, std::string& error)
{
    auto lines = vesktools::splitOn (text, '\n');

    // The final newline leaves an empty last part, which is dropped.
    if (! lines.empty() && lines.back().empty())
        lines.pop_back();

    if (lines.empty() || lines.front() != header)
    {
        error = "not a rack file";
        return std::nullopt;
    }

    if (lines.back() != "end")
    {
        error = "rack file is incomplete";
        return std::nullopt;
    }

    RackFile rack;

    // Only lines between the header and "end" are read; a line with an unknown key is skipped
    // without error.
    for (size_t n = 1; n + 1 < lines.size(); ++n)
    {
        const auto fields = vesktools::splitOn (lines[n], '\t');
        const auto& key = fields[0];
        const auto bad = [&]
        {
            error = "bad line " + std::to_string (n + 1) + " in rack file";
            return std::nullopt;
        };

        if (key == "control" && fields.size() == 2)
        {
            rack.controlSocket = unescapeField (fields[1]);
        }
        else if (key == "list-status" || key == "list-delay-ms")
        {
            int value = 0;

            if (fields.size() != 2 || ! parseInt (fields[1], value))
                return bad();

            (key == "list-status" ? rack.listExitStatus : rack.listDelayMs) = value;
        }
        else if (key == "list-raw" && fields.size() == 2)
        {
            rack.rawListing = unescapeField (fields[1]);
        }
        else if (key == "board")
        {
            // Six fixed fields follow the key, then name and path pairs. Nine fields mean one
            // interface, while eight are refused.
            if (fields.size() < 7 || (fields.size() - 7) % 2 != 0)
                return bad();

            RackBoard board;
            board.tag = unescapeField (fields[1]);
            board.serial = unescapeField (fields[2]);
            board.description = unescapeField (fields[3]);
            board.model = unescapeField (fields[4]);
            board.location = unescapeField (fields[5]);

            // An empty field means no capabilities; splitOn would otherwise give one empty
            // capability.
            if (! fields[6].empty())
                for (const auto& c : vesktools::splitOn (fields[6], ','))
                    board.capabilities.push_back (unescapeField (c));

            for (size_t i = 7; i + 1 < fields.size(); i += 2)
                board.interfaces.emplace_back (unescapeField (fields[i]), unescapeField (fields[i + 1]));

            rack.boards.push_back (std::move (board));
        }
        else if (key == "control" || key == "list-raw")
        {
            return bad();
        }
    }

    return rack;
}

std::optional<RackFile> RackFile::read (const std::string& path, std::string& error)
{
    std::string text, reason;
    const auto result = vesktools::readWholeFile (path, text, reason);

    if (result != vesktools::ReadResult::ok)
    {
        error = (result == vesktools::ReadResult::cannotOpen ? "cannot open '" : "cannot read '") + path + "': " + reason;
        return std::nullopt;
    }

    return parse (text, error);
}

bool RackFile::writeAtomically (const std::string& path, std::string& error) const
{
    // A reader must see either the old file or the new one, never a part.
    std::string temp = path + ".XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file beside the target, so rename stays within
    // one directory. The file is created readable only by its owner, which the following fchmod
    // widens to 0644.
    const int fd = ::mkstemp (temp.data());

    if (fd < 0)
    {
        error = "cannot create '" + temp + "': " + std::strerror (errno);
        return false;
    }

    ::fchmod (fd, 0644);

    const auto text = serialise();
    size_t written = 0;

    while (written < text.size())
    {
        const auto n = ::write (fd, text.data() + written, text.size() - written);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            error = "cannot write '" + temp + "': " + std::strerror (errno);
            ::close (fd);
            ::unlink (temp.c_str());
            return false;
        }

        written += static_cast<size_t> (n);
    }

    // A failed close can mean the data never reached the file, so it is checked before rename
    // swaps the new file in.
    if (::close (fd) != 0 || ::rename (temp.c_str(), path.c_str()) != 0)
    {
        // The temporary copy is removed and the old file is left as it was.
        error = "cannot replace '" + path + "': " + std::strerror (errno);
        ::unlink (temp.c_str());
        return false;
    }

    return true;
}

std::string RackFile::formatBoard (const RackBoard& board, bool verbose)
{
    // Each object starts with action "add" and the tag. Serial and description are left out when
    // empty, while model always appears.
    std::string out = "{\"action\": \"add\", \"tag\": " + jsonString (board.tag);

    if (! board.serial.empty())
        out += ", \"serial\": " + jsonString (board.serial);

    if (! board.description.empty())
        out += ", \"description\": " + jsonString (board.description);

    out += ", \"model\": " + jsonString (board.model);

    // Verbose output adds the location, a capabilities array and interfaces as [name, path]
    // arrays.
    if (verbose)
    {
        out += ", \"location\": " + jsonString (board.location) + ", \"capabilities\": [";

        for (size_t i = 0; i < board.capabilities.size(); ++i)
            out += (i > 0 ? ", " : "") + jsonString (board.capabilities[i]);

        out += "], \"interfaces\": [";

        for (size_t i = 0; i < board.interfaces.size(); ++i)
            out += std::string (i > 0 ? ", " : "") + "[" + jsonString (board.interfaces[i].first) + ", " + jsonString (board.interfaces[i].second) + "]";

        out += "]";
    }

    return out + "}";
}

std::string RackFile::formatListing (bool verbose) const
{
    std::string out = "[\n";

    for (size_t i = 0; i < boards.size(); ++i)
        out += (i == 0 ? "  " : "  , ") + formatBoard (boards[i], verbose) + "\n";

    return out + "]\n";
}
} // namespace vesksim
