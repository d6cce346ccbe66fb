/*
 * Verifies the patch definitions archive stored as a binary resource. The checks cover its zip
 * layout, the tree it unpacks into a data folder under a temporary home, and how
 * `vesk::PatchLibrary` reads that tree. `storedTable` gives, for each drum model, its number of
 * defaults and the parameter count of each version. The parameterised suite runs once per drum
 * against a fresh unpack, checking counts, CRLF text, conversions between every pair of versions,
 * and the demo presets placed beside the tests. A final test unpacks a second time over edited
 * files.
 */
#include "PresetsTestSupport.h"
#include "jobs/PatchArchive.h"
#include "jobs/PatchLibrary.h"
#include "jobs/PresetFile.h"
#include "resources/BinaryResources.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using ::testing::UnorderedElementsAreArray;

namespace
{
// `defaults` is the number of named defaults in the model's DefaultValues.txt.
struct DrumTable
{
    std::string model;
    size_t defaults;
    std::map<int, size_t> versions; // version -> parameter count
};

void PrintTo (const DrumTable& t, std::ostream* os) { *os << t.model; }

// A function-local static, so `::testing::ValuesIn` and every test read the same vector.
const std::vector<DrumTable>& storedTable()
{
    static const std::vector<DrumTable> table {
        { "clap", 50, { { 4, 41 }, { 5, 44 }, { 6, 48 }, { 7, 50 } } },
        { "hihat", 57, { { 3, 49 }, { 4, 50 }, { 5, 45 }, { 6, 49 }, { 7, 54 }, { 8, 56 } } },
        { "kick", 66, { { 1, 32 }, { 2, 57 }, { 3, 64 }, { 4, 66 } } },
        { "snare", 59, { { 1, 45 }, { 2, 59 } } },
    };
    return table;
}

// The `TempHome` argument is unused, but requiring it ties each call to a live temporary home.
juce::File dataFolderIn (const vesktest::TempHome&)
{
    // HOME points at the temporary folder, and JUCE's Linux data folder follows it.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Vesk").getChildFile ("Data");
}

class StoredPatchDefinitions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The data folder must lie inside the temporary home and its parent must not exist yet, so
        // the unpack starts from nothing and stays inside the test's own folder.
        ASSERT_TRUE (data.getFullPathName().startsWith (home.getFolder().getFullPathName()));
        ASSERT_FALSE (data.getParentDirectory().exists());

        // Unpacking must create the whole tree, including the missing parent folders.
        const auto result = vesk::PatchArchive::unpackTo (data);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    // Members are built in declaration order: `home` comes first so HOME already points at the
    // temporary folder when `data` is computed, and `library` is then built from that path.
    vesktest::TempHome home;
    const juce::File data = dataFolderIn (home);
    vesk::PatchLibrary library { data.getFullPathName().toStdString() };
};

TEST_F (StoredPatchDefinitions, ArchiveHoldsFoldersAheadOfTheirFiles)
{
    int size = 0;
    const auto* bytes = vesk::BinaryData::getNamedResource ("PatchDefinitions.zip", size);
    ASSERT_NE (bytes, nullptr);

    // The `true` makes the zip own and delete the stream; the stream reads the resource's bytes in
    // place.
    juce::ZipFile zip (new juce::MemoryInputStream (bytes, static_cast<size_t> (size), false), true);
    EXPECT_EQ (zip.getNumEntries(), 58);

    std::set<juce::String> seenFolders;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        EXPECT_FALSE (name.containsChar ('\\')) << name;

        // Entries ending in '/' are folder entries. Each file inside a subfolder must come after
        // its folder's entry; for example, "kick/1/ParamNames.txt" needs "kick/1/" seen earlier.
        if (name.endsWithChar ('/'))
        {
            seenFolders.insert (name);
        }
        else if (name.containsChar ('/'))
        {
            // The prefix keeps its trailing slash, so it takes the same form as a folder entry.
            EXPECT_EQ (seenFolders.count (name.upToLastOccurrenceOf ("/", true, false)), 1u) << name;
        }
    }

    EXPECT_EQ (seenFolders.size(), 20u);
}

TEST_F (StoredPatchDefinitions, UnpackedTreeHasTheTablesFolders)
{
    std::vector<juce::String> drums;

    for (const auto& child : data.findChildFiles (juce::File::findDirectories, false, "*"))
        drums.push_back (child.getFileName());

    EXPECT_THAT (drums, UnorderedElementsAreArray ({ "clap", "hihat", "kick", "snare" }));
    EXPECT_TRUE (data.getChildFile ("readme.md").existsAsFile());

    // Each drum needs its defaults file and one numbered folder per version in the table, each
    // holding both files, with no extra version folders.
    for (const auto& drum : storedTable())
    {
        SCOPED_TRACE (drum.model);
        const auto folder = data.getChildFile (juce::String (drum.model));
        EXPECT_TRUE (folder.getChildFile ("DefaultValues.txt").existsAsFile());

        std::vector<juce::String> versions, expected;

        for (const auto& child : folder.findChildFiles (juce::File::findDirectories, false, "*"))
            versions.push_back (child.getFileName());

        for (const auto& v : drum.versions)
        {
            expected.push_back (juce::String (v.first));
            EXPECT_TRUE (folder.getChildFile (juce::String (v.first)).getChildFile ("ParamNames.txt").existsAsFile());
            EXPECT_TRUE (folder.getChildFile (juce::String (v.first)).getChildFile ("DefaultParams.h").existsAsFile());
        }

        EXPECT_THAT (versions, UnorderedElementsAreArray (expected));
    }
}

class StoredDrum : public StoredPatchDefinitions, public ::testing::WithParamInterface<DrumTable>
{
};

// The map holds one entry per version plus entry 0, which holds the defaults.
TEST_P (StoredDrum, EveryVersionNamesOnlyDefaultedParamsInTheTablesCounts)
{
    const auto& drum = GetParam();
    library.loadDefinitions (drum.model);
    const auto& map = library.getDefinitions().at (drum.model);

    ASSERT_EQ (map.size(), drum.versions.size() + 1);
    EXPECT_EQ (map.at (0).params.size(), drum.defaults);
    // Equal counts in the list and the name lookup mean no default name appears twice.
    EXPECT_EQ (map.at (0).byName.size(), drum.defaults) << "each default once";

    std::set<std::string> used;

    for (const auto& [version, count] : drum.versions)
    {
        SCOPED_TRACE (version);
        ASSERT_EQ (map.count (version), 1u);
        const auto& definition = map.at (version);

        // A name without a default would cut the list short, so the full count
        // also proves that every name has its default.
        EXPECT_EQ (definition.params.size(), count);
        // The name lookup keeps only the first param of a name, so a smaller size would reveal a
        // duplicate name in this version.
        EXPECT_EQ (definition.byName.size(), count) << "no name twice";

        for (const auto& p : definition.params)
            used.insert (p.name);
    }

    // Together with every name having a default, this shows that the defaults and the union of all
    // version names are the same set.
    EXPECT_EQ (used.size(), drum.defaults) << "every default belongs to some version";
}

TEST_P (StoredDrum, TextFilesUseCrLfAndOnlySnareDefaultsHoldNumParams)
{
    const auto& drum = GetParam();
    const auto folder = data.getChildFile (juce::String (drum.model));

    // Searches recursively, so every text file in the defaults and in all version folders is
    // checked.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.txt"))
    {
        SCOPED_TRACE (file.getFullPathName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());

        ASSERT_FALSE (text.empty());
        EXPECT_EQ (text.back(), '\n');

        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\n')
            {
                // Every line feed must be preceded by a carriage return.
                ASSERT_TRUE (i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
            }
        }
    }

    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("DefaultValues.txt").loadFileAsString());
    // Among the defaults files, only snare's has a NUM_PARAMS line.
    const auto numParamsLines = std::count_if (lines.begin(), lines.end(), [] (const auto& l)
                                               { return l.trim() == "NUM_PARAMS"; });
    EXPECT_EQ (numParamsLines, drum.model == "snare" ? 1 : 0);

    for (const auto& v : drum.versions)
    {
        lines.clear();
        lines.addLines (folder.getChildFile (juce::String (v.first)).getChildFile ("ParamNames.txt").loadFileAsString());
        lines.removeEmptyStrings();
        // `indexOf` finds the first NUM_PARAMS, so equality with the last index means it appears
        // exactly once, on the last non-empty line.
        EXPECT_EQ (lines.indexOf ("NUM_PARAMS"), lines.size() - 1) << v.first;
    }
}

TEST_P (StoredDrum, EveryVersionConvertsToEveryOtherByName)
{
    const auto& drum = GetParam();

    for (const auto& [fromVersion, fromCount] : drum.versions)
    {
        // Fields in order: values, version, model.
        vesk::PresetFile preset { {}, fromVersion, drum.model };

        // Each value is 1000 plus its index, so a converted value shows where it came from; 1003
        // came from index 3.
        for (size_t i = 0; i < fromCount; ++i)
            preset.values.push_back (1000.0f + static_cast<float> (i));

        library.loadDefinitions (drum.model);
        const auto& map = library.getDefinitions().at (drum.model);

        for (const auto& [toVersion, toCount] : drum.versions)
        {
            SCOPED_TRACE (std::to_string (fromVersion) + " to " + std::to_string (toVersion));
            const auto converted = library.convertPreset (preset, toVersion);
            ASSERT_EQ (converted.values.size(), toCount);
            EXPECT_EQ (converted.version, toVersion);

            for (const auto& p : map.at (toVersion).params)
            {
                const auto source = map.at (fromVersion).byName.find (p.name);
                // A name present in the source version must carry its marked value; any other name
                // must take its value from the defaults in entry 0.
                const auto expected = source != map.at (fromVersion).byName.end()
                                          ? 1000.0f + static_cast<float> (source->second.index)
                                          : map.at (0).getDefaultValue (p.name);
                EXPECT_FLOAT_EQ (converted.values[static_cast<size_t> (p.index)], expected) << p.name;
            }
        }
    }
}

TEST_P (StoredDrum, DemoPresetsHoldThreeOfTheNewestFormatAndOneOlderThatConverts)
{
    // The build writes them beside the tests: <build>/demo-presets.
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory().getChildFile ("demo-presets");
    const auto& drum = GetParam();
    // `versions` is a `std::map`, so `rbegin` gives the highest version and `begin` the lowest.
    const auto newest = drum.versions.rbegin()->first;
    const auto oldest = drum.versions.begin()->first;

    library.loadDefinitions (drum.model);
    const auto& map = library.getDefinitions().at (drum.model);
    std::map<int, int> filesPerVersion;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String (drum.model) + "-*.vsk"))
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        // Every demo preset must name this model, use a version from the table, and hold as many
        // values as that version has params.
        const auto preset = vesk::readPresetFile (file.getFullPathName().toStdString());
        EXPECT_EQ (preset.model, drum.model);
        ASSERT_EQ (drum.versions.count (preset.version), 1u);
        EXPECT_EQ (preset.values.size(), drum.versions.at (preset.version));
        ++filesPerVersion[preset.version];

        // Each demo preset must convert to every version with that version's count of values.
        for (const auto& [version, count] : drum.versions)
            EXPECT_EQ (library.convertPreset (preset, version).values.size(), count) << "to " << version;

        // Made from the stored defaults: the plain one holds them unchanged.
        if (file.getFileName().contains ("default") || preset.version == oldest)
        {
            // Such presets must hold the stored default of every param of their version.
            for (const auto& p : map.at (preset.version).params)
                EXPECT_FLOAT_EQ (preset.values[static_cast<size_t> (p.index)], p.value) << p.name;
        }
    }

    // Exactly one preset of the oldest version and three of the newest, and none of any other
    // version.
    EXPECT_EQ (filesPerVersion, (std::map<int, int> { { oldest, 1 }, { newest, 3 } })) << folder.getFullPathName();
}

// Names each instantiation after its drum model.
std::string drumName (const ::testing::TestParamInfo<DrumTable>& param) { return param.param.model; }

INSTANTIATE_TEST_SUITE_P (Drums, StoredDrum, ::testing::ValuesIn (storedTable()), drumName);

TEST_F (StoredPatchDefinitions, KickVersion1ConvertsTo66ValuesOfVersion4)
{
    vesk::PresetFile preset { {}, 1, "kick" };

    // Values 0.01 to 0.32 are all distinct, so every carried value can be traced to its source
    // slot.
    for (int i = 0; i < 32; ++i)
        preset.values.push_back (static_cast<float> (i + 1) / 100.0f);

    const auto converted = library.convertPreset (preset, 4);
    const auto& map = library.getDefinitions().at ("kick");
    const auto& v1 = map.at (1);
    const auto& v4 = map.at (4);

    // The result has version 4's full length, not version 1's 32 values.
    ASSERT_EQ (converted.values.size(), 66u);
    EXPECT_EQ (converted.model, "kick");

    int carried = 0;

    for (const auto& p : v4.params)
    {
        const auto old = v1.byName.find (p.name);

        if (old != v1.byName.end())
        {
            ++carried;
            EXPECT_FLOAT_EQ (converted.values[(size_t) p.index], preset.values[(size_t) old->second.index]) << p.name;
        }
        else
        {
            EXPECT_FLOAT_EQ (converted.values[(size_t) p.index], map.at (0).getDefaultValue (p.name)) << p.name;
        }
    }

    // All 32 names of version 1 are found in version 4, so every old value is carried over.
    EXPECT_EQ (carried, 32) << "version 4 keeps every name of version 1";

    // The stored layout moves names, so values really change places.
    EXPECT_NE (v1.byName.at ("Pan").index, v4.byName.at ("Pan").index);
    // Pan's value moves to Pan's new slot instead of staying at its old index.
    EXPECT_FLOAT_EQ (converted.values[(size_t) v4.byName.at ("Pan").index], preset.values[(size_t) v1.byName.at ("Pan").index]);
}

TEST_F (StoredPatchDefinitions, UnpackingAgainRestoresEditedFilesAndKeepsOthers)
{
    const auto defaults = data.getChildFile ("kick/DefaultValues.txt");
    const auto names = data.getChildFile ("hihat/8/ParamNames.txt");
    juce::MemoryBlock original;
    ASSERT_TRUE (defaults.loadFileAsData (original));
    // The file is deleted below, so only its size is kept for comparison.
    const auto originalNames = names.getSize();

    // One stored file is edited, one is deleted, and two files the archive does not contain are
    // added.
    presetstest::writeFile (defaults, "Level = 0.1\r\n");
    ASSERT_TRUE (names.deleteFile());
    presetstest::writeFile (data.getChildFile ("mine.txt"), "my notes");
    presetstest::writeFile (data.getChildFile ("kick/extra.txt"), "kept");

    const auto result = vesk::PatchArchive::unpackTo (data);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    juce::MemoryBlock restored;
    ASSERT_TRUE (defaults.loadFileAsData (restored));
    // A second unpack overwrites the edited file with the archive's bytes and restores the deleted
    // one, while the added files stay as they were.
    EXPECT_EQ (restored, original);
    EXPECT_EQ (names.getSize(), originalNames);
    EXPECT_EQ (data.getChildFile ("mine.txt").loadFileAsString(), "my notes");
    EXPECT_EQ (data.getChildFile ("kick/extra.txt").loadFileAsString(), "kept");
}
} // namespace
