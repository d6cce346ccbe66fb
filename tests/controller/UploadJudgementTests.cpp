/*
 * Checks the verdicts of vesk::UploadFirmwareAction against tables of cases. judgeOutput
 * classifies only the text a board tool printed. judgeToolRun also weighs whether the tool started
 * and ended, whether it timed out or was cancelled, and its exit code; describe turns a run and
 * its verdict into the message for the user. Each row carries a name that its PrintTo prints, so a
 * failing row is reported by that name rather than by its raw contents.
 */
#include "jobs/UploadFirmwareAction.h"

#include <gtest/gtest.h>

namespace
{
using vesk::FirmwareUploadResult;
using ToolRun = vesk::UploadFirmwareAction::ToolRun;

// One row for judgeOutput: the name shown on failure, the text the tool printed, and the verdict
// expected for it.
struct TextCase
{
    const char* name;
    const char* output;
    FirmwareUploadResult expected;
};

// gtest picks up this overload when it prints a parameter, so a failure shows the row's name
// alone.
void PrintTo (const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (OutputText, IsJudgedByItsFirstKnownComplaint)
{
    EXPECT_EQ (vesk::UploadFirmwareAction::judgeOutput (GetParam().output), GetParam().expected) << GetParam().output;
}

// The rows show that a button request wins over an I/O error after it, that matching is
// case-sensitive (the upper- and lower-case complaints count as success), and that text with no
// known complaint, empty text included, is a success.
INSTANTIATE_TEST_SUITE_P (Table,
                          OutputText,
                          ::testing::Values (TextCase { "button and I/O error", "Reboot didn't work, press button manually\nI/O error while writing to '/dev/hidraw2': gone\n", FirmwareUploadResult::pressButtonManually },
                                             TextCase { "cannot reboot", "Cannot reboot board '4490640-Teensy'\n", FirmwareUploadResult::uploadFailed },
                                             TextCase { "I/O error", "I/O error while writing to '/dev/hidraw2': broken pipe\n", FirmwareUploadResult::uploadFailed },
                                             TextCase { "lower case", "REBOOT DIDN'T WORK, PRESS BUTTON MANUALLY\ncannot reboot board\ni/o error\n", FirmwareUploadResult::success },
                                             TextCase { "progress only", "Uploading...\nSending reset command\n", FirmwareUploadResult::success },
                                             TextCase { "empty", "", FirmwareUploadResult::success }));

//==============================================================================
ToolRun endedWith (int exitCode, const char* output)
{
    // A run that started and ended with the given exit code and text; every field not set here
    // keeps ToolRun's default.
    ToolRun run;
    run.started = true;
    run.ended = true;
    run.exitCode = exitCode;
    run.output = output;
    return run;
}

struct RunCase
{
    const char* name;
    ToolRun run;
    FirmwareUploadResult expected;
};

void PrintTo (const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class ToolRuns : public ::testing::TestWithParam<RunCase>
{
};

TEST_P (ToolRuns, CountAsSuccessOnlyWhenTheToolDidItsWork)
{
    EXPECT_EQ (vesk::UploadFirmwareAction::judgeToolRun (GetParam().run), GetParam().expected) << GetParam().name;
    // Whatever the verdict, describe must give the user some message.
    EXPECT_FALSE (vesk::UploadFirmwareAction::describe (GetParam().run, GetParam().expected).isEmpty());
}

// The output of a complete upload, shared by the success rows and the describe check.
const char* const flashed = "Uploading to board '4490640-Teensy' (Teensy 3.1)\nTriggering board reboot\nUploading...\nSending reset command\n";

ToolRun notStarted()
{
    // A default ToolRun is a run whose tool never started.
    return {};
}

ToolRun killed (bool timedOut, bool cancelled)
{
    // Killed while waiting for the button: the tool printed its request and never ended, with
    // askedForButton set; timedOut and cancelled tell which of the two endings cut it short.
    auto run = endedWith (-1, "Reboot didn't work, press button manually\n");
    run.ended = false;
    run.timedOut = timedOut;
    run.cancelled = cancelled;
    run.askedForButton = true;
    return run;
}

// The rows show that status 0 alone is not success, since an I/O error in the text or no text at
// all fails it, and that a failure after a button request gives pressButtonManually rather than
// uploadFailed. A run killed after asking for the button fails whether it timed out or was
// cancelled.
INSTANTIATE_TEST_SUITE_P (
    Table,
    ToolRuns,
    ::testing::Values (RunCase { "clean upload", endedWith (0, flashed), FirmwareUploadResult::success },
                       RunCase { "button pressed, then flashed", endedWith (0, "Reboot didn't work, press button manually\nUploading...\n"), FirmwareUploadResult::success },
                       RunCase { "tool missing", notStarted(), FirmwareUploadResult::uploadFailed },
                       RunCase { "exec failed", endedWith (255, ""), FirmwareUploadResult::uploadFailed },
                       RunCase { "board not found", endedWith (1, "Board '4490640-Teensy' not found\n"), FirmwareUploadResult::uploadFailed },
                       RunCase { "bad image", endedWith (1, "IHEX parse error on line 3 in 'x.hex'\n"), FirmwareUploadResult::uploadFailed },
                       RunCase { "cannot reboot", endedWith (1, "Cannot reboot board '4490640-Teensy'\n"), FirmwareUploadResult::uploadFailed },
                       RunCase { "I/O error", endedWith (1, "I/O error while writing to '/dev/hidraw2': x\n"), FirmwareUploadResult::uploadFailed },
                       RunCase { "failed after asking for the button", endedWith (1, "Reboot didn't work, press button manually\nI/O error\n"), FirmwareUploadResult::pressButtonManually },
                       RunCase { "I/O error despite status 0", endedWith (0, "I/O error while writing\n"), FirmwareUploadResult::uploadFailed },
                       RunCase { "silent with status 0", endedWith (0, ""), FirmwareUploadResult::uploadFailed },
                       RunCase { "button never pressed", killed (true, false), FirmwareUploadResult::uploadFailed },
                       RunCase { "ended at shut-down", killed (false, true), FirmwareUploadResult::uploadFailed }));

TEST (ToolRunText, TellsTheUserWhatHappened)
{
    using A = vesk::UploadFirmwareAction;
    // Exact messages for four cases; a run that timed out waiting for the button gets a message of
    // its own about the button.
    EXPECT_EQ (A::describe (endedWith (0, flashed), FirmwareUploadResult::success), "Firmware uploaded");
    EXPECT_EQ (A::describe (notStarted(), FirmwareUploadResult::uploadFailed), "The board tool could not be started");
    EXPECT_EQ (A::describe (killed (true, false), FirmwareUploadResult::uploadFailed), "The module's button was not pressed in time");
    EXPECT_EQ (A::describe (endedWith (1, "Cannot reboot board 'x'\n"), FirmwareUploadResult::uploadFailed), "The module could not be rebooted");
}
} // namespace
