#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** The busy overlay over a card: a dark veil with the spinning wait animation.
    It takes the clicks made on it, so the card cannot be used while it shows.
    Its owner starts the timer when it shows the overlay and stops it on hiding. */
class UpgradeSpinner : public juce::Component, public juce::Timer
{
public:
    UpgradeSpinner();
    ~UpgradeSpinner() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpgradeSpinner)
};
} // namespace vesk
