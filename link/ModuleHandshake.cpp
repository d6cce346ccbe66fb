/*
 * Steps through the awaited reply keys one at a time. Each offered reply either takes the front
 * key or is logged and dropped, and complete turns true once no key remains.
 */
#include "link/ModuleHandshake.h"

#include "link/ProtocolWords.h"

namespace vesk
{
ModuleHandshake::ModuleHandshake()
{
    reset();
}

void ModuleHandshake::reset()
{
    complete = false;
    // Order matters: a reply keyed "quadState" also starts with "quad", so awaiting quad first
    // would let it take quad's place.
    expected = { replies::hello, replies::firmware, replies::version, replies::sd, replies::size, replies::quadState, replies::quad };
    matched.clear();
}

bool ModuleHandshake::match (const juce::String& key, const juce::String& value)
{
    const auto isMatch = ! expected.empty() && key.startsWithIgnoreCase (expected.front());

    if (isMatch)
    {
        logger->logMessage ("ModuleHandshake:: message matched : " + key);
        received[key] = value;
        matched[expected.front()] = value;
        expected.pop_front();
    }
    else
    {
        logger->logMessage ("ModuleHandshake:: message not matched : " + key);
    }

    complete = expected.empty();
    return isMatch;
}
} // namespace vesk
