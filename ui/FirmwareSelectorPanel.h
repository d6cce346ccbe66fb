#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vesk
{
/** The card's firmware page: a drum type and a firmware version to upload. The
    choice is read when the upload starts; the page reacts to nothing itself.
    An item's id is its index in drumNames or firmwareVersions plus 1. */
class FirmwareSelectorPanel : public juce::Component
{
public:
    FirmwareSelectorPanel();
    ~FirmwareSelectorPanel() override;

    void resized() override;

    /** Set once the card has selected its module's own drum type. */
    bool selectionInitialised = false;

    juce::Label drumLabel;
    juce::Label firmwareVersionLabel;
    juce::ComboBox drumCombo { "Model Select" };
    juce::ComboBox firmwareVersionCombo { "Version Select" };

    const std::vector<juce::String> drumNames { "Kick", "Snare", "HiHat", "Clap", "Klonk" };
    const std::vector<int> firmwareVersions { 3, 5, 6, 7 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareSelectorPanel)
};
} // namespace vesk
