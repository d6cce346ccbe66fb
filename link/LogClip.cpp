#include "link/LogClip.h"

namespace vesk
{
juce::String clipForLog (const juce::String& text)
{
    const auto total = text.getNumBytesAsUTF8();

    if (total <= (size_t) maxLoggedTextBytes)
        return text;

    const auto* bytes = text.toRawUTF8();
    size_t kept = (size_t) maxLoggedTextBytes;

    // Back to the start of a character: UTF-8 continuation bytes are 10xxxxxx.
    while (kept > 0 && (static_cast<unsigned char> (bytes[kept]) & 0xc0) == 0x80)
        --kept;

    return juce::String::fromUTF8 (bytes, (int) kept) + "... (" + juce::String ((juce::int64) (total - kept)) + " bytes left out)";
}
} // namespace vesk
