#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vesk
{
/** A drawable made from the stored image of that name (PNG or SVG), or null when
    the program holds no such image or it cannot be read. */
std::unique_ptr<juce::Drawable> createStoredDrawable (const char* resourceName);
} // namespace vesk
