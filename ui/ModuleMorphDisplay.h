#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** A fixed picture of the module's 2 x 2 morph squares; it shows no state and
    ignores the mouse. */
class ModuleMorphDisplay : public juce::Component
{
public:
    ModuleMorphDisplay();
    ~ModuleMorphDisplay() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleMorphDisplay)
};
} // namespace vesk
