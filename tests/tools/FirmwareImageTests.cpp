/*
 * Checks the firmware images bundled as binary resources against a table of drum code, type,
 * version and expected byte size. storedImage looks each row up by resource name; the first test
 * checks each text's size, line endings, end record and Intel HEX syntax, the second that no two
 * stored resources hold the same bytes, and the third the identity a placeholder image carries.
 * The klonk version 3 row shares the klonk 5 image, so the 20 rows map to 19 resources.
 */
#include "resources/BinaryResources.h"
#include "sim/IntelHex.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
struct Image
{
    const char* code;
    const char* drumType;
    int version;
    size_t size;
};

// Sizes are of the hex text as stored, which has LF line endings only.
const Image images[] = {
    { "BD", "kick", 3, 207196 },
    { "BD", "kick", 5, 227040 },
    { "BD", "kick", 6, 291604 },
    { "BD", "kick", 7, 293296 },
    { "SN", "snare", 3, 199232 },
    { "SN", "snare", 5, 244596 },
    { "SN", "snare", 6, 308544 },
    { "SN", "snare", 7, 310588 },
    { "HH", "hihat", 3, 209060 },
    { "HH", "hihat", 5, 252648 },
    { "HH", "hihat", 6, 253456 },
    { "HH", "hihat", 7, 319344 },
    { "CP", "clap", 3, 240080 },
    { "CP", "clap", 5, 261756 },
    { "CP", "clap", 6, 260452 },
    { "CP", "clap", 7, 260628 },
    { "KL", "klonk", 3, 237952 },
    { "KL", "klonk", 5, 237952 },
    { "KL", "klonk", 6, 236648 },
    { "KL", "klonk", 7, 237000 },
};

/** The image of the table's row, found as the firmware library finds it: klonk 3 is the klonk 5 image. */
std::string storedImage (const Image& image)
{
    // Klonk 3 has no resource of its own, so it is looked up as klonk 5: the KL 3 row becomes
    // "firmware-5-KL.hex".
    const auto version = std::string (image.code) == "KL" && image.version == 3 ? 5 : image.version;
    const auto name = "firmware-" + std::to_string (version) + "-" + image.code + ".hex";
    int size = 0;
    const char* data = vesk::BinaryData::getNamedResource (name.c_str(), size);
    // A missing resource gives an empty string, which then fails the size check.
    return data != nullptr ? std::string (data, static_cast<size_t> (size)) : std::string();
}
} // namespace

TEST (FirmwareImages, HaveTheSizesOfTheFirmwareTableAndAreValidIntelHex)
{
    std::set<std::string> distinct;
    size_t distinctBytes = 0;

    for (const auto& image : images)
    {
        SCOPED_TRACE (std::string (image.code) + " " + std::to_string (image.version));
        const auto text = storedImage (image);

        ASSERT_EQ (text.size(), image.size);
        EXPECT_EQ (text.find ('\r'), std::string::npos);
        // Twelve characters are exactly the Intel HEX end-of-file record plus its newline.
        EXPECT_EQ (text.substr (text.size() - 12), ":00000001FF\n");

        vesksim::IntelHex hex;
        EXPECT_TRUE (hex.parse (text)) << "line " << hex.getErrorLine();

        // Images are counted by content, so the shared klonk image adds its bytes once, giving 19
        // distinct images.
        if (distinct.insert (text).second)
            distinctBytes += text.size();
    }

    EXPECT_EQ (distinct.size(), 19u);
    EXPECT_EQ (distinctBytes, 4851120u);
}

TEST (FirmwareImages, EachDistinctImageIsStoredOnce)
{
    std::map<std::string, std::string> stored;
    size_t bytes = 0;

    for (int i = 0; i < vesk::BinaryData::getNumResources(); ++i)
    {
        const std::string name = vesk::BinaryData::getResourceName (i);

        if (name.rfind ("firmware-", 0) != 0)
            continue;

        int size = 0;
        const char* data = vesk::BinaryData::getNamedResource (name.c_str(), size);
        const std::string text (data, static_cast<size_t> (size));

        // Each resource is compared with every earlier one, and a duplicate is reported with both
        // names.
        for (const auto& [otherName, otherText] : stored)
            EXPECT_FALSE (text == otherText) << name << " repeats " << otherName;

        stored[name] = text;
        bytes += text.size();
    }

    EXPECT_EQ (stored.size(), 19u);
    EXPECT_EQ (bytes, 4851120u);
    // No resource exists for klonk 3, matching the mapping in storedImage.
    EXPECT_EQ (stored.count ("firmware-3-KL.hex"), 0u);
}

TEST (FirmwareImages, PlaceholdersTellWhichFirmwareTheyHold)
{
    for (const auto& image : images)
    {
        vesksim::IntelHex hex;
        ASSERT_TRUE (hex.parse (storedImage (image)));
        const auto identity = hex.identify();

        // Real images carry no identity, so the whole test is skipped at the first row rather than
        // failed.
        if (! identity)
            GTEST_SKIP() << "real firmware images are stored";

        EXPECT_EQ (identity->drumType, image.drumType);
        EXPECT_EQ (identity->firmware, image.code == std::string ("KL") && image.version == 3 ? 5 : image.version);
        EXPECT_GT (identity->presetVersion, 0);
    }
}
