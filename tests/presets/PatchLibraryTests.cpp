/*
 * Tests `vesk::PatchLibrary` on a data folder built per test. Each drum type is a folder whose
 * DefaultValues.txt becomes version 0, and whose numbered subfolders hold ParamNames.txt for the
 * other versions. The tests cover parsing rules, folder numbering, case-insensitive type lookup,
 * refusal of path-like type names, conversion between versions by name, error messages, and the
 * per-type cache that is never reread.
 */
#include "PresetsTestSupport.h"
#include "jobs/PatchLibrary.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using presetstest::runtimeErrorOf;
using presetstest::writeFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;
using ::testing::IsEmpty;

namespace
{
std::vector<std::string> namesOf (const vesk::PatchDefinition& d)
{
    std::vector<std::string> names;

    for (const auto& p : d.params)
        names.push_back (p.name);

    return names;
}

std::vector<int> indexesOf (const vesk::PatchDefinition& d)
{
    std::vector<int> indexes;

    for (const auto& p : d.params)
        indexes.push_back (p.index);

    return indexes;
}

std::vector<int> versionsOf (const vesk::PatchDefinitionMap& map)
{
    std::vector<int> versions;

    for (const auto& entry : map)
        versions.push_back (entry.first);

    return versions;
}

class PatchLibraryTest : public ::testing::Test
{
protected:
    juce::File dataFolder() const { return home.getFolder().getChildFile ("Data"); }
    juce::File drum (const std::string& model) const { return dataFolder().getChildFile (juce::String (model)); }

    void writeDefaults (const std::string& model, const std::string& text) const
    {
        writeFile (drum (model).getChildFile ("DefaultValues.txt"), text);
    }

    void writeNames (const std::string& model, const std::string& version, const std::string& text) const
    {
        writeFile (drum (model).getChildFile (juce::String (version)).getChildFile ("ParamNames.txt"), text);
    }

    // Returns a reference into the library's cache for that type.
    const vesk::PatchDefinitionMap& load (const std::string& model)
    {
        library.loadDefinitions (model);
        return library.getDefinitions().at (model);
    }

    vesktest::TempHome home;
    vesk::PatchLibrary library { dataFolder().getFullPathName().toStdString() };
};

// Only Level, Tune, Decay and Pan count. Drive has no blank before '=', Broken has no number, and
// NUM_PARAMS and the empty line have no '='. Indexes count accepted lines only, so Decay gets 2.
TEST_F (PatchLibraryTest, DefaultsTakeOnlyNameBlankEqualsNumberLines)
{
    writeDefaults ("kick",
                   "Level = 0.9\r\n"
                   "Tune\t=\t50\r\n"
                   "Drive=0.2\r\n"
                   "NUM_PARAMS\r\n"
                   "\r\n"
                   "Decay   =0.3\r\n"
                   "Broken = x\r\n"
                   "Pan = -0.5 trailing words\r\n");

    const auto& defaults = load ("kick").at (0);

    EXPECT_THAT (namesOf (defaults), ElementsAre ("Level", "Tune", "Decay", "Pan"));
    EXPECT_THAT (indexesOf (defaults), ElementsAre (0, 1, 2, 3));
    EXPECT_FLOAT_EQ (defaults.getDefaultValue ("Tune"), 50.0f);
    EXPECT_FLOAT_EQ (defaults.getDefaultValue ("Decay"), 0.3f);
    EXPECT_FLOAT_EQ (defaults.getDefaultValue ("Pan"), -0.5f);
}

struct NamesCase
{
    const char* label;
    std::string text;
    std::vector<std::string> names;
};

void PrintTo (const NamesCase& c, std::ostream* os) { *os << c.label; }

class ParamNamesTest : public PatchLibraryTest, public ::testing::WithParamInterface<NamesCase>
{
};

TEST_P (ParamNamesTest, NamesInFileOrderWithTheirPositions)
{
    // Defaults A to D hold 1 to 4, so a name's expected value is its letter's position; for C, 'C'
    // - 'A' + 1 = 3.
    writeDefaults ("kick", "A = 1\r\nB = 2\r\nC = 3\r\nD = 4\r\n");
    writeNames ("kick", "1", GetParam().text);

    const auto& version = load ("kick").at (1);

    EXPECT_THAT (namesOf (version), ElementsAreArray (GetParam().names));

    // Each param's index is its position among the names read, and the index lookup must agree.
    for (size_t i = 0; i < version.params.size(); ++i)
    {
        EXPECT_EQ (version.params[i].index, static_cast<int> (i));
        EXPECT_EQ (version.byIndex.at (static_cast<int> (i)).name, GetParam().names[i]);
        EXPECT_FLOAT_EQ (version.params[i].value, static_cast<float> (GetParam().names[i][0] - 'A' + 1));
    }
}

// Names split on commas and line breaks, are trimmed, and empty pieces are skipped. NUM_PARAMS is
// skipped without ending the read. The first name without an exact-case default, such as "Missing"
// or "b", ends the list.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    ParamNamesTest,
    ::testing::Values (
        NamesCase { "trailing comma then NUM_PARAMS", "A, B,\r\nC\r\nNUM_PARAMS\r\n", { "A", "B", "C" } },
        NamesCase { "blanks tabs and empty pieces", "\tA,,B ,\r\n\r\n   \r\n C ,\r\n", { "A", "B", "C" } },
        NamesCase { "reading goes on after NUM_PARAMS", "A,B\r\nNUM_PARAMS\r\nC\r\n", { "A", "B", "C" } },
        NamesCase { "LF only", "D,\nA\n", { "D", "A" } },
        NamesCase { "name without default ends the list", "A,B,Missing,C\r\n", { "A", "B" } },
        NamesCase { "case matters", "A,b,C\r\n", { "A" } },
        NamesCase { "empty file", "", {} }));

TEST_F (PatchLibraryTest, VersionFoldersAreNumberedByTheirLeadingDigits)
{
    writeDefaults ("hihat", "A = 1\r\n");
    writeNames ("hihat", "3", "A\r\n");
    writeNames ("hihat", "12abc", "A\r\n");
    writeNames ("hihat", "0", "A\r\n");
    writeNames ("hihat", "-4", "A\r\n");
    writeFile (drum ("hihat").getChildFile ("7"), "a file, not a folder");
    writeFile (drum ("hihat").getChildFile ("readme.md"), "notes");
    drum ("hihat").getChildFile ("5").createDirectory();

    // Folder "3" gives 3 and "12abc" gives 12, and the empty folder "5" gives 5. Folders "0" and
    // "-4" add no versions, and the file "7" is ignored.
    const auto& map = load ("hihat");

    EXPECT_THAT (versionsOf (map), ElementsAre (0, 3, 5, 12));
    EXPECT_THAT (namesOf (map.at (3)), ElementsAre ("A"));
    // The version is 12, but its names are looked up in a folder named "12", which does not exist.
    EXPECT_THAT (map.at (12).params, IsEmpty()) << "names are read from the folder named by the number alone";
    EXPECT_THAT (map.at (5).params, IsEmpty()) << "a version folder without ParamNames.txt reads as empty";
}

TEST_F (PatchLibraryTest, AFolderNameWithoutDigitsFailsTheTypeAndLeavesNothingCached)
{
    writeDefaults ("snare", "A = 1\r\n");
    writeNames ("snare", "1", "A\r\n");
    drum ("snare").getChildFile ("backup").createDirectory();

    // Any subfolder without digits makes the whole type fail.
    EXPECT_THROW (library.loadDefinitions ("snare"), std::invalid_argument);
    EXPECT_THROW (library.convertPreset ({ { 1.0f }, 1, "snare" }, 1), std::invalid_argument);
    // After a failure, nothing is cached for the type, so each call fails again.
    EXPECT_TRUE (library.getDefinitions().empty());
}

TEST_F (PatchLibraryTest, WithoutDefaultsEveryVersionIsEmpty)
{
    // Without defaults, no name has a default, so even version 4's listed names are dropped.
    writeNames ("clap", "4", "A,B\r\n");

    const auto& map = load ("clap");

    EXPECT_THAT (versionsOf (map), ElementsAre (0, 4));
    EXPECT_THAT (map.at (0).params, IsEmpty());
    EXPECT_THAT (map.at (4).params, IsEmpty());
}

TEST_F (PatchLibraryTest, ATypeWithoutFolderHasOnlyEmptyDefaults)
{
    const auto& map = load ("klonk");

    EXPECT_THAT (versionsOf (map), ElementsAre (0));
    EXPECT_THAT (map.at (0).params, IsEmpty());
    // A missing preset version and a missing target version are reported with different messages.
    EXPECT_EQ (runtimeErrorOf ([&]
                               { library.convertPreset ({ { 1.0f }, 3, "klonk" }, 5); }),
               "Patch definition map doesn't have preset version");
    EXPECT_EQ (runtimeErrorOf ([&]
                               { library.convertPreset ({ {}, 0, "klonk" }, 5); }),
               "Patch definition map doesn't have new version");
}

TEST_F (PatchLibraryTest, DrumTypesThatAreNotPlainFolderNamesReadNothing)
{
    // A complete definition outside the data folder, and one reachable through ".." inside it.
    writeFile (home.getFolder().getChildFile ("Outside/DefaultValues.txt"), "A = 1\r\n");
    writeFile (home.getFolder().getChildFile ("Outside/1/ParamNames.txt"), "A\r\n");
    writeDefaults ("kick", "A = 1\r\n");
    writeNames ("kick", "1", "A\r\n");

    // Parent references, the current folder, an empty name and a backslash must all find nothing,
    // even where the path would lead to a complete definition.
    for (const std::string model : { "../Outside", "../outside", "kick/..", "KICK/..", "kick/../kick", "..", ".", "", "kick\\x" })
    {
        SCOPED_TRACE (model);
        const auto& map = load (model);

        EXPECT_THAT (versionsOf (map), ElementsAre (0));
        EXPECT_THAT (map.at (0).params, IsEmpty());
        EXPECT_EQ (runtimeErrorOf ([&]
                                   { library.convertPreset ({ { 1.0f }, 1, model }, 1); }),
                   "Patch definition map doesn't have preset version");
    }
}

class PatchLibraryConversion : public PatchLibraryTest
{
protected:
    // Kick has five defaults. Version 1 lists Level, Tune and Decay, and version 2 lists Tune,
    // Click, Level, Decay and Pan.
    void SetUp() override
    {
        writeDefaults ("kick", "Level = 0.8\r\nTune = 50\r\nDecay = 0.4\r\nClick = 0.3\r\nPan = 0\r\n");
        writeNames ("kick", "1", "Level, Tune,\r\nDecay\r\nNUM_PARAMS\r\n");
        writeNames ("kick", "2", "Tune, Click, Level,\r\nDecay, Pan\r\nNUM_PARAMS\r\n");
    }
};

TEST_F (PatchLibraryConversion, ConvertsByNameToTheTargetVersion)
{
    const auto converted = library.convertPreset ({ { 1.0f, 2.0f, 3.0f }, 1, "kick" }, 2);

    EXPECT_EQ (converted.version, 2);
    EXPECT_EQ (converted.model, "kick");
    // Tune comes from index 1, Click takes its default 0.3, Level comes from index 0, Decay from
    // index 2, and Pan takes its default 0.
    EXPECT_THAT (converted.values, ElementsAre (FloatEq (2.0f), FloatEq (0.3f), FloatEq (1.0f), FloatEq (3.0f), FloatEq (0.0f)));
}

TEST_F (PatchLibraryConversion, DropsNamesTheTargetLacks)
{
    const auto converted = library.convertPreset ({ { 10.0f, 11.0f, 12.0f, 13.0f, 14.0f }, 2, "kick" }, 1);

    // Version 1 keeps only Level, Tune and Decay, read from version 2's indexes 2, 0 and 3.
    EXPECT_THAT (converted.values, ElementsAre (FloatEq (12.0f), FloatEq (10.0f), FloatEq (13.0f)));
}

TEST_F (PatchLibraryConversion, FromTheDefaultsVersion)
{
    const auto converted = library.convertPreset ({ { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }, 0, "kick" }, 1);

    // Version 0 is ordered as the defaults file is, so Level, Tune and Decay take the first three
    // values.
    EXPECT_THAT (converted.values, ElementsAre (FloatEq (1.0f), FloatEq (2.0f), FloatEq (3.0f)));
}

TEST_F (PatchLibraryConversion, MissingVersionsAreReportedByName)
{
    EXPECT_EQ (runtimeErrorOf ([&]
                               { library.convertPreset ({ { 1.0f, 2.0f, 3.0f }, 1, "kick" }, 9); }),
               "Patch definition map doesn't have new version");
    EXPECT_EQ (runtimeErrorOf ([&]
                               { library.convertPreset ({ { 1.0f, 2.0f, 3.0f }, 9, "kick" }, 2); }),
               "Patch definition map doesn't have preset version");
    // With both versions missing, the preset version is reported, so it is checked first.
    EXPECT_EQ (runtimeErrorOf ([&]
                               { library.convertPreset ({ { 1.0f, 2.0f, 3.0f }, 9, "kick" }, 9); }),
               "Patch definition map doesn't have preset version");
}

TEST_F (PatchLibraryConversion, APresetShorterThanItsVersionThrowsOutOfRange)
{
    // Version 1 names three params, but only two values are given.
    EXPECT_THROW (library.convertPreset ({ { 1.0f, 2.0f }, 1, "kick" }, 2), std::out_of_range);
}

// The folder lookup ignores case, while the cache key and the result's model keep the spelling the
// preset used.
TEST_F (PatchLibraryConversion, TheTypeFindsItsFolderIgnoringCase)
{
    const auto expected = library.convertPreset ({ { 1.0f, 2.0f, 3.0f }, 1, "kick" }, 2);

    for (const std::string model : { "Kick", "KICK" })
    {
        SCOPED_TRACE (model);
        const auto converted = library.convertPreset ({ { 1.0f, 2.0f, 3.0f }, 1, model }, 2);

        EXPECT_EQ (converted.values, expected.values);
        EXPECT_EQ (converted.model, model);

        // Cached under the type as the preset writes it.
        EXPECT_THAT (versionsOf (library.getDefinitions().at (model)), ElementsAre (0, 1, 2));
    }
}

TEST_F (PatchLibraryConversion, AFolderOfTheExactSpellingIsPreferred)
{
    writeDefaults ("KICK", "Level = 0.1\r\n");
    writeNames ("KICK", "7", "Level\r\n");

    // When a folder matches the exact spelling, it is read instead of the folder that differs only
    // in case.
    EXPECT_THAT (versionsOf (load ("KICK")), ElementsAre (0, 7));
    EXPECT_THAT (versionsOf (load ("kick")), ElementsAre (0, 1, 2));
}

TEST_F (PatchLibraryConversion, ATypeNamingAFileReadsNothing)
{
    // A file, not a folder, bears the type's name, so it gives no definitions under either
    // spelling.
    writeFile (dataFolder().getChildFile ("Readme"), "Level = 1\r\n");

    for (const std::string model : { "Readme", "readme" })
    {
        SCOPED_TRACE (model);
        const auto& map = load (model);
        EXPECT_THAT (versionsOf (map), ElementsAre (0));
        EXPECT_THAT (map.at (0).params, IsEmpty());
    }
}

TEST_F (PatchLibraryConversion, DefinitionsAreReadOncePerType)
{
    const vesk::PresetFile preset { { 1.0f, 2.0f, 3.0f }, 1, "kick" };
    const auto first = library.convertPreset (preset, 2);

    // Files changed or gone after the first read are not read again.
    writeNames ("kick", "2", "Pan\r\n");
    writeDefaults ("kick", "Pan = 7\r\n");
    drum ("kick").getChildFile ("1").deleteRecursively();

    const auto second = library.convertPreset (preset, 2);

    EXPECT_EQ (second.values, first.values);
    EXPECT_EQ (library.getDefinitions().size(), 1u);

    // A new library reads the changed files: with folder 1 deleted, version 1 is missing.
    vesk::PatchLibrary fresh { library.getDataPath() };
    EXPECT_EQ (runtimeErrorOf ([&]
                               { fresh.convertPreset (preset, 2); }),
               "Patch definition map doesn't have preset version");
}

TEST_F (PatchLibraryConversion, LoadingAgainKeepsTheCachedEntry)
{
    library.loadDefinitions ("kick");
    drum ("kick").deleteRecursively();
    // A second load keeps the cached entry even after the folder is gone.
    library.loadDefinitions ("kick");

    EXPECT_THAT (versionsOf (library.getDefinitions().at ("kick")), ElementsAre (0, 1, 2));
}
} // namespace
