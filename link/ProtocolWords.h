/*
 * Holds the command words sent to a module and the reply keys read back as shared juce::String
 * constants, each group also gathered into a fixed-size array. The array counts are written out by
 * hand, so a new word needs its constant, its place in the list and a larger count. Some words
 * appear in both groups, such as size and eeprom.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace vesk
{
/** The command words the application may send, each sent as "!" + word [+ " " + argument]. */
namespace commands
{
    // The module answers this word with the seven replies ModuleHandshake awaits, hello first.
    inline const juce::String zdravo { "zdravo" };
    inline const juce::String ping { "ping" };
    inline const juce::String clear { "clear" };
    inline const juce::String trigger { "trigger" };
    inline const juce::String X { "X" };
    inline const juce::String Y { "Y" };
    inline const juce::String sendParams { "sendParams" };
    inline const juce::String selectModel { "selectModel" };
    inline const juce::String clearQuad { "clearQuad" };
    inline const juce::String save { "save" };
    // The word sent is "save_all", with an underscore, though the constant is named saveAll.
    inline const juce::String saveAll { "save_all" };
    inline const juce::String size { "size" };
    inline const juce::String exclusive { "exclusive" };
    inline const juce::String param100 { "100" };
    inline const juce::String param200 { "200" };
    inline const juce::String openSD { "openSD" };
    inline const juce::String reboot { "reboot" };
    inline const juce::String eeprom { "eeprom" };
    inline const juce::String eepromW { "eepromW" };
    inline const juce::String alwaysSD { "alwaysSD" };
    inline const juce::String sendConfig { "sendConfig" };

    /** Every command word, in table order. */
    inline const std::array<juce::String, 21> all { zdravo, ping, clear, trigger, X, Y, sendParams, selectModel, clearQuad, save, saveAll, size, exclusive, param100, param200, openSD, reboot, eeprom, eepromW, alwaysSD, sendConfig };
} // namespace commands

/** The reply keys a module sends, each as "!" + key + (" " or ":") + value. */
namespace replies
{
    inline const juce::String hello { "hello" };
    inline const juce::String pong { "pong" };
    inline const juce::String firmware { "firmware" };
    // Only two letters: ModuleHandshake matches by prefix, ignoring case, so any key beginning
    // with "sd" counts as this reply.
    inline const juce::String sd { "sd" };
    inline const juce::String audiomem { "audiomem" };
    inline const juce::String cpu { "cpu" };
    inline const juce::String version { "version" };
    inline const juce::String blocks { "blocks" };
    inline const juce::String name { "name" };
    inline const juce::String size { "size" };
    inline const juce::String quadState { "quadState" };
    // Also a prefix of quadState, so a prefix test against quad alone cannot tell the two apart.
    inline const juce::String quad { "quad" };
    inline const juce::String eeprom { "eeprom" };

    /** Every reply key, in table order. */
    inline const std::array<juce::String, 13> all { hello, pong, firmware, sd, audiomem, cpu, version, blocks, name, size, quadState, quad, eeprom };
} // namespace replies
} // namespace vesk
