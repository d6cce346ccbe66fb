#pragma once

#include "events/Events.h"
#include "link/OptionSetting.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** The card's options page: two toggles and, for newer firmware, two CV assignment
    boxes. Every change the user makes is published on optionSubject; the page
    itself never talks to a module. */
class ModuleOptionsPanel : public juce::Component
{
public:
    ModuleOptionsPanel();
    ~ModuleOptionsPanel() override;

    void resized() override;

    events::subject<OptionSetting> optionSubject;

    juce::ToggleButton alwaysLoadFromSdToggle { "Always Load From SD" };
    juce::ToggleButton buttonTriggersSoundToggle { "Button Triggers Sound" };
    juce::Label xCvLabel;
    juce::Label yCvLabel;
    juce::ComboBox xCvCombo;
    juce::ComboBox yCvCombo;

private:
    void publish (int option, int value) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleOptionsPanel)
};
} // namespace vesk
