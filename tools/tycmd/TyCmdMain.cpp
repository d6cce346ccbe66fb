// Stand-in for the board tool `tycmd`.
//
// With VESK_SIM_RACK naming a rack file (sim/RackFile.h) it lists and flashes
// the simulated boards of that rack, printing what the real tool prints:
//   tycmd list [--verbose] [--output json|plain]
//   tycmd upload [-B TAG] FILE.hex
// Without it, the call is handed unchanged to the first other `tycmd` on PATH,
// except an upload of a placeholder image (made for the simulated modules only),
// which is refused; when there is none, `list` says so on its error output and
// prints an empty board list.
//
// Flashing talks to the simulator over the Unix socket named in the rack file
// (sim/ControlServer.h). A rack file without one only prints the progress.
//
// With VESK_TYCMD_CALLS naming a file, every call appends one line to it: the
// working folder and each argument, separated by tabs (for tests of the caller).

#include "common/TextFiles.h"
#include "sim/IntelHex.h"
#include "sim/RackFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
using vesktools::splitOn;

// The same name as SimRack::environmentVariable. An unset or empty value means there is no
// simulated rack.
const char* const rackVariable = "VESK_SIM_RACK";
const char* const skipVariable = "VESK_TYCMD_SKIP";
// run.sh tells the stand-in from a real board tool by this text.
const char* const noBoardToolMessage = "tycmd stand-in: no simulated rack (VESK_SIM_RACK) and no tycmd on PATH, so no boards are listed; "
                                       "install the board tool (TyTools) to use real modules";

const char* const callsVariable = "VESK_TYCMD_CALLS";

// Does nothing unless VESK_TYCMD_CALLS is set and not empty. Run as "tycmd list" in /work, it
// appends "/work\ttycmd\tlist\n". argv[0] is included, and the folder field is empty when getcwd
// fails.
void recordCall (int argc, char** argv)
{
    const char* path = std::getenv (callsVariable);

    if (path == nullptr || *path == 0)
        return;

    char folder[PATH_MAX];
    std::string line = ::getcwd (folder, sizeof (folder)) != nullptr ? folder : "";

    for (int i = 0; i < argc; ++i)
        line += std::string ("\t") + argv[i];

    line += "\n";

    // One write of the whole line, so that calls running at once never mix.
    const auto fd = ::open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    if (fd >= 0)
    {
        // The result is ignored; O_APPEND puts each call's line at the end of the file.
        [[maybe_unused]] const auto written = ::write (fd, line.data(), line.size());
        ::close (fd);
    }
}

// Returns an empty string when the path cannot be resolved (a missing file, for one), which
// callers treat as no match.
std::string realPath (const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath (path.c_str(), resolved) != nullptr ? std::string (resolved) : std::string();
}

// Flushed at once, so its order against stdout holds for a caller that reads both outputs as one.
void error (const std::string& message)
{
    std::fprintf (stderr, "%s\n", message.c_str());
    std::fflush (stderr);
}

//==============================================================================
struct UploadArguments
{
    std::string tag;
    std::vector<std::string> files;
    std::string unknownOption;
};

/** The arguments of "upload" (argv[2] on); parsing stops at an unknown option. */
UploadArguments parseUpload (int argc, char** argv)
{
    UploadArguments result;

    // Starts at argv[2] because argv[1] is the command. A later -B replaces an earlier one.
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];

        // Accepts "-B TAG", "-BTAG" and "--board=TAG". A bare "-B" at the end has no value, so it
        // falls through to the unknown-option branch.
        if ((arg == "-B" || arg == "--board") && i + 1 < argc)
            result.tag = argv[++i];
        else if (arg.compare (0, 2, "-B") == 0 && arg.size() > 2)
            result.tag = arg.substr (2);
        else if (arg.compare (0, 8, "--board=") == 0)
            result.tag = arg.substr (8);
        else if (arg == "-w" || arg == "--wait" || arg == "--nocheck" || arg == "--noreset")
            continue;
        else if (! arg.empty() && arg[0] == '-')
        {
            result.unknownOption = arg;
            break;
        }
        else
            result.files.push_back (arg);
    }

    return result;
}

/** An upload call naming a placeholder image, which only the simulated modules
    understand: it must never reach a real board. Says so when it does. */
bool uploadsAPlaceholder (int argc, char** argv)
{
    // Only "upload" calls are checked; every other call is handed over untouched.
    if (argc < 2 || std::string (argv[1]) != "upload")
        return false;

    for (const auto& file : parseUpload (argc, argv).files)
    {
        std::string text, reason;
        vesksim::IntelHex hex;

        // A file counts as a placeholder when it can be read, parses as Intel HEX and identify()
        // returns an identity. Unreadable or unparsable files are left for the real tool to judge.
        if (vesktools::readWholeFile (file, text, reason) == vesktools::ReadResult::ok && hex.parse (text) && hex.identify())
        {
            error ("tycmd stand-in: '" + file + "' is a placeholder image that only the simulated modules understand; "
                                                "it is not handed to the board tool");
            return true;
        }
    }

    return false;
}

//==============================================================================
// Without a simulated rack: the real tool, when one is installed.
void handOver (int argc, char** argv)
{
    // Resolved so this binary is skipped even when PATH reaches it through a symlink.
    const auto self = realPath ("/proc/self/exe");
    const char* skipped = std::getenv (skipVariable);
    auto skip = splitOn (skipped != nullptr ? skipped : "", ':');
    skip.push_back (self);

    const char* pathVariable = std::getenv ("PATH");

    // An unset PATH falls back to a default list, and an empty entry stands for the current
    // folder.
    for (auto dir : splitOn (pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin", ':'))
    {
        const auto candidate = (dir.empty() ? std::string (".") : dir) + "/tycmd";
        struct stat info
        {
        };

        // Only regular files that this process may execute are considered.
        if (::stat (candidate.c_str(), &info) != 0 || ! S_ISREG (info.st_mode) || ::access (candidate.c_str(), X_OK) != 0)
            continue;

        const auto resolved = realPath (candidate);
        bool isSkipped = false;

        // The resolved candidate is compared with each inherited skip entry and with this binary;
        // empty entries match nothing.
        for (const auto& s : skip)
            isSkipped = isSkipped || (! s.empty() && s == resolved);

        if (resolved.empty() || isSkipped)
            continue;

        // Another copy of this stand-in must not hand the call back to us.
        std::string skipList;

        // The skip list, with this binary appended, is joined with ':'. For example, with nothing
        // inherited it is just this binary's resolved path.
        for (const auto& s : skip)
            if (! s.empty())
                skipList += (skipList.empty() ? "" : ":") + s;

        // The placeholder check runs only once a real tool has been found, and ends the call with
        // status 1. If execv fails, the loop goes on to the next PATH folder. When no folder
        // works, handOver returns to main.
        if (uploadsAPlaceholder (argc, argv))
            std::exit (1);

        ::setenv (skipVariable, skipList.c_str(), 1);
        ::execv (candidate.c_str(), argv);
    }
}

//==============================================================================
struct ListOptions
{
    bool verbose = false;
    bool json = false;
};

// Reads options from argv[2] on, and a later --output replaces an earlier one. "-O" with no value
// after it counts as an unknown option. Each error is printed and gives false.
bool parseListOptions (int argc, char** argv, ListOptions& options)
{
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        std::string format;

        if (arg == "--verbose" || arg == "-v")
            options.verbose = true;
        else if ((arg == "--output" || arg == "-O") && i + 1 < argc)
            format = argv[++i];
        else if (arg.compare (0, 9, "--output=") == 0)
            format = arg.substr (9);
        else
        {
            error ("Unknown option '" + arg + "'");
            return false;
        }

        if (! format.empty())
        {
            if (format != "json" && format != "plain")
            {
                error ("--output must be one of plain or json");
                return false;
            }

            options.json = format == "json";
        }
    }

    return true;
}

void endOutput()
{
    // The caller reads until the output closes; the tool itself may end later.
    std::fflush (stdout);
    std::fflush (stderr);
    // Pointing both outputs at /dev/null closes the caller's pipes, so it sees end of file while
    // the tool still sleeps through listDelayMs. Anything written later is lost.
    const int null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);

    if (null >= 0)
    {
        ::dup2 (null, STDOUT_FILENO);
        ::dup2 (null, STDERR_FILENO);
        ::close (null);
    }
}

void sleepFor (int milliseconds)
{
    if (milliseconds <= 0)
        return;

    // For example, 1500 ms becomes {1 s, 500000000 ns}.
    timespec left { milliseconds / 1000, static_cast<long> (milliseconds % 1000) * 1000000L };

    // nanosleep stores the time that is left in `left`, so a sleep interrupted by a signal resumes
    // for only the rest.
    while (::nanosleep (&left, &left) != 0 && errno == EINTR)
    {
    }
}

int list (const vesksim::RackFile& rack, const ListOptions& options)
{
    // A raw listing is printed byte for byte and replaces the board list. Otherwise JSON comes
    // from formatListing, or one "add TAG MODEL" line per board.
    if (rack.rawListing)
        std::fwrite (rack.rawListing->data(), 1, rack.rawListing->size(), stdout);
    else if (options.json)
        std::fputs (rack.formatListing (options.verbose).c_str(), stdout);
    else
        for (const auto& board : rack.boards)
            std::printf ("add %s %s\n", board.tag.c_str(), board.model.c_str());

    endOutput();
    sleepFor (rack.listDelayMs);
    return rack.listExitStatus;
}

//==============================================================================
// One upload's conversation with the simulator.
class ControlLink
{
public:
    // Leaves fd at -1 when the path does not fit sun_path or socket() fails. The reason then keeps
    // its "Connection refused" default; only a failed connect records the errno text.
    explicit ControlLink (const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        if (path.size() >= sizeof (address.sun_path))
            return;

        // The size check above leaves room for the terminating NUL, which is copied too.
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            reason = std::strerror (errno);
            ::close (fd);
            fd = -1;
        }
    }

    ~ControlLink()
    {
        if (fd >= 0)
            ::close (fd);
    }

    ControlLink (const ControlLink&) = delete;
    ControlLink& operator= (const ControlLink&) = delete;

    bool isConnected() const { return fd >= 0; }
    const std::string& getReason() const { return reason; }

    bool send (const std::string& line)
    {
        const auto text = line + "\n";
        size_t sent = 0;

        while (sent < text.size())
        {
            // MSG_NOSIGNAL turns a hung-up simulator into an error instead of SIGPIPE. An
            // interrupted send is retried, and zero or an error gives false.
            const auto n = ::send (fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            sent += static_cast<size_t> (n);
        }

        return true;
    }

    /** The next reply line; empty when the simulator hung up. */
    std::string receive()
    {
        // Bytes past the first newline stay in `pending` for the next call. An empty line means a
        // hang-up or an error, and it matches none of the reply words that upload checks.
        for (;;)
        {
            const auto end = pending.find ('\n');

            if (end != std::string::npos)
            {
                auto line = pending.substr (0, end);
                pending.erase (0, end + 1);
                return line;
            }

            char buffer[256];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return {};

            pending.append (buffer, static_cast<size_t> (n));
        }
    }

private:
    int fd = -1;
    std::string reason = "Connection refused";
    std::string pending;
};

// With no tag, the first board is taken. Otherwise the tag or a non-empty serial must match, so
// "-B 4490640" finds "4490640-Teensy".
const vesksim::RackBoard* findBoard (const vesksim::RackFile& rack, const std::string& tag)
{
    if (tag.empty())
        return rack.boards.empty() ? nullptr : &rack.boards.front();

    for (const auto& board : rack.boards)
        if (board.tag == tag || (! board.serial.empty() && board.serial == tag))
            return &board;

    return nullptr;
}

std::string interfacePath (const vesksim::RackBoard& board, const char* name)
{
    // Interface names are compared without regard to case.
    for (const auto& [n, path] : board.interfaces)
        if (::strcasecmp (n.c_str(), name) == 0)
            return path;

    return {};
}

int upload (const vesksim::RackFile& rack, int argc, char** argv)
{
    // Steps in order: parse the arguments, find the board, read and parse the image, reboot the
    // board unless it is already in its bootloader, then send the flash request. Each failure
    // prints its error and returns 1.
    const auto arguments = parseUpload (argc, argv);
    const auto& tag = arguments.tag;
    const auto& files = arguments.files;

    if (! arguments.unknownOption.empty())
    {
        error ("Unknown option '" + arguments.unknownOption + "'");
        return 1;
    }

    if (files.empty())
    {
        error ("Missing firmware filename");
        return 1;
    }

    const auto* board = findBoard (rack, tag);

    if (board == nullptr)
    {
        error (tag.empty() ? std::string ("No board available") : "Board '" + tag + "' not found");
        return 1;
    }

    // Only the first file named is uploaded.
    const auto& file = files.front();
    std::string text, reason;

    if (vesktools::readWholeFile (file, text, reason) != vesktools::ReadResult::ok)
    {
        error ("Cannot open '" + file + "': " + reason);
        return 1;
    }

    vesksim::IntelHex hex;

    if (! hex.parse (text))
    {
        error ("IHEX parse error on line " + std::to_string (hex.getErrorLine()) + " in '" + file + "'");
        return 1;
    }

    const auto task = "upload@" + board->tag;
    const auto progress = [&task] (const std::string& message)
    {
        std::printf ("%28s  %s\n", task.c_str(), message.c_str());
        std::fflush (stdout);
    };

    const auto cannotReboot = [&board]
    {
        error ("Cannot reboot board '" + board->tag + "'");
        return 1;
    };

    // A board that lists a HalfKay interface is already in its bootloader, so the reboot step is
    // skipped.
    const bool inBootloader = ! interfacePath (*board, "HalfKay").empty();
    std::unique_ptr<ControlLink> link;

    // Without a socket in the rack file, link stays null, only the progress lines are printed, and
    // the upload succeeds.
    if (! rack.controlSocket.empty())
        link = std::make_unique<ControlLink> (rack.controlSocket);

    progress ("Uploading to board '" + board->tag + "' (" + board->model + ")");

    if (! inBootloader)
    {
        progress ("Triggering board reboot");

        if (link != nullptr)
        {
            // A link that failed to connect in its constructor is reported here as a board that
            // cannot reboot.
            if (! link->isConnected() || ! link->send ("reboot\t" + board->tag))
                return cannotReboot();

            // "press" may come any number of times while the board waits for its button. "ok"
            // moves on, and "not-found" means the board left. Anything else, including the empty
            // reply from a hang-up, means the board cannot reboot.
            for (auto reply = link->receive();; reply = link->receive())
            {
                if (reply == "press")
                {
                    progress ("Reboot didn't work, press button manually");
                    continue;
                }

                if (reply == "ok")
                    break;

                if (reply == "not-found")
                {
                    error ("Board '" + board->tag + "' not found");
                    return 1;
                }

                return cannotReboot();
            }
        }
    }

    // When the image is not identified, the request carries an empty drum type and zeros for the
    // firmware and preset version.
    const auto identity = hex.identify();
    char usage[64];
    // The size is rounded up to whole kiB against 262144 bytes (256 KiB). For 40000 bytes: (40000
    // + 1023) / 1024 = 40 kiB, and 40000 * 100 / 262144 gives 15.3%.
    std::snprintf (usage, sizeof (usage), "Flash usage: %zu kiB (%.1f%%)", (hex.getDataSize() + 1023) / 1024, static_cast<double> (hex.getDataSize()) * 100.0 / 262144.0);

    progress ("Firmware: " + file);
    progress (usage);
    progress ("Uploading...");

    if (link != nullptr)
    {
        const auto halfKay = interfacePath (*board, "HalfKay");
        // The error names the HalfKay path when the board lists one, and the socket path
        // otherwise.
        const auto ioError = [&] (const std::string& path, const std::string& why)
        {
            error ("I/O error while writing to '" + path + "': " + why);
            return 1;
        };

        if (! link->isConnected())
            return ioError (halfKay.empty() ? rack.controlSocket : halfKay, link->getReason());

        // The request has five tab-separated fields: "flash", tag, drum type, firmware number and
        // preset version.
        const auto request = "flash\t" + board->tag + "\t" + (identity ? identity->drumType : std::string())
                             + "\t" + std::to_string (identity ? identity->firmware : 0)
                             + "\t" + std::to_string (identity ? identity->presetVersion : 0);

        if (! link->send (request))
            return ioError (halfKay.empty() ? rack.controlSocket : halfKay, "Broken pipe");

        const auto reply = link->receive();

        if (reply == "not-found")
        {
            error ("Board '" + board->tag + "' not found");
            return 1;
        }

        // For any reply other than "ok", its second tab-separated field, when present, is the path
        // named in the error.
        if (reply != "ok")
        {
            const auto fields = splitOn (reply, '\t');
            return ioError (fields.size() > 1 ? fields[1] : (halfKay.empty() ? rack.controlSocket : halfKay), "Input/output error");
        }
    }

    // Also reached when there is no link, which is the progress-only case.
    progress ("Sending reset command");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // With SIGPIPE ignored, writes to a closed output or socket return errors instead of ending
    // the process.
    std::signal (SIGPIPE, SIG_IGN);
    // Recorded first, so calls that are handed over to another tool are recorded too.
    recordCall (argc, argv);

    const std::string command = argc > 1 ? argv[1] : "";
    const char* rackPath = std::getenv (rackVariable);

    if (rackPath == nullptr || *rackPath == 0)
    {
        // Returns only when no other board tool could be run.
        handOver (argc, argv);

        // No board tool installed: no boards.
        ListOptions options;

        if (command == "list" && parseListOptions (argc, argv, options))
        {
            // Ahead of the listing, so that a caller reading both outputs as one sees it first.
            error (noBoardToolMessage);
            // An empty rack file lists no boards.
            return list ({}, options);
        }

        if (command == "upload")
            return upload ({}, argc, argv);

        error (command.empty() ? "Missing command" : "Unknown command '" + command + "'");
        return 1;
    }

    std::string reason;
    // A missing or unreadable rack file yields nothing, and its reason is printed below.
    const auto rack = vesksim::RackFile::read (rackPath, reason);

    if (! rack)
    {
        error ("Cannot read the simulated rack: " + reason);
        return 1;
    }

    if (command == "list")
    {
        ListOptions options;
        return parseListOptions (argc, argv, options) ? list (*rack, options) : 1;
    }

    if (command == "upload")
        return upload (*rack, argc, argv);

    error (command.empty() ? "Missing command" : "Unknown command '" + command + "'");
    return 1;
}
