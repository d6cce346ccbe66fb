#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk
{
/** A single-line text entry on black, inset 5 pixels, that reports its whole
    text after every change. */
class EntryBox : public juce::Component, public juce::SettableTooltipClient
{
public:
    EntryBox();
    ~EntryBox() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TextEditor editor;

    /** Called with the editor's whole text after every change. */
    std::function<void (juce::String)> onTextChanged;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EntryBox)
};
} // namespace vesk
