#pragma once

#include "ui/SharedFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** The application's look: LookAndFeel_V4's dark scheme with grey buttons, combo
    boxes, list boxes and menus, a slimmer combo box, and the stored fonts. Labels
    take their font from their component name. */
class VeskLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VeskLookAndFeel();
    ~VeskLookAndFeel() override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void drawComboBox (juce::Graphics& g,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox& box) override;

    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    juce::Font getLabelFont (juce::Label& label) override;

private:
    juce::SharedResourcePointer<SharedFonts> fonts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskLookAndFeel)
};
} // namespace vesk
