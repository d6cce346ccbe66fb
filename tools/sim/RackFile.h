#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesksim
{
/** One board as the board tool lists it. */
struct RackBoard
{
    std::string tag;
    std::string serial; ///< empty: not known (left out of the listing)
    std::string description; ///< empty: not known (left out of the listing)
    std::string model;
    std::string location;
    std::vector<std::string> capabilities;
    std::vector<std::pair<std::string, std::string>> interfaces; ///< name, path

    bool operator== (const RackBoard& other) const;
};

/**
    The rack file: what the `tycmd` stand-in lists and where it reaches the
    simulator. Text, UTF-8, LF line ends, fields separated by one TAB; in every
    field a backslash, TAB, LF and CR are written as \\, \t, \n and \r.

        vesk-sim-rack 1
        control <TAB> /path/to/control.sock        (optional: the simulator's socket)
        list-status <TAB> 0                        (optional: exit status of `list`)
        list-delay-ms <TAB> 0                      (optional: wait after printing)
        list-raw <TAB> text                        (optional: printed instead of the list)
        board <TAB> tag <TAB> serial <TAB> description <TAB> model <TAB> location
              <TAB> capability,capability,... <TAB> interface name <TAB> interface path
              [<TAB> interface name <TAB> interface path ...]
        end

    Boards are listed in file order. The last line "end" marks a complete file;
    the simulator writes the file beside its place and renames it over it.
    Unknown keys are ignored.
*/
class RackFile
{
public:
    std::string controlSocket;
    int listExitStatus = 0;
    int listDelayMs = 0;
    std::optional<std::string> rawListing;
    std::vector<RackBoard> boards;

    std::string serialise() const;

    /** Reads the text; nothing (and a message) when it is not a complete rack file. */
    static std::optional<RackFile> parse (const std::string& text, std::string& error);

    static std::optional<RackFile> read (const std::string& path, std::string& error);

    /** Writes a temporary file in the same folder, then renames it over path. */
    bool writeAtomically (const std::string& path, std::string& error) const;

    /** The boards as `tycmd list --verbose --output json` prints them (without
        --verbose: no location, capabilities or interfaces). */
    std::string formatListing (bool verbose = true) const;

    /** One board's JSON object, on one line. */
    static std::string formatBoard (const RackBoard& board, bool verbose = true);
};
} // namespace vesksim
