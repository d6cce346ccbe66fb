#pragma once

#include "ui/SharedFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** The card's "Locate" button: the look-and-feel's button background with the
    locate icon at its left and the word "Locate" centred over the whole button. */
class LocateButton : public juce::Button
{
public:
    explicit LocateButton (const juce::String& buttonName = "Locate");
    ~LocateButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::SharedResourcePointer<SharedFonts> fonts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LocateButton)
};
} // namespace vesk
