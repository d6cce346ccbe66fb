#include "ui/ModuleOptionsPanel.h"

#include "link/ThreadChecks.h"

namespace vesk
{
namespace
{
    // Option numbers as the module object maps them to EEPROM addresses.
    constexpr int alwaysLoadFromSD = 0;
    constexpr int buttonTriggersSound = 1;
    constexpr int xCvAssignment = 2;
    constexpr int yCvAssignment = 3;
} // namespace

ModuleOptionsPanel::ModuleOptionsPanel()
{
    addAndMakeVisible (alwaysLoadFromSdToggle);
    addAndMakeVisible (buttonTriggersSoundToggle);

    // A toggle has already flipped its state when its click handler runs.
    alwaysLoadFromSdToggle.onClick = [this]
    { publish (alwaysLoadFromSD, alwaysLoadFromSdToggle.getToggleState() ? 1 : 0); };
    buttonTriggersSoundToggle.onClick = [this]
    { publish (buttonTriggersSound, buttonTriggersSoundToggle.getToggleState() ? 1 : 0); };

    xCvCombo.addItem ("X Morph", 1);
    xCvCombo.addItem ("Tune Unipolar", 2);
    xCvCombo.addItem ("Tune Bipolar", 3);

    yCvCombo.addItem ("Y Morph", 1);
    yCvCombo.addItem ("Decay Unipolar", 2);
    yCvCombo.addItem ("Decay Bipolar", 3);

    // The CV controls only apply to newer firmware; the card shows them when they do.
    addChildComponent (xCvCombo);
    addChildComponent (yCvCombo);
    addChildComponent (xCvLabel);
    addChildComponent (yCvLabel);

    xCvLabel.setText ("X CV", juce::dontSendNotification);
    yCvLabel.setText ("Y CV", juce::dontSendNotification);

    // The module stores the item index, not the item id; -1 when the selection is cleared.
    xCvCombo.onChange = [this]
    { publish (xCvAssignment, xCvCombo.getSelectedItemIndex()); };
    yCvCombo.onChange = [this]
    { publish (yCvAssignment, yCvCombo.getSelectedItemIndex()); };
}

ModuleOptionsPanel::~ModuleOptionsPanel() = default;

void ModuleOptionsPanel::resized()
{
    const auto w = getWidth();

    alwaysLoadFromSdToggle.setBounds (0, 3, w, 28);
    buttonTriggersSoundToggle.setBounds (0, 31, w, 28);
    xCvLabel.setBounds (0, 59, 50, 25);
    yCvLabel.setBounds (0, 87, 50, 25);
    xCvCombo.setBounds (50, 59, w - 50, 25);
    yCvCombo.setBounds (50, 87, w - 50, 25);
}

void ModuleOptionsPanel::publish (int option, int value) const
{
    VESK_ASSERT_MESSAGE_THREAD
    optionSubject.get_subscriber().on_next (OptionSetting { option, value });
}
} // namespace vesk
