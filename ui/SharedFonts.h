#pragma once

#include <juce_graphics/juce_graphics.h>

/** The five faces of the stored font family, loaded once per run. Hold it through
    juce::SharedResourcePointer<SharedFonts>: the first holder loads the faces, the
    last one releases them. Each font has JUCE's default height; derive sized fonts
    with withPointHeight or withHeight. */
class SharedFonts
{
public:
    SharedFonts();

    juce::Font regular;
    juce::Font light;
    juce::Font semiBold;
    juce::Font bold;
    juce::Font ultraLight;

private:
    JUCE_DECLARE_NON_COPYABLE (SharedFonts)
};
