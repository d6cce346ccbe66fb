#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace vesk
{
/** Watches one tree and everything below it: each property change sends a change
    message and calls onPropertyChange with the property's name. */
class ValueTreeWrapper : public juce::ValueTree::Listener, public juce::ChangeBroadcaster
{
public:
    explicit ValueTreeWrapper (const juce::ValueTree& tree);
    ~ValueTreeWrapper() override;

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    std::function<void (const juce::Identifier&)> onPropertyChange;
    juce::ValueTree state;

private:
    JUCE_DECLARE_NON_COPYABLE (ValueTreeWrapper)
};
} // namespace vesk
