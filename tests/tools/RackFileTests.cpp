/*
 * Tests the simulator's rack file and its Intel HEX reader. The rack file tests format boards in
 * the tool's own listing format, round-trip a whole rack through serialise and parse, reject
 * broken text, and write then read a file on disk. The hex tests feed malformed records and expect
 * the line of the first error, then check data counting across extended addresses and the identity
 * text a placeholder firmware carries.
 */
#include "sim/IntelHex.h"
#include "sim/RackFile.h"

#include <gtest/gtest.h>

/** Names a parameterised test after its case. */
struct CaseName
{
    template <typename Info>
    std::string operator() (const Info& testInfo) const
    {
        // Google Test appends this to the test's name, so each case name must be unique and use
        // only letters, digits and underscores.
        return testInfo.param.name;
    }
};

using vesksim::IntelHex;
using vesksim::RackBoard;
using vesksim::RackFile;

namespace
{
// One board in its running state; bootloaderBoard has the same tag, serial and location in its
// bootloader state, with a different description, model, capabilities and interface.
RackBoard runningBoard()
{
    RackBoard board;
    board.tag = "4490640-Teensy";
    board.serial = "4490640";
    board.description = "USB Serial";
    board.model = "Teensy 3.1";
    board.location = "usb-1-2";
    board.capabilities = { "unique", "run", "reboot", "serial" };
    board.interfaces = { { "Serial", "/dev/ttyACM0" } };
    return board;
}

RackBoard bootloaderBoard()
{
    RackBoard board;
    board.tag = "4490640-Teensy";
    board.serial = "4490640";
    board.description = "HalfKay";
    board.model = "Teensy 3.2";
    board.location = "usb-1-2";
    board.capabilities = { "unique", "upload", "reset" };
    board.interfaces = { { "HalfKay", "/dev/hidraw2" } };
    return board;
}
} // namespace

TEST (RackFile, ListsBoardsInTheToolsOwnFormat)
{
    RackFile rack;
    rack.boards = { runningBoard(), bootloaderBoard() };

    // Each board sits on its own line indented by two spaces, every board after the first is
    // preceded by ", ", and each bracket has a line of its own.
    EXPECT_EQ (rack.formatListing(),
               "[\n"
               "  {\"action\": \"add\", \"tag\": \"4490640-Teensy\", \"serial\": \"4490640\", \"description\": \"USB Serial\", \"model\": \"Teensy 3.1\", \"location\": \"usb-1-2\", \"capabilities\": [\"unique\", \"run\", \"reboot\", \"serial\"], \"interfaces\": [[\"Serial\", \"/dev/ttyACM0\"]]}\n"
               "  , {\"action\": \"add\", \"tag\": \"4490640-Teensy\", \"serial\": \"4490640\", \"description\": \"HalfKay\", \"model\": \"Teensy 3.2\", \"location\": \"usb-1-2\", \"capabilities\": [\"unique\", \"upload\", \"reset\"], \"interfaces\": [[\"HalfKay\", \"/dev/hidraw2\"]]}\n"
               "]\n");
}

TEST (RackFile, LeavesOutUnknownSerialAndDescriptionAndEscapesText)
{
    RackBoard board;
    board.tag = "usb-1-4-Teensy";
    board.model = "Teensy \"3.1\"\\";
    board.location = "usb-1-4";
    board.interfaces = { { "Serial", "/tmp/a\tb" } };

    // An empty serial and description leave their keys out, empty capabilities still print as [],
    // and quotes, backslashes and tabs are escaped.
    EXPECT_EQ (RackFile::formatBoard (board),
               "{\"action\": \"add\", \"tag\": \"usb-1-4-Teensy\", \"model\": \"Teensy \\\"3.1\\\"\\\\\", \"location\": \"usb-1-4\", \"capabilities\": [], \"interfaces\": [[\"Serial\", \"/tmp/a\\tb\"]]}");
    // With false, location, capabilities and interfaces are left out.
    EXPECT_EQ (RackFile::formatBoard (runningBoard(), false),
               "{\"action\": \"add\", \"tag\": \"4490640-Teensy\", \"serial\": \"4490640\", \"description\": \"USB Serial\", \"model\": \"Teensy 3.1\"}");
}

TEST (RackFile, EmptyRackListsTwoBrackets)
{
    // With no boards only the two bracket lines remain.
    EXPECT_EQ (RackFile().formatListing(), "[\n]\n");
}

TEST (RackFile, ReadsBackWhatItWrote)
{
    RackFile rack;
    rack.controlSocket = "/tmp/rack folder/control.sock";
    rack.listExitStatus = 3;
    rack.listDelayMs = 250;
    // Newlines, tabs, a CR and a backslash in fields, an empty serial and a second interface must
    // all survive serialise and parse unchanged.
    rack.rawListing = std::string ("line one\n\tline\\two\r\n");
    auto odd = runningBoard();
    odd.tag = "with\ttab";
    odd.serial.clear();
    odd.interfaces.push_back ({ "HalfKay", "/dev/hidraw\n9" });
    rack.boards = { odd, bootloaderBoard() };

    std::string error;
    const auto back = RackFile::parse (rack.serialise(), error);

    ASSERT_TRUE (back.has_value()) << error;
    EXPECT_EQ (back->controlSocket, rack.controlSocket);
    EXPECT_EQ (back->listExitStatus, 3);
    EXPECT_EQ (back->listDelayMs, 250);
    EXPECT_EQ (back->rawListing, rack.rawListing);
    EXPECT_EQ (back->boards, rack.boards);
}

TEST (RackFile, RejectsIncompleteOrForeignText)
{
    // Fields in declaration order: an empty control socket, status and delay 0, no raw listing,
    // one board.
    const auto whole = RackFile { "", 0, 0, std::nullopt, { runningBoard() } }.serialise();

    // Each text is cut short, foreign, has a board record with too few fields, or has a
    // non-numeric list status; every one must fail with an error message.
    for (const auto& text : { std::string(),
                              whole.substr (0, whole.size() / 2),
                              whole.substr (0, whole.size() - 4),
                              std::string ("something else\nend\n"),
                              std::string ("vesk-sim-rack 1\nboard\tonly\ttwo\nend\n"),
                              std::string ("vesk-sim-rack 1\nlist-status\tx\nend\n") })
    {
        std::string error;
        EXPECT_FALSE (RackFile::parse (text, error).has_value()) << text;
        EXPECT_FALSE (error.empty());
    }
}

TEST (RackFile, WritesAtomicallyAndReads)
{
    // mkdtemp replaces the XXXXXX in place, so folder holds the created directory's path
    // afterwards.
    char folder[] = "/tmp/vesk-rackfile-XXXXXX";
    ASSERT_NE (::mkdtemp (folder), nullptr);
    const std::string path = std::string (folder) + "/rack.txt";

    RackFile rack;
    rack.boards = { runningBoard() };
    std::string error;
    ASSERT_TRUE (rack.writeAtomically (path, error)) << error;

    const auto back = RackFile::read (path, error);
    ASSERT_TRUE (back.has_value()) << error;
    EXPECT_EQ (back->boards, rack.boards);

    EXPECT_FALSE (RackFile::read (std::string (folder) + "/missing.txt", error).has_value());
    // The error for a missing file names the path.
    EXPECT_NE (error.find ("missing.txt"), std::string::npos);

    ::unlink (path.c_str());
    ::rmdir (folder);
}

//==============================================================================
struct HexCase
{
    const char* name;
    const char* text;
    int errorLine;
};

// Empty fixture; the cases come from the INSTANTIATE_TEST_SUITE_P below.
class IntelHexErrors : public ::testing::TestWithParam<HexCase>
{
};

TEST_P (IntelHexErrors, ReportsTheFirstBadLine)
{
    IntelHex hex;
    EXPECT_FALSE (hex.parse (GetParam().text));
    EXPECT_EQ (hex.getErrorLine(), GetParam().errorLine);
}

INSTANTIATE_TEST_SUITE_P (RackFile,
                          IntelHexErrors,
                          ::testing::Values (HexCase { "empty", "", 1 },
                                             HexCase { "badChecksum", ":0100000001FE\n:0100010002FC\n:0100020003FB\n:00000001FF\n", 3 },
                                             HexCase { "noColon", ":0100000001FE\n0100010002FC\n:00000001FF\n", 2 },
                                             HexCase { "notHex", ":01000000G1FE\n:00000001FF\n", 1 },
                                             HexCase { "wrongLength", ":0200000001FD\n:00000001FF\n", 1 },
                                             HexCase { "unknownType", ":00000006FA\n:00000001FF\n", 1 },
                                             HexCase { "blankLine", ":0100000001FE\n\n:00000001FF\n", 2 },
                                             HexCase { "noEndRecord", ":0100000001FE\n:0100010002FC\n", 3 }),
                          CaseName());

TEST (RackFile, HexCountsDataAcrossExtendedAddressesAndAcceptsCrLf)
{
    IntelHex hex;
    // The type 04 record sets the upper address to 0x0001, so the second data byte lands at
    // 0x00010000; both count toward the data size, while the leading data holds only the first
    // byte.
    ASSERT_TRUE (hex.parse (":0100000001FE\r\n:020000040001F9\r\n:0100000002FD\r\n:00000001FF\r\n"));
    EXPECT_EQ (hex.getDataSize(), 2u);
    EXPECT_EQ (hex.getLeadingData(), std::vector<uint8_t> { 1 });
    // These records carry no identity text.
    EXPECT_FALSE (hex.identify().has_value());
}

TEST (RackFile, HexIdentifiesDrumFirmware)
{
    // "VESK-DRUM-FIRMWARE type=clap code=CP firmware=6 preset=6" and a NUL, 16 bytes a record.
    const std::string ident = "VESK-DRUM-FIRMWARE type=clap code=CP firmware=6 preset=6";
    // The 56 characters plus the NUL give 57 bytes, written as records of 16, 16, 16 and 9 bytes.
    std::vector<uint8_t> bytes (ident.begin(), ident.end());
    bytes.push_back (0);

    std::string text;

    for (size_t at = 0; at < bytes.size(); at += 16)
    {
        const auto count = std::min<size_t> (16, bytes.size() - at);
        // The Intel HEX checksum adds the byte count, both address bytes, the record type (0 here)
        // and the data, then takes the two's complement of the low byte; for the second record the
        // count 16 and the address 0x0010 start the sum at 32.
        unsigned sum = static_cast<unsigned> (count + (at >> 8) + (at & 0xff));
        char head[16];
        // Nine characters and the terminating NUL fit the 16-byte buffer.
        std::snprintf (head, sizeof (head), ":%02X%04X00", static_cast<unsigned> (count), static_cast<unsigned> (at));
        text += head;

        for (size_t i = 0; i < count; ++i)
        {
            char b[3];
            std::snprintf (b, sizeof (b), "%02X", bytes[at + i]);
            text += b;
            sum += bytes[at + i];
        }

        char check[4];
        std::snprintf (check, sizeof (check), "%02X\n", (0x100 - (sum & 0xff)) & 0xff);
        text += check;
    }

    // The end-of-file record is required, as the noEndRecord case shows.
    text += ":00000001FF\n";

    IntelHex hex;
    ASSERT_TRUE (hex.parse (text)) << hex.getErrorLine();
    const auto identity = hex.identify();
    ASSERT_TRUE (identity.has_value());
    EXPECT_EQ (identity->drumType, "clap");
    EXPECT_EQ (identity->firmware, 6);
    EXPECT_EQ (identity->presetVersion, 6);
}
