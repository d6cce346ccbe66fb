#pragma once

#include "link/SharedLogger.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <map>

namespace vesk
{
/** Matches a module's first replies against the seven keys it sends after
    "zdravo", in order. */
class ModuleHandshake
{
public:
    ModuleHandshake();

    /** Awaits all seven keys again; earlier values in received stay. */
    void reset();

    /** Offers one reply: it matches when its key starts with the awaited key,
        ignoring case, and is otherwise dropped. Returns whether it matched. */
    bool match (const juce::String& key, const juce::String& value);

    /** The values matched since the last reset, under the awaited key each one
        matched (so "SD" or "sdcard" is found under "sd"). */
    const std::map<juce::String, juce::String>& getMatchedValues() const noexcept { return matched; }

    std::map<juce::String, juce::String> received;
    bool complete = false;
    std::deque<juce::String> expected;
    juce::SharedResourcePointer<SharedLogger> logger;

private:
    std::map<juce::String, juce::String> matched;

    JUCE_DECLARE_NON_COPYABLE (ModuleHandshake)
};
} // namespace vesk
