/*
 * Names the trees and properties of module state as juce::Identifier constants. Being inline, each
 * is one object shared by every file that includes it, so comparing against it is a cheap identity
 * test.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** Names of the trees and properties that hold module state. */
namespace ids
{
    // Identifiers are case-sensitive, so "VESK" and "MODULE_PROPERTIES" match only that exact
    // upper-case spelling.
    inline const juce::Identifier VESK { "VESK" };
    inline const juce::Identifier version { "version" };
    inline const juce::Identifier device { "device" };
    inline const juce::Identifier tag { "tag" };
    inline const juce::Identifier location { "location" };
    inline const juce::Identifier model { "model" };
    inline const juce::Identifier description { "description" };
    inline const juce::Identifier serial { "serial" };
    inline const juce::Identifier capabilities { "capabilities" };
    inline const juce::Identifier interfaces { "interfaces" };
    inline const juce::Identifier MODULE_PROPERTIES { "MODULE_PROPERTIES" };
    inline const juce::Identifier changingFirmware { "changingFirmware" };
    inline const juce::Identifier sendingBankPresets { "sendingBankPresets" };
    inline const juce::Identifier moduleConnected { "moduleConnected" };
    inline const juce::Identifier connectionState { "connectionState" };
} // namespace ids
} // namespace vesk
