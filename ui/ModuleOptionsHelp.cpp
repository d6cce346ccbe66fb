/*
 * Fills the options help page with two notes, each a text, a float box and a point. One sits on
 * the left for the SD-card toggle, and one on the right for the button-trigger toggle.
 */
#include "ui/ModuleOptionsHelp.h"

namespace vesk
{
ModuleOptionsHelp::ModuleOptionsHelp()
    : HelpPage ({
        { "Controls the boot time check for the SD card.\n\nIf the box is checked, the module will always load from the SD card during boot.\n\nIf the box is empty then the SD card will only be used if the button is held during boot.",
          { 10.0f, 110.0f, 320.0f, 150.0f },
          juce::Point<int> { 327, 146 } },
        { "Controls the sound trigger behaviour of the front panel button.\n\nYou can turn the trigger off so the button is only for bank switching.",
          { 580.0f, 125.0f, 320.0f, 50.0f },
          juce::Point<int> { 550, 173 } },
    })
{
}

ModuleOptionsHelp::~ModuleOptionsHelp() = default;
} // namespace vesk
