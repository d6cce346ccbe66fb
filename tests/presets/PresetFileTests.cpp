/*
 * Checks how vesk::readPresetFile turns a preset file's text into a version, a model name and a
 * list of values, and what it returns for paths that are not ordinary small text files. Each test
 * writes exact bytes through presetstest::writeFile into a fresh vesktest::TempHome folder, reads
 * them back by full path and compares the three fields. The parameterised suites hold one case per
 * row, reported by label through PrintTo. A missing file, a pipe, a linked device and a folder
 * each read as the empty preset of version 0, while an oversize file or a version line that is not
 * an integer throws.
 */
#include "PresetsTestSupport.h"
#include "jobs/PresetFile.h"
#include "support/NamedPipe.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
struct ReadCase
{
    const char* label;
    // Written byte for byte, so CR LF pairs and a missing final line end reach the reader
    // unchanged.
    std::string content;
    int version;
    std::string model;
    std::vector<float> values;
};

// gtest prints a parameter through this overload, so a failing row shows its label instead of a
// dump of its bytes.
void PrintTo (const ReadCase& c, std::ostream* os) { *os << c.label; }

class PresetFileRead : public ::testing::TestWithParam<ReadCase>
{
protected:
    // Every row can reuse the same file name because gtest builds a new fixture, and with it a new
    // TempHome, for each row.
    std::string write (const std::string& content) const
    {
        const auto file = home.getFolder().getChildFile ("preset.vsk");
        presetstest::writeFile (file, content);
        return file.getFullPathName().toStdString();
    }

    vesktest::TempHome home;
};

TEST_P (PresetFileRead, ReadsVersionModelAndValuesInFileOrder)
{
    const auto& c = GetParam();
    const auto preset = vesk::readPresetFile (write (c.content));

    EXPECT_EQ (preset.version, c.version);
    EXPECT_EQ (preset.model, c.model);
    // Values keep the order of their lines, whatever index is written before the '='.
    EXPECT_THAT (preset.values, ElementsAreArray (c.values));
}

// Read from the rows: empty lines are skipped before the version and before the model, blanks and
// tabs are dropped everywhere, a line of blanks still counts as the model, and later lines count
// only as number=number. So "3\n   \nkick\n0=1\n" gives model "" and drops "kick" as a bad value
// line. Text after a leading number is dropped, as "4abc" gives 4, and in the separators row the
// only value kept, 0.5, comes from "0=0.5x".
INSTANTIATE_TEST_SUITE_P (
    Cases,
    PresetFileRead,
    ::testing::Values (
        ReadCase { "malformed value line ignored", "3\nkick\n0=1.0\n1 = 2.5\nx=7\n", 3, "kick", { 1.0f, 2.5f } },
        ReadCase { "written indexes ignored", "2\nsnare\n5=0.1\n9=0.2\n2=0.3\n", 2, "snare", { 0.1f, 0.2f, 0.3f } },
        ReadCase { "leading empty lines skipped", "\n\n4\n\nkick\n\n0=0.5\n", 4, "kick", { 0.5f } },
        ReadCase { "CR LF line ends", "1\r\nkick\r\n0=0.5\r\n1=-2\r\n", 1, "kick", { 0.5f, -2.0f } },
        ReadCase { "blanks and tabs anywhere", " 1 2 \n k i\tc k \n\t0 =\t0.25 \n1 0 = 3 5\n", 12, "kick", { 0.25f, 35.0f } },
        ReadCase { "digits then text", "4abc\nhihat\n", 4, "hihat", {} },
        ReadCase { "signed version", "+5\nclap\n", 5, "clap", {} },
        ReadCase { "negative version", "-2\nclap\n", -2, "clap", {} },
        ReadCase { "blank line counts as model", "3\n   \nkick\n0=1\n", 3, "", { 1.0f } },
        ReadCase { "lone CR counts as a line", "3\nkick\n\r\n0=1\n", 3, "kick", { 1.0f } },
        ReadCase { "other separators and bad numbers ignored", "1\nkick\n0:1\n0=abc\n0=\n=1\n0=0.5x\n", 1, "kick", { 0.5f } },
        ReadCase { "no final line end", "1\nkick\n0=0.75", 1, "kick", { 0.75f } },
        ReadCase { "version line only", "7\n", 7, "", {} },
        ReadCase { "empty file", "", 0, "", {} }));

struct ThrowCase
{
    const char* label;
    std::string content;
    // True when the version is too large to hold, expecting std::out_of_range; false expects
    // std::invalid_argument.
    bool outOfRange;
};

void PrintTo (const ThrowCase& c, std::ostream* os) { *os << c.label; }

class PresetFileVersionErrors : public ::testing::TestWithParam<ThrowCase>
{
protected:
    vesktest::TempHome home;
};

TEST_P (PresetFileVersionErrors, ThrowsWhenTheVersionLineIsNotAnInteger)
{
    const auto& c = GetParam();
    const auto file = home.getFolder().getChildFile ("bad.vsk");
    presetstest::writeFile (file, c.content);
    const auto path = file.getFullPathName().toStdString();

    if (c.outOfRange)
        EXPECT_THROW (vesk::readPresetFile (path), std::out_of_range);
    else
        EXPECT_THROW (vesk::readPresetFile (path), std::invalid_argument);
}

// A line of blanks or a lone CR is not empty, so it is taken as the version line and, with no
// digits left, throws.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    PresetFileVersionErrors,
    ::testing::Values (
        ThrowCase { "letters", "abc\nkick\n0=1\n", false },
        ThrowCase { "blanks only", "   \nkick\n", false },
        ThrowCase { "CR only", "\r\n4\nkick\n", false },
        ThrowCase { "too large", "99999999999\nkick\n", true }));

// A missing file gives the empty preset rather than an exception.
TEST (PresetFile, MissingFileReadsAsEmptyPreset)
{
    vesktest::TempHome home;
    const auto preset = vesk::readPresetFile (home.getFolder().getChildFile ("absent.vsk").getFullPathName().toStdString());

    EXPECT_EQ (preset.version, 0);
    EXPECT_EQ (preset.model, "");
    EXPECT_THAT (preset.values, IsEmpty());
}

//==============================================================================
// What a user's preset folder may hold besides preset files.
class PresetFileKinds : public ::testing::Test
{
protected:
    juce::File at (const juce::String& name) const { return home.getFolder().getChildFile (name); }
    static std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

    // The result every non-ordinary path must give: version 0, empty model, no values.
    static void expectEmpty (const vesk::PresetFile& preset)
    {
        EXPECT_EQ (preset.version, 0);
        EXPECT_EQ (preset.model, "");
        EXPECT_THAT (preset.values, IsEmpty());
    }

    vesktest::TempHome home;
};

TEST_F (PresetFileKinds, NamedPipeReadsAsEmptyWithoutWaitingForAWriter)
{
    // A FIFO opened for reading waits until a writer opens it, so an empty result here shows the
    // reader did not wait on the pipe.
    vesktest::NamedPipe pipe (at ("b.vsk"), 5000);
    ASSERT_TRUE (pipe.wasCreated());

    expectEmpty (vesk::readPresetFile (pathOf (at ("b.vsk"))));
    EXPECT_FALSE (pipe.hadToRelease());
}

/** The process's largest resident size so far, in KiB. */
long peakResidentKiB()
{
    rusage usage {};
    // ru_maxrss is a high-water mark, so a difference of two readings is how far the peak rose in
    // between and never a drop.
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F (PresetFileKinds, LinkToADeviceReadsAsEmpty)
{
    // /dev/zero never reaches end of file, so reading it to its end would use memory without
    // bound.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (at ("zero.vsk"), false));
    const auto peakBefore = peakResidentKiB();

    expectEmpty (vesk::readPresetFile (pathOf (at ("zero.vsk"))));
    // 64 * 1024 KiB is 64 MiB, far above the 1 MiB file limit, so only a reader that kept reading
    // the device fails here.
    EXPECT_LT (peakResidentKiB() - peakBefore, 64 * 1024); // the device was not read into memory
}

TEST_F (PresetFileKinds, FolderReadsAsEmpty)
{
    ASSERT_TRUE (at ("folder.vsk").createDirectory());

    expectEmpty (vesk::readPresetFile (pathOf (at ("folder.vsk"))));
}

TEST_F (PresetFileKinds, LinkToAPresetFileIsFollowed)
{
    // The target's name lacks the .vsk ending and lies in another folder, so only the link's name
    // marks it as a preset.
    presetstest::writeFile (at ("elsewhere/real.txt"), "4\nkick\n0=0.5\n");
    ASSERT_TRUE (at ("elsewhere/real.txt").createSymbolicLink (at ("link.vsk"), false));

    const auto preset = vesk::readPresetFile (pathOf (at ("link.vsk")));
    EXPECT_EQ (preset.version, 4);
    EXPECT_EQ (preset.model, "kick");
    EXPECT_THAT (preset.values, ElementsAreArray ({ 0.5f }));
}

/** A kick preset of the given size in bytes: a few values, then ignored lines. */
std::string paddedPreset (size_t size)
{
    // The 13-byte head holds the only value line; every pad line and the closing run of '#' fail
    // as value lines and are ignored.
    std::string text = "4\nkick\n0=0.5\n";
    const std::string pad = "#padding\n";

    // For size 30: 13 + 9 = 22 fits, 31 would not, so 8 '#' bytes bring the text to 30.
    while (text.size() + pad.size() <= size)
        text += pad;

    // The closing run has no line end, so the byte count is exact.
    return text + std::string (size - text.size(), '#');
}

TEST_F (PresetFileKinds, FileOfOneMebibyteIsRead)
{
    // Exactly 1048576 bytes is still within the limit.
    presetstest::writeFile (at ("big.vsk"), paddedPreset (1024 * 1024));

    const auto preset = vesk::readPresetFile (pathOf (at ("big.vsk")));
    EXPECT_EQ (preset.version, 4);
    EXPECT_THAT (preset.values, ElementsAreArray ({ 0.5f }));
}

TEST_F (PresetFileKinds, LargerFileIsRefused)
{
    // One byte over the limit is refused with a std::runtime_error whose message names the limit.
    presetstest::writeFile (at ("huge.vsk"), paddedPreset (1024 * 1024 + 1));

    EXPECT_EQ (presetstest::runtimeErrorOf ([&]
                                            { vesk::readPresetFile (pathOf (at ("huge.vsk"))); }),
               "Preset file larger than 1048576 bytes");
}
} // namespace
