/*
 * Fills the main-page help with three notes, each a text, a float box and a point. The locate and
 * upgrade notes sit on the left with points at x 327. The bank-upload note sits on the right with
 * its point at x 550.
 */
#include "ui/ModuleMainHelp.h"

namespace vesk
{
ModuleMainHelp::ModuleMainHelp()
    : HelpPage ({
        { "Send a trigger to the module so you can identify it in your rack (v5 and above)",
          { 10.0f, 128.0f, 300.0f, 50.0f },
          juce::Point<int> { 327, 146 } },
        { "Upgrade your module to the latest firmware version\nDO NOT disconnect or power down the module during upgrade",
          { 10.0f, 188.0f, 300.0f, 100.0f },
          juce::Point<int> { 327, 223 } },
        { "Choose a folder on your computer that contains patches for this module and upload them\nIf the SD card is present they will be saved onto the SD card\nIf there is no SD card the sounds will reset after a reboot",
          { 584.0f, 117.0f, 300.0f, 150.0f },
          juce::Point<int> { 550, 183 } },
    })
{
}

ModuleMainHelp::~ModuleMainHelp() = default;
} // namespace vesk
