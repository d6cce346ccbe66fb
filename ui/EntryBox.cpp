/*
 * Wraps a black text editor with a 24-point font, inset 5 pixels on every side, and passes its
 * whole text on after each edit.
 */
#include "ui/EntryBox.h"

namespace vesk
{
EntryBox::EntryBox()
{
    editor.setFont (editor.getFont().withPointHeight (24.0f));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    // onTextChanged is checked at each change, so it may be set or replaced after construction.
    editor.onTextChange = [this]
    {
        if (onTextChanged)
            onTextChanged (editor.getText());
    };
    addAndMakeVisible (editor);
}

EntryBox::~EntryBox() = default;

void EntryBox::paint (juce::Graphics&)
{
}

void EntryBox::resized()
{
    editor.setBounds (getLocalBounds().reduced (5));
}
} // namespace vesk
