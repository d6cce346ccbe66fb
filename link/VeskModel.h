#pragma once

#include "link/SharedLogger.h"

#include <juce_core/juce_core.h>

#include <map>

namespace vesk
{
/** What a module reported about itself in its last completed handshake. */
class VeskModel
{
public:
    VeskModel() = default;

    /** Fills every field from the handshake values, each under its exact key. */
    void setHandshakeInfo (std::map<juce::String, juce::String> values);

    /** The integer at the start of the text, as atoi reads it (0 without digits). */
    static int toInt (const juce::String& text);

    int firmware = 0;
    int version = 0;
    juce::String type;
    bool sd = false;
    int size = 0;
    int quadState = 0;
    int quad = 0;
    juce::SharedResourcePointer<SharedLogger> logger;

private:
    JUCE_DECLARE_NON_COPYABLE (VeskModel)
};
} // namespace vesk
