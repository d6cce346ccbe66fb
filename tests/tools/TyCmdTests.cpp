/*
 * Runs the project's built tycmd against a simulated rack and checks its exact output, error text,
 * exit status and the effect on the simulated boards. Each TyCmd fixture owns a SimRack, whose
 * rack file path is passed through the environment, and a TempFolder for firmware files and fake
 * board tools. Tests start the tool either with ToolProcess::run, which waits for the end, or as a
 * live ToolProcess when they must act while it runs, as when pressing a board's button. Other
 * tests clear the rack variable and put scripts on PATH to check that calls are handed to another
 * tycmd, and which images never are. Parameterised suites cover placeholder images, upload faults
 * and malformed hex files.
 */
#include "PortClient.h"
#include "ToolProcess.h"
#include "resources/BinaryResources.h"
#include "sim/RackFile.h"
#include "sim/SimRack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

/** Names a parameterised test after its case. */
struct CaseName
{
    // Works for any parameter type with a name member convertible to std::string, both std::string
    // and const char* here; GoogleTest then uses it as the test's name suffix.
    template <typename Info>
    std::string operator() (const Info& testInfo) const
    {
        return testInfo.param.name;
    }
};

using vesksim::ModuleSettings;
using vesksim::SimRack;
using vesksim::UploadFault;
using vesktest::PortClient;
using vesktest::ToolProcess;

namespace
{
/** A temporary folder, removed with everything in it. */
class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/vesk-tycmd-test-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so the array holds the created
        // folder's name on success; path stays empty when it fails.
        path = ::mkdtemp (pattern) != nullptr ? pattern : "";
    }

    ~TempFolder() { remove (path); }

    std::string file (const std::string& name) const { return path + "/" + name; }

    // chmod runs after the stream is written, so the requested mode is set exactly rather than
    // narrowed by the umask; the fake tycmd scripts rely on this to be executable with 0755. The
    // unnamed ofstream is closed at the end of its statement, so the content is on disk before
    // chmod and before any process reads it.
    std::string write (const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        const auto full = file (name);
        std::ofstream (full, std::ios::binary) << content;
        ::chmod (full.c_str(), mode);
        return full;
    }

    std::string makeFolder (const std::string& name) const
    {
        ::mkdir (file (name).c_str(), 0755);
        return file (name);
    }

    std::string path;

private:
    // Empties the folder depth first and then removes it. lstat does not follow symbolic links, so
    // a link to a folder is unlinked rather than descended into.
    static void remove (const std::string& folder)
    {
        if (auto* dir = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (dir))
            {
                const std::string name = entry->d_name;

                if (name == "." || name == "..")
                    continue;

                const auto full = folder + "/" + name;
                struct stat info
                {
                };

                if (::lstat (full.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
                    remove (full);
                else
                    ::unlink (full.c_str());
            }

            ::closedir (dir);
        }

        ::rmdir (folder.c_str());
    }
};

std::string tycmd() { return ToolProcess::binFolder() + "/tycmd"; }

// Looks up a stored image by a name such as "firmware-7-BD.hex" for version 7 and code BD. A
// missing resource gives an empty string, which tests write out as an empty file.
std::string storedFirmware (int version, const std::string& code)
{
    int size = 0;
    const auto name = "firmware-" + std::to_string (version) + "-" + code + ".hex";
    const char* data = vesk::BinaryData::getNamedResource (name.c_str(), size);
    return data != nullptr ? std::string (data, static_cast<size_t> (size)) : std::string();
}

// Builds one expected progress line: "upload@" plus the tag, right-aligned in 28 columns, two
// spaces and the message. For "4490640-Teensy" the task has 21 characters, so 7 spaces lead it; a
// task of 28 or more characters gets no padding.
std::string progress (const std::string& tag, const std::string& message)
{
    auto task = "upload@" + tag;
    return std::string (task.size() < 28 ? 28 - task.size() : 0, ' ') + task + "  " + message + "\n";
}

// Every module starts as a running kick on firmware 5, so tests can see an upload change the drum
// type and firmware.
ModuleSettings module (const std::string& serial, const std::string& location)
{
    ModuleSettings settings;
    settings.drumType = "kick";
    settings.firmware = 5;
    settings.presetVersion = 3;
    settings.serial = serial;
    settings.location = location;
    return settings;
}

// Sends the greeting the firmware answers and collects up to three reply lines, stopping early if
// readLine fails, so a silent port gives fewer than three.
std::vector<std::string> handshake (const std::string& path)
{
    PortClient port (path);
    port.write ("!zdravo\n");
    std::vector<std::string> lines;
    std::string line;

    while (lines.size() < 3 && port.readLine (line))
        lines.push_back (line);

    return lines;
}

class TyCmd : public ::testing::Test
{
protected:
    // Points the tool at this fixture's rack; every other variable is inherited unchanged.
    ToolProcess::Environment env() const { return { { SimRack::environmentVariable, rack.getRackFilePath() } }; }

    ToolProcess::Result list() const { return ToolProcess::run ({ tycmd(), "list", "--verbose", "--output", "json" }, env()); }

    ToolProcess::Result upload (const std::string& tag, const std::string& file) const
    {
        return ToolProcess::run ({ tycmd(), "upload", "-B", tag, file }, env());
    }

    SimRack rack;
    TempFolder temp;
};
} // namespace

//==============================================================================
TEST_F (TyCmd, ListsARunningBoardAndABoardInItsBootloader)
{
    // Both modules share the same settings except inBootloader, yet the listing reports Teensy 3.1
    // for the running board and Teensy 3.2 for the one in its bootloader. Each entry after the
    // first begins with "  , ", and the interface paths come from the simulated modules.
    auto& running = rack.addModule (module ("4490640", "usb-1-2"));
    auto settings = module ("4490641", "usb-1-3");
    settings.inBootloader = true;
    auto& loader = rack.addModule (settings);

    const auto result = list();

    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_EQ (result.err, "");
    EXPECT_EQ (result.out,
               "[\n"
               "  {\"action\": \"add\", \"tag\": \"4490640-Teensy\", \"serial\": \"4490640\", \"description\": \"USB Serial\", \"model\": \"Teensy 3.1\", \"location\": \"usb-1-2\", \"capabilities\": [\"unique\", \"run\", \"reboot\", \"serial\"], \"interfaces\": [[\"Serial\", \""
                   + running.getPortPath() + "\"]]}\n"
                   + "  , {\"action\": \"add\", \"tag\": \"4490641-Teensy\", \"serial\": \"4490641\", \"description\": \"HalfKay\", \"model\": \"Teensy 3.2\", \"location\": \"usb-1-3\", \"capabilities\": [\"unique\", \"upload\", \"reset\"], \"interfaces\": [[\"HalfKay\", \""
                   + loader.getBootloaderPath() + "\"]]}\n"
                   + "]\n");
}

TEST_F (TyCmd, ListsAnEmptyRack)
{
    const auto result = list();
    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_EQ (result.out, "[\n]\n");
    EXPECT_EQ (result.err, "");
}

TEST_F (TyCmd, PrintsARawListingWithTheExitStatusAskedFor)
{
    rack.addModule();
    // A raw listing replaces the JSON verbatim, without a trailing newline being added, and the
    // exit status set here is returned by the tool. Clearing both afterwards brings the normal
    // listing back.
    rack.setRawListing (std::string ("not json at all\n  [ {\"tag\": 1"));
    rack.setListExitStatus (3);

    const auto result = list();
    EXPECT_EQ (result.exitStatus, 3);
    EXPECT_EQ (result.out, "not json at all\n  [ {\"tag\": 1");

    rack.setRawListing (std::nullopt);
    rack.setListExitStatus (0);
    EXPECT_EQ (list().out.substr (0, 5), "[\n  {");
}

TEST_F (TyCmd, DelaysItsEndAfterClosingItsOutput)
{
    // With a delay, the tool closes both outputs first and only exits later, so a reader that
    // stops at end of output would see a live process; waitForExit's 30-second default covers the
    // 3-second delay.
    rack.setListDelay (std::chrono::milliseconds (3000));

    ToolProcess process ({ tycmd(), "list", "--verbose", "--output", "json" }, env());
    ASSERT_TRUE (process.waitForOutputClosed());
    EXPECT_EQ (process.getStdout(), "[\n]\n");
    EXPECT_FALSE (process.hasExited());
    ASSERT_TRUE (process.waitForExit());
    EXPECT_EQ (process.getExitStatus(), 0);
}

TEST_F (TyCmd, ReportsAnUnreadableRackFile)
{
    // The rack variable names a file that does not exist; the tool fails with status 1 and names
    // the file on standard error.
    const auto result = ToolProcess::run ({ tycmd(), "list", "--verbose", "--output", "json" }, { { SimRack::environmentVariable, temp.file ("missing.txt") } });
    EXPECT_EQ (result.exitStatus, 1);
    EXPECT_EQ (result.out, "");
    EXPECT_NE (result.err.find ("missing.txt"), std::string::npos);
}

//==============================================================================
TEST_F (TyCmd, HandsTheCallToTheNextBoardToolOnPath)
{
    // The script prints each argument in angle brackets, so "a b" arriving as <a b> shows it
    // stayed one argument; its stderr text and status 7 must come through unchanged.
    const auto real = temp.makeFolder ("real");
    temp.write ("real/tycmd", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\necho\necho to-stderr >&2\nexit 7\n", 0755);

    // Covers the rack variable both removed and set to an empty string; both must hand the call
    // over.
    for (const auto& rackValue : std::vector<std::optional<std::string>> { std::nullopt, std::string() })
    {
        // binFolder comes first on PATH, so the built tycmd must pass over itself and find the
        // script in "real".
        const auto result = ToolProcess::run ({ tycmd(), "list", "--verbose", "--output", "json", "a b" },
                                              { { SimRack::environmentVariable, rackValue }, { "PATH", ToolProcess::binFolder() + ":" + real } });

        EXPECT_EQ (result.exitStatus, 7);
        EXPECT_EQ (result.out, "<list><--verbose><--output><json><a b>\n");
        EXPECT_EQ (result.err, "to-stderr\n");
    }
}

struct HandOverCase
{
    std::string name;
    std::string image;
    bool handedOver;
};

void PrintTo (const HandOverCase& c, std::ostream* os) { *os << c.name; }

class TyCmdUploadHandOver : public TyCmd, public ::testing::WithParamInterface<HandOverCase>
{
};

TEST_P (TyCmdUploadHandOver, GivesTheRealToolNoPlaceholderImage)
{
    const auto real = temp.makeFolder ("real");
    // The script appends its arguments to the "calls" file; when the call is not handed over that
    // file is never created, the ifstream opens nothing and calls stays empty.
    temp.write ("real/tycmd", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> " + temp.file ("calls") + "\necho flashed\n", 0755);
    temp.write ("fw.hex", GetParam().image);

    // The working folder is the temporary folder, so the relative "fw.hex" both resolves for the
    // tool and reaches the script unchanged.
    ToolProcess process ({ tycmd(), "upload", "-B", "4490640-Teensy", "fw.hex" },
                         { { SimRack::environmentVariable, std::nullopt }, { "PATH", ToolProcess::binFolder() + ":" + real } },
                         temp.path);
    ASSERT_TRUE (process.waitForExit());
    std::ifstream in (temp.file ("calls"));
    const std::string calls ((std::istreambuf_iterator<char> (in)), {});

    if (GetParam().handedOver)
    {
        EXPECT_EQ (process.getExitStatus(), 0);
        EXPECT_EQ (process.getStdout(), "flashed\n");
        EXPECT_EQ (calls, "<upload><-B><4490640-Teensy><fw.hex>");
    }
    else
    {
        EXPECT_EQ (process.getExitStatus(), 1);
        EXPECT_EQ (process.getStdout(), "");
        EXPECT_EQ (process.getStderr(), "tycmd stand-in: 'fw.hex' is a placeholder image that only the simulated modules understand; "
                                        "it is not handed to the board tool\n");
        EXPECT_EQ (calls, "");
    }
}

// Both stored firmware images must be refused with status 1 and the explanation on stderr; only
// the small image that is not a stored firmware is handed to the script.
INSTANTIATE_TEST_SUITE_P (TyCmd,
                          TyCmdUploadHandOver,
                          ::testing::Values (HandOverCase { "placeholder", storedFirmware (7, "BD"), false },
                                             HandOverCase { "placeholderForKlonk", storedFirmware (5, "KL"), false },
                                             HandOverCase { "otherImage", ":0400000001020304F2\n:00000001FF\n", true }),
                          CaseName());

TEST_F (TyCmd, ListsNoBoardsWhenNoOtherBoardToolIsInstalled)
{
    // Two copies of the stand-in on PATH must not hand the call back and forth.
    const auto a = temp.makeFolder ("a");
    const auto b = temp.makeFolder ("b");
    // The built tool is copied byte for byte, so folders a and b each hold an identical executable
    // copy of it.
    const auto binary = []
    {
        std::ifstream in (tycmd(), std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }();
    temp.write ("a/tycmd", binary, 0755);
    temp.write ("b/tycmd", binary, 0755);

    // PATH lists the two copies first, then the build folder and the temporary folder, so every
    // tycmd found on PATH is a copy of the same program.
    const ToolProcess::Environment noRack { { SimRack::environmentVariable, std::nullopt }, { "PATH", a + ":" + b + ":" + ToolProcess::binFolder() + ":" + temp.path } };

    auto result = ToolProcess::run ({ temp.file ("a/tycmd"), "list", "--verbose", "--output", "json" }, noRack);
    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_EQ (result.out, "[\n]\n");
    // Said once, so that a user reading the program's log learns why no board is found.
    EXPECT_EQ (result.err, "tycmd stand-in: no simulated rack (VESK_SIM_RACK) and no tycmd on PATH, so no boards are listed; "
                           "install the board tool (TyTools) to use real modules\n");

    // Without a rack, an upload lists no boards, so any tag is reported as not found.
    result = ToolProcess::run ({ tycmd(), "upload", "-B", "4490640-Teensy", "fw.hex" }, noRack);
    EXPECT_EQ (result.exitStatus, 1);
    EXPECT_EQ (result.err, "Board '4490640-Teensy' not found\n");
}

//==============================================================================
TEST_F (TyCmd, UploadsAndTheModuleComesBackWithTheNewFirmwareOnItsPort)
{
    auto& board = rack.addModule (module ("4490640", "usb-1-2"));
    const auto path = board.getPortPath();
    temp.write ("fw.hex", storedFirmware (7, "SN"));

    // The system names the file relative to its working folder.
    ToolProcess process ({ tycmd(), "upload", "-B", "4490640-Teensy", "fw.hex" }, env(), temp.path);
    ASSERT_TRUE (process.waitForExit());

    EXPECT_EQ (process.getExitStatus(), 0);
    EXPECT_EQ (process.getStderr(), "");
    // The firmware line repeats the file name as given on the command line, here the relative
    // "fw.hex".
    EXPECT_EQ (process.getStdout(),
               progress ("4490640-Teensy", "Uploading to board '4490640-Teensy' (Teensy 3.1)")
                   + progress ("4490640-Teensy", "Triggering board reboot")
                   + progress ("4490640-Teensy", "Firmware: fw.hex")
                   + progress ("4490640-Teensy", "Flash usage: 111 kiB (43.1%)")
                   + progress ("4490640-Teensy", "Uploading...")
                   + progress ("4490640-Teensy", "Sending reset command"));

    EXPECT_EQ (board.getFlashCount(), 1);
    EXPECT_EQ (board.getDrumType(), "snare");
    EXPECT_EQ (board.getFirmware(), 7);
    // The module keeps its serial port path across the reboot into the bootloader and back, so a
    // client can reconnect where it was.
    EXPECT_EQ (board.getPortPath(), path);
    EXPECT_FALSE (board.isInBootloader());
    // Searching the listing for "HalfKay" checks that no board is still shown in its bootloader.
    EXPECT_EQ (list().out.find ("HalfKay"), std::string::npos);
    EXPECT_EQ (handshake (path), (std::vector<std::string> { "!hello:snare_1", "!firmware:7", "!version:2" }));
}

TEST_F (TyCmd, UploadsToABoardInItsBootloaderWithoutRebooting)
{
    auto settings = module ("4490640", "usb-1-2");
    settings.inBootloader = true;
    auto& board = rack.addModule (settings);
    const auto file = temp.write ("fw.hex", storedFirmware (5, "KL"));

    const auto result = upload ("4490640-Teensy", file);

    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_EQ (result.out.find ("Triggering board reboot"), std::string::npos);
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the upload line; Teensy 3.2 is the model shown for a board in its bootloader.
    EXPECT_EQ (result.out.rfind (progress ("4490640-Teensy", "Uploading to board '4490640-Teensy' (Teensy 3.2)"), 0), 0u);
    EXPECT_FALSE (board.isInBootloader());
    EXPECT_EQ (board.getDrumType(), "klonk");
    EXPECT_EQ (board.getFirmware(), 5);
    EXPECT_EQ (handshake (board.getPortPath()).at (0), "!hello:klonk_1");
}

TEST_F (TyCmd, WaitsForTheButtonWhenTheRebootFails)
{
    auto& board = rack.addModule (module ("4490640", "usb-1-2"));
    // With this fault the reboot request is not answered, so the tool prints its button prompt and
    // waits until the test presses the button.
    board.setUploadFault (UploadFault::pressButton);
    const auto file = temp.write ("fw.hex", storedFirmware (6, "HH"));

    ToolProcess process ({ tycmd(), "upload", "-B", "4490640-Teensy", file }, env());
    // Both waits are needed: the prompt shows the tool is waiting, and the board confirms it was
    // asked, before the test checks that nothing has been flashed yet.
    ASSERT_TRUE (process.waitForOutput ("Reboot didn't work, press button manually\n"));
    ASSERT_TRUE (board.waitForButtonRequest());
    EXPECT_FALSE (process.hasExited());
    EXPECT_EQ (board.getFlashCount(), 0);

    board.pressButton();
    ASSERT_TRUE (process.waitForExit());

    EXPECT_EQ (process.getExitStatus(), 0);
    EXPECT_EQ (process.getStdout(),
               progress ("4490640-Teensy", "Uploading to board '4490640-Teensy' (Teensy 3.1)")
                   + progress ("4490640-Teensy", "Triggering board reboot")
                   + progress ("4490640-Teensy", "Reboot didn't work, press button manually")
                   + progress ("4490640-Teensy", "Firmware: " + file)
                   + progress ("4490640-Teensy", "Flash usage: 90 kiB (35.2%)")
                   + progress ("4490640-Teensy", "Uploading...")
                   + progress ("4490640-Teensy", "Sending reset command"));
    EXPECT_EQ (board.getDrumType(), "hihat");
    EXPECT_EQ (board.getFirmware(), 6);
    EXPECT_FALSE (board.isWaitingForButton());
}

TEST_F (TyCmd, AButtonWaitEndsWhenTheToolIsStopped)
{
    auto& board = rack.addModule (module ("4490640", "usb-1-2"));
    board.setUploadFault (UploadFault::pressButton);
    const auto file = temp.write ("fw.hex", storedFirmware (6, "HH"));

    {
        // Leaving this block destroys the process, which kills and reaps it while the board is
        // still waiting for the button.
        ToolProcess process ({ tycmd(), "upload", "-B", "4490640-Teensy", file }, env());
        ASSERT_TRUE (board.waitForButtonRequest());
    }

    // Polls every 10 ms for up to 10 seconds until the board stops waiting, since the kill is only
    // noticed after the process is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (board.isWaitingForButton() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_FALSE (board.isWaitingForButton());
    EXPECT_FALSE (board.isInBootloader());
    EXPECT_EQ (board.getFlashCount(), 0);
}

// name gives the test its name and endsInBootloader is compared with the board state afterwards.
struct UploadFaultCase
{
    const char* name;
    UploadFault fault;
    bool triggered;
    bool endsInBootloader;
};

class TyCmdUploadFaults : public TyCmd, public ::testing::WithParamInterface<UploadFaultCase>
{
};

TEST_P (TyCmdUploadFaults, FailWithTheToolsMessage)
{
    auto& board = rack.addModule (module ("4490640", "usb-1-2"));
    board.setUploadFault (GetParam().fault);
    const auto file = temp.write ("fw.hex", storedFirmware (7, "BD"));

    const auto result = upload ("4490640-Teensy", file);

    EXPECT_EQ (result.exitStatus, 1);
    // With cannotReboot the board never reaches its bootloader and no upload starts; with ioError
    // the board reboots, "Uploading..." is printed, the write to the bootloader path fails and the
    // board stays in its bootloader. In neither case is anything flashed or a reset sent.
    const auto expectedError = GetParam().fault == UploadFault::cannotReboot
                                   ? std::string ("Cannot reboot board '4490640-Teensy'\n")
                                   : "I/O error while writing to '" + board.getBootloaderPath() + "': Input/output error\n";
    EXPECT_EQ (result.err, expectedError);
    EXPECT_EQ (result.out.find ("Sending reset command"), std::string::npos);
    EXPECT_NE (result.out.find ("Triggering board reboot"), std::string::npos);
    EXPECT_EQ (result.out.find ("Uploading...") != std::string::npos, GetParam().endsInBootloader);
    EXPECT_EQ (board.isInBootloader(), GetParam().endsInBootloader);
    EXPECT_EQ (board.getFlashCount(), 0);
    EXPECT_EQ (board.getDrumType(), "kick");
}

INSTANTIATE_TEST_SUITE_P (TyCmd,
                          TyCmdUploadFaults,
                          ::testing::Values (UploadFaultCase { "cannotReboot", UploadFault::cannotReboot, true, false },
                                             UploadFaultCase { "ioError", UploadFault::ioError, true, true }),
                          CaseName());

struct BadHexCase
{
    const char* name;
    std::string text;
    int line;
};

class TyCmdBadHex : public TyCmd, public ::testing::WithParamInterface<BadHexCase>
{
};

// A malformed image is rejected before the board is rebooted, so nothing goes to stdout and the
// board stays running; the error names the file as it was given.
TEST_P (TyCmdBadHex, IsRefusedBeforeAnythingHappens)
{
    auto& board = rack.addModule (module ("4490640", "usb-1-2"));
    temp.write ("bad.hex", GetParam().text);

    ToolProcess process ({ tycmd(), "upload", "-B", "4490640-Teensy", "bad.hex" }, env(), temp.path);
    ASSERT_TRUE (process.waitForExit());

    EXPECT_EQ (process.getExitStatus(), 1);
    EXPECT_EQ (process.getStdout(), "");
    EXPECT_EQ (process.getStderr(), "IHEX parse error on line " + std::to_string (GetParam().line) + " in 'bad.hex'\n");
    EXPECT_FALSE (board.isInBootloader());
    EXPECT_EQ (board.getFlashCount(), 0);
}

INSTANTIATE_TEST_SUITE_P (TyCmd,
                          TyCmdBadHex,
                          ::testing::Values (BadHexCase { "badChecksum", ":0100000001FE\n:0100010002FC\n:0100020003FB\n:00000001FF\n", 3 },
                                             BadHexCase { "text", "hello\n", 1 },
                                             BadHexCase { "empty", "", 1 },
                                             BadHexCase { "truncated", ":0100000001FE\n:0100010002FC\n", 3 }),
                          CaseName());

TEST_F (TyCmd, RefusesAnUnknownBoard)
{
    rack.addModule (module ("4490640", "usb-1-2"));
    const auto file = temp.write ("fw.hex", storedFirmware (7, "BD"));

    const auto result = upload ("999-Teensy", file);

    EXPECT_EQ (result.exitStatus, 1);
    EXPECT_EQ (result.out, "");
    EXPECT_EQ (result.err, "Board '999-Teensy' not found\n");
}

TEST_F (TyCmd, RefusesAMissingFile)
{
    rack.addModule (module ("4490640", "usb-1-2"));

    // The file name given is absolute and inside the temporary folder, but the file is never
    // written.
    const auto result = upload ("4490640-Teensy", temp.file ("none.hex"));

    EXPECT_EQ (result.exitStatus, 1);
    EXPECT_EQ (result.out, "");
    EXPECT_NE (result.err.find ("none.hex"), std::string::npos);
}

TEST_F (TyCmd, AnImageThatIsNoDrumFirmwareLeavesASilentBoard)
{
    auto& board = rack.addModule (module ("4490640", "usb-1-2"));
    // A short image that is none of the stored firmware flashes successfully, counts as one flash
    // and leaves no drum type.
    const auto file = temp.write ("other.hex", ":0400000001020304F2\n:00000001FF\n");

    const auto result = upload ("4490640-Teensy", file);

    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_NE (result.out.find ("Flash usage: 1 kiB (0.0%)"), std::string::npos);
    EXPECT_EQ (board.getFlashCount(), 1);
    EXPECT_EQ (board.getDrumType(), "");
    EXPECT_FALSE (board.isInBootloader());

    PortClient port (board.getPortPath());
    port.write ("!zdravo\n");
    std::string line;
    // A 300 ms read that returns nothing shows the board no longer answers the greeting; on
    // failure the streamed line shows whatever was read.
    EXPECT_FALSE (port.readLine (line, 300)) << line;
}

TEST_F (TyCmd, RackWithoutSimulatorOnlyPrintsTheProgress)
{
    // The rack file is written directly, with no SimRack behind the board, and its serial
    // interface is /dev/null, so no simulated module can react to the upload.
    vesksim::RackFile file;
    vesksim::RackBoard board;
    board.tag = "77-Teensy";
    board.serial = "77";
    board.model = "Teensy 3.1";
    board.location = "usb-9-9";
    board.interfaces = { { "Serial", "/dev/null" } };
    file.boards = { board };
    std::string error;
    ASSERT_TRUE (file.writeAtomically (temp.file ("rack.txt"), error)) << error;
    const auto hex = temp.write ("fw.hex", storedFirmware (7, "CP"));

    // The tool must still succeed and print the whole sequence through to the reset command.
    const auto result = ToolProcess::run ({ tycmd(), "upload", "-B", "77-Teensy", hex }, { { SimRack::environmentVariable, temp.file ("rack.txt") } });

    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_EQ (result.err, "");
    EXPECT_NE (result.out.find ("Sending reset command"), std::string::npos);
}
