/*
 * Checks `vesk::clipForLog` against a table of cases. Each case gives a text and the number of
 * UTF-8 bytes expected to survive, or -1 when the text must come back unchanged. For a clipped
 * text, the test removes the trailing note, checks that the note counts exactly the bytes left
 * out, and checks that what remains is a prefix of the input of the expected size.
 */
#include "link/LogClip.h"

#include <gtest/gtest.h>

namespace
{
struct ClipCase
{
    const char* name;
    juce::String text;
    int keptBytes; // -1: kept whole
};

// Lets gtest print a failing case by its name instead of dumping texts that can run to megabytes.
void PrintTo (const ClipCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogClip : public ::testing::TestWithParam<ClipCase>
{
};

// Used to place a multi-byte character so that it straddles `vesk::maxLoggedTextBytes` or ends
// exactly on it.
const juce::String check (juce::CharPointer_UTF8 ("\xe2\x9c\x93")); // three bytes

TEST_P (LogClip, KeepsTheStartAndSaysHowMuchWasLeftOut)
{
    const auto& c = GetParam();
    const auto clipped = vesk::clipForLog (c.text);
    // Counted in UTF-8 bytes, the same unit as `keptBytes` and the note, not in characters.
    const auto total = (int) c.text.getNumBytesAsUTF8();

    if (c.keptBytes < 0)
    {
        EXPECT_EQ (clipped, c.text);
        return;
    }

    // For OneByteOver, total is the limit plus one and the kept bytes equal the limit, so the note
    // must read "... (1 bytes left out)".
    const auto note = "... (" + juce::String (total - c.keptBytes) + " bytes left out)";
    EXPECT_TRUE (clipped.endsWith (note)) << clipped.getLastCharacters (60);

    // The note is plain ASCII, so its length in characters equals the number of characters to
    // strip from the end.
    const auto kept = clipped.dropLastCharacters (note.length());
    EXPECT_EQ ((int) kept.getNumBytesAsUTF8(), c.keptBytes);
    // Besides the byte count, the kept part must be the real start of the input and not some other
    // text of the same size.
    EXPECT_TRUE (c.text.startsWith (kept));
}

// In CharacterAcrossTheLimit, the three-byte character starts at byte limit-1 and would need bytes
// up to limit+1, so it is dropped whole and limit-1 bytes remain. In CharacterEndingAtTheLimit,
// limit-3 x's plus three bytes fill the limit exactly. Megabytes is 3,000,000 bytes of "ab".
INSTANTIATE_TEST_SUITE_P (
    Log,
    LogClip,
    ::testing::Values (
        ClipCase { "Empty", {}, -1 },
        ClipCase { "Short", "TyCmd: no luck today\n", -1 },
        ClipCase { "ExactlyTheLimit", juce::String::repeatedString ("x", vesk::maxLoggedTextBytes), -1 },
        ClipCase { "OneByteOver", juce::String::repeatedString ("x", vesk::maxLoggedTextBytes + 1), vesk::maxLoggedTextBytes },
        ClipCase { "Megabytes", juce::String::repeatedString ("ab", 1500000), vesk::maxLoggedTextBytes },
        // A character across the limit is left out whole rather than split.
        ClipCase { "CharacterAcrossTheLimit", juce::String::repeatedString ("x", vesk::maxLoggedTextBytes - 1) + check + "tail", vesk::maxLoggedTextBytes - 1 },
        ClipCase { "CharacterEndingAtTheLimit", juce::String::repeatedString ("x", vesk::maxLoggedTextBytes - 3) + check + "tail", vesk::maxLoggedTextBytes }),
    [] (const ::testing::TestParamInfo<ClipCase>& p)
    { return std::string (p.param.name); });
} // namespace
