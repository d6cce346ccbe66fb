#include "PresetsTestSupport.h"
#include "jobs/PresetFile.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
struct ReadCase
{
    const char* label;
    std::string content;
    int version;
    std::string model;
    std::vector<float> values;
};

void PrintTo (const ReadCase& c, std::ostream* os) { *os << c.label; }

class PresetFileRead : public ::testing::TestWithParam<ReadCase>
{
protected:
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
    EXPECT_THAT (preset.values, ElementsAreArray (c.values));
}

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

INSTANTIATE_TEST_SUITE_P (
    Cases,
    PresetFileVersionErrors,
    ::testing::Values (
        ThrowCase { "letters", "abc\nkick\n0=1\n", false },
        ThrowCase { "blanks only", "   \nkick\n", false },
        ThrowCase { "CR only", "\r\n4\nkick\n", false },
        ThrowCase { "too large", "99999999999\nkick\n", true }));

TEST (PresetFile, MissingFileReadsAsEmptyPreset)
{
    vesktest::TempHome home;
    const auto preset = vesk::readPresetFile (home.getFolder().getChildFile ("absent.vsk").getFullPathName().toStdString());

    EXPECT_EQ (preset.version, 0);
    EXPECT_EQ (preset.model, "");
    EXPECT_THAT (preset.values, IsEmpty());
}
} // namespace
