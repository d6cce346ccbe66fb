/*
 * Exercises the firmware library in two modes. In stored mode each request writes an embedded
 * image to a new .hex file in the system temp directory, and the library deletes that file on
 * discard or when it is destroyed. In folder mode it returns the existing file at
 * folder/<version>/<code>.hex and never deletes it. The fixture offers versions 3, 5, 6 and 7 and
 * deletes every file that fetch returned. Tables pin the image size for each model name or code,
 * and the exact message for each refused request. temp.firmwareFiles() shows whether any image was
 * left behind.
 */
#include "PrivateTempFolder.h"
#include "jobs/FirmwareLibrary.h"
#include "link/HardwareModule.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace
{
// Returns the runtime_error's message, or "(nothing thrown)" so that a missing throw fails the
// equality check with a readable value; other exception types propagate and fail the test.
std::string thrownMessage (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }

    return "(nothing thrown)";
}

struct LibraryFixture : public ::testing::Test
{
    // Tests that need another set of offered versions overwrite this one before fetching.
    LibraryFixture() { library.versions = { 3, 5, 6, 7 }; }

    // Cleans up stored-mode images the test never discarded, so runs don't pile files into the
    // temp directory.
    ~LibraryFixture() override
    {
        for (auto& f : written)
            f.deleteFile();
    }

    // The file is recorded only after getFirmwareFile returns, so a request that throws adds
    // nothing to the cleanup list.
    juce::File fetch (const juce::String& model, int version)
    {
        auto file = library.getFirmwareFile ({ model, version });
        written.push_back (file);
        return file;
    }

    // Only model.type is set on the module; that is the field getLatestFirmwareFile reads to pick
    // the drum in the tests below.
    std::unique_ptr<vesk::HardwareModule> makeModule (const juce::String& type)
    {
        vesk::BoardDevice board;
        board.tag = "4490640-Teensy";
        board.location = "usb-1-2";
        board.interfaces.emplace_back ("Serial", "/dev/null");
        auto module = std::make_unique<vesk::HardwareModule> (juce::ValueTree ("usb-1-2"), nullptr, board);
        module->model.type = type;
        return module;
    }

    vesktest::TempHome home;
    vesktest::PrivateTempFolder temp { home.getFolder().getChildFile ("tmp") };
    vesk::FirmwareLibrary library;
    std::vector<juce::File> written;
};

//==============================================================================
struct StoredImage
{
    const char* model;
    int version;
    juce::int64 size;
};

void PrintTo (const StoredImage& c, std::ostream* os)
{
    *os << c.model << " v" << c.version;
}

class StoredImageSizes : public LibraryFixture, public ::testing::WithParamInterface<StoredImage>
{
};

TEST_P (StoredImageSizes, WritesTheWholeImageToATemporaryHexFile)
{
    const auto& c = GetParam();
    const auto file = fetch (c.model, c.version);

    EXPECT_TRUE (file.hasFileExtension (".hex"));
    EXPECT_EQ (file.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
    // Checks that the whole image was written: a file cut short would differ in size and in its
    // final end-of-file record.
    EXPECT_EQ (file.getSize(), c.size);
    EXPECT_TRUE (file.loadFileAsString().endsWith (":00000001FF\n"));
}

// Names in any case and two-letter codes in either case reach the same drum. For example, "BD",
// "kick", "Kick" and "bd" are all kick at versions 3, 5, 6 and 7. Klonk v3 and v5 share the size
// 237952, which the next test checks byte for byte.
INSTANTIATE_TEST_SUITE_P (Table,
                          StoredImageSizes,
                          ::testing::Values (StoredImage { "BD", 3, 207196 },
                                             StoredImage { "kick", 5, 227040 },
                                             StoredImage { "Kick", 6, 291604 },
                                             StoredImage { "bd", 7, 293296 },
                                             StoredImage { "SN", 3, 199232 },
                                             StoredImage { "snare", 5, 244596 },
                                             StoredImage { "Snare", 6, 308544 },
                                             StoredImage { "sn", 7, 310588 },
                                             StoredImage { "HH", 3, 209060 },
                                             StoredImage { "hihat", 5, 252648 },
                                             StoredImage { "HiHat", 6, 253456 },
                                             StoredImage { "hh", 7, 319344 },
                                             StoredImage { "CP", 3, 240080 },
                                             StoredImage { "clap", 5, 261756 },
                                             StoredImage { "Clap", 6, 260452 },
                                             StoredImage { "cp", 7, 260628 },
                                             StoredImage { "KL", 3, 237952 },
                                             StoredImage { "klonk", 5, 237952 },
                                             StoredImage { "Klonk", 6, 236648 },
                                             StoredImage { "kl", 7, 237000 }));

TEST_F (LibraryFixture, KlonkThreeAndFiveAreOneImage)
{
    juce::MemoryBlock three, five;
    ASSERT_TRUE (fetch ("klonk", 3).loadFileAsData (three));
    ASSERT_TRUE (fetch ("KL", 5).loadFileAsData (five));
    // Different versions may store one identical image; equal bytes show the lookup did not fail
    // over to another drum.
    EXPECT_EQ (three, five);
}

TEST_F (LibraryFixture, NameAndCodeGiveTheSameImage)
{
    juce::MemoryBlock byCode, byName;
    ASSERT_TRUE (fetch ("BD", 7).loadFileAsData (byCode));
    ASSERT_TRUE (fetch ("Kick", 7).loadFileAsData (byName));
    EXPECT_EQ (byCode.getSize(), 293296u);
    EXPECT_EQ (byCode, byName);

    juce::MemoryBlock snare;
    ASSERT_TRUE (fetch ("snare", 7).loadFileAsData (snare));
    // Guards against every name resolving to a single image: a different drum at the same version
    // must differ.
    EXPECT_NE (byCode, snare);
}

TEST_F (LibraryFixture, EveryRequestGetsItsOwnFile)
{
    // Two requests for kick v7 must not share a path, so discarding one cannot delete a file
    // another caller still uses.
    EXPECT_NE (fetch ("kick", 7), fetch ("kick", 7));
}

TEST_F (LibraryFixture, DiscardDeletesOnlyTheLibrarysOwnImages)
{
    const auto image = fetch ("kick", 7);
    const auto other = temp.getFolder().getChildFile ("temp_12345678.hex");
    ASSERT_TRUE (other.replaceWithText (":00000001FF\n"));

    // The file is named like a library image and lies in the test's temp folder, yet the library
    // never handed it out, so it must survive.
    library.discardImage (other);
    EXPECT_TRUE (other.existsAsFile());

    library.discardImage (image);
    EXPECT_FALSE (image.existsAsFile());

    // Once discarded, a new file of the same name is not the library's.
    ASSERT_TRUE (image.replaceWithText (":00000001FF\n"));
    library.discardImage (image);
    EXPECT_TRUE (image.existsAsFile());
}

// Images never passed to discardImage are deleted when their library is destroyed; the empty
// listing confirms nothing stays behind.
TEST_F (LibraryFixture, ImagesNotDiscardedGoWithTheLibrary)
{
    juce::File image;

    {
        vesk::FirmwareLibrary other;
        other.versions = { 7 };
        image = other.getFirmwareFile ({ "snare", 7 });
        EXPECT_TRUE (image.existsAsFile());
    }

    EXPECT_FALSE (image.existsAsFile());
    EXPECT_THAT (temp.firmwareFiles(), ::testing::IsEmpty());
}

//==============================================================================
struct Refusal
{
    std::set<int> versions;
    const char* model;
    int version;
    const char* message;
};

void PrintTo (const Refusal& c, std::ostream* os)
{
    *os << "'" << c.model << "' v" << c.version << " of " << c.versions.size() << " versions";
}

class StoredRefusals : public LibraryFixture, public ::testing::WithParamInterface<Refusal>
{
};

// The table shows the order of checks. An empty version set gives "No firmwares available" even
// for an unknown model. A version that is not offered gives "Version not found" before the model
// is looked at. A valid model at an offered version with no stored image names the model as it was
// given, e.g. {3,4,5,6,7} with kick 4.
TEST_P (StoredRefusals, ThrowTheirMessage)
{
    const auto& c = GetParam();
    library.versions = c.versions;
    EXPECT_EQ (thrownMessage ([&]
                              { fetch (c.model, c.version); }),
               c.message);
    // A refused request must not leave a partial image in the temp folder.
    EXPECT_THAT (temp.firmwareFiles(), ::testing::IsEmpty()); // nothing left behind
}

INSTANTIATE_TEST_SUITE_P (Table,
                          StoredRefusals,
                          ::testing::Values (Refusal { { 3, 5, 6, 7 }, "kick", 4, "Version not found. 4" },
                                             Refusal { { 3, 5, 6, 7 }, "kick", 8, "Version not found. 8" },
                                             Refusal { {}, "kick", 7, "No firmwares available" },
                                             Refusal { {}, "nothing", 4, "No firmwares available" },
                                             Refusal { { 3, 4, 5, 6, 7 }, "kick", 4, "Binary Data firmware not found kick" },
                                             Refusal { { 2, 3 }, "BD", 2, "Binary Data firmware not found BD" },
                                             Refusal { { 3, 5, 6, 7, 8 }, "Snare", 8, "Binary Data firmware not found Snare" },
                                             Refusal { { 3, 5, 6, 7 }, "cowbell", 7, "Unknown model type. cowbell" },
                                             Refusal { { 3, 5, 6, 7 }, "", 7, "Unknown model type. " },
                                             Refusal { { 3, 5, 6, 7 }, "kickdrum", 7, "Unknown model type. kickdrum" }));

TEST_F (LibraryFixture, LatestImageFollowsTheModulesDrumType)
{
    auto module = makeModule ("Snare");
    const auto file = library.getLatestFirmwareFile (*module);
    written.push_back (file);
    // With versions 3, 5, 6 and 7 the latest is 7, and 310588 is the size of sn v7 in the table.
    EXPECT_EQ (file.getSize(), 310588);
}

TEST_F (LibraryFixture, LatestImageNeedsTypeAndVersions)
{
    // An empty type is reported while versions are still offered; the second check then isolates
    // the empty version set.
    auto module = makeModule ({});
    EXPECT_EQ (thrownMessage ([&]
                              { library.getLatestFirmwareFile (*module); }),
               "Model Type is not yet set");

    library.versions.clear();
    module->model.type = "kick";
    EXPECT_EQ (thrownMessage ([&]
                              { library.getLatestFirmwareFile (*module); }),
               "No firmwares available");
}

TEST_F (LibraryFixture, LatestIsTheLargestVersionOffered)
{
    library.versions = { 3, 5 };
    auto module = makeModule ("kick");
    const auto file = library.getLatestFirmwareFile (*module);
    written.push_back (file);
    // With versions {3, 5} the latest is 5, so the size is kick v5's 227040 and not v7's.
    EXPECT_EQ (file.getSize(), 227040);
}

TEST (FirmwareLibrary, StartsEmptyInStoredModeBesideTheExecutable)
{
    vesktest::TempHome home;
    vesk::FirmwareLibrary library;
    EXPECT_TRUE (library.versions.empty());
    EXPECT_TRUE (library.useBinaryData);
    EXPECT_EQ (library.folder, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("Firmwares"));
}

//==============================================================================
struct FolderMode : public LibraryFixture
{
    // Only Firmwares/5/BD.hex exists; create() also makes its parent folders before the text is
    // written.
    FolderMode()
    {
        library.useBinaryData = false;
        library.folder = home.getFolder().getChildFile ("Firmwares");
        imageFile = library.folder.getChildFile ("5").getChildFile ("BD.hex");
        imageFile.create();
        imageFile.replaceWithText (":00000001FF\n");
    }

    juce::File imageFile;
};

TEST_F (FolderMode, NamesAndCodesFindTheCodeFile)
{
    // Folder mode maps names to the drum's code, so all three resolve to the one BD.hex file.
    for (auto* model : { "kick", "Kick", "BD" })
        EXPECT_EQ (library.getFirmwareFile ({ model, 5 }), imageFile) << model;
}

// Kick 6 is offered but has no folder, and snare 5 has no SN.hex: both give "Firmware not found".
// Kick 4 is not offered, so the version check still fires first.
TEST_F (FolderMode, MissingFolderOrFileIsNotFound)
{
    EXPECT_EQ (thrownMessage ([&]
                              { library.getFirmwareFile ({ "kick", 6 }); }),
               "Firmware not found");
    EXPECT_EQ (thrownMessage ([&]
                              { library.getFirmwareFile ({ "snare", 5 }); }),
               "Firmware not found");
    EXPECT_EQ (thrownMessage ([&]
                              { library.getFirmwareFile ({ "kick", 4 }); }),
               "Version not found. 4");
    EXPECT_EQ (thrownMessage ([&]
                              { library.getFirmwareFile ({ "cowbell", 5 }); }),
               "Unknown model type. cowbell");
}

TEST_F (FolderMode, ImagesOfTheFolderAreNeverDiscarded)
{
    // discardImage leaves folder-mode images alone, so a caller may discard every file it gets
    // without telling the two modes apart.
    library.discardImage (library.getFirmwareFile ({ "kick", 5 }));
    EXPECT_TRUE (imageFile.existsAsFile());
}

TEST_F (FolderMode, LatestFileIsNamedWhetherOrNotItExists)
{
    auto module = makeModule ("kick");
    // The path for v7 is returned even though only version 5 exists on disk; the caller finds out
    // whether it is there.
    EXPECT_EQ (library.getLatestFirmwareFile (*module), library.folder.getChildFile ("7").getChildFile ("BD.hex"));
}
} // namespace

//==============================================================================
TEST_F (LibraryFixture, PlaceholderImagesAreRecognisedByTheirMarker)
{
    // This build stores placeholders: every stored image is one.
    for (const auto* model : { "BD", "SN", "HH", "CP", "KL" })
        for (const auto version : { 3, 5, 6, 7 })
            EXPECT_TRUE (vesk::FirmwareLibrary::isPlaceholderImage (fetch (model, version))) << model << " " << version;

    // A real stored image is the base for the CR LF case, so only the line ends differ from a
    // known placeholder.
    const auto placeholder = fetch ("BD", 7).loadFileAsString();
    const auto file = home.getFolder().getChildFile ("image.hex");

    struct Case
    {
        const char* name;
        juce::String text;
        bool placeholder;
    };

    // The cut-short marker and the marker text without Intel HEX records must both be refused, so
    // recognition needs the full marker inside valid records.
    const Case cases[] = {
        { "with CR LF line ends", placeholder.replace ("\n", "\r\n"), true },
        { "other data", ":0400000001020304F2\n:00000001FF\n", false },
        { "the marker's text cut short", ":0A0000005645534B2D4452554D2D2B\n:00000001FF\n", false },
        { "empty", "", false },
        { "no Intel HEX", "VESK-DRUM-FIRMWARE type=kick\n", false },
    };

    for (const auto& c : cases)
    {
        // No Unicode flag, no header bytes and a null line-ending argument make the file hold each
        // case's text exactly, so the CR LF case is not converted back.
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr)) << c.name;
        EXPECT_EQ (vesk::FirmwareLibrary::isPlaceholderImage (file), c.placeholder) << c.name;
    }

    // A missing file reports false rather than throwing.
    EXPECT_FALSE (vesk::FirmwareLibrary::isPlaceholderImage (home.getFolder().getChildFile ("missing.hex")));
}
