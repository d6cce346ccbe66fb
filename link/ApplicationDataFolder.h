#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** The program's own folder in the user's application-data folder: the board tool
    and the unpacked patch definitions live here. Created when it is missing. */
juce::File getApplicationDataFolder();
} // namespace vesk
