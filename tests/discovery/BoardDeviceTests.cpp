// The board record's text for the log.
#include "link/BoardDevice.h"

#include <gtest/gtest.h>

// The serial field has no line of its own in the text. The expected string shows a tab after each
// capability and a tab before each interface after the first, so the text ends in a line end.
TEST (BoardDevice, TextListsEverythingButTheSerial)
{
    vesk::BoardDevice board;
    board.tag = "4490640-Teensy";
    board.location = "usb-1-2";
    board.model = "Teensy 3.1";
    board.description = "USB Serial";
    board.serial = "4490640";
    board.capabilities = { "unique", "run" };
    board.interfaces = { { "Serial", "/dev/ttyACM0" }, { "HalfKay", "/dev/hidraw2" } };

    EXPECT_EQ (board.toString(),
               "Tag: 4490640-Teensy. Location: usb-1-2. Model: Teensy 3.1. Description: USB Serial\n"
               "Capabilities: unique\trun\t\n"
               "Interfaces: \tSerial -> /dev/ttyACM0\n\tHalfKay -> /dev/hidraw2\n");
}

TEST (BoardDevice, TextOfAnEmptyRecordEndsWithoutALineEnd)
{
    const vesk::BoardDevice board;
    // With empty lists, each line but the last ends in LF, and the text stops right after
    // "Interfaces: " with nothing following.
    EXPECT_EQ (board.toString(), "Tag: . Location: . Model: . Description: \nCapabilities: \nInterfaces: ");
}
