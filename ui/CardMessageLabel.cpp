#include "ui/CardMessageLabel.h"

namespace vesk
{
CardMessageLabel::CardMessageLabel()
    : juce::Label ("Message")
{
    setJustificationType (juce::Justification::centred);

    // Wrapped onto a second line rather than squeezed into one.
    setMinimumHorizontalScale (1.0f);
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

CardMessageLabel::~CardMessageLabel() = default;

void CardMessageLabel::showMessage (const juce::String& text)
{
    setText (text, juce::dontSendNotification);
    setVisible (text.isNotEmpty());
}

void CardMessageLabel::clearMessage()
{
    showMessage ({});
}

bool CardMessageLabel::hasMessage() const
{
    return getText().isNotEmpty();
}

void CardMessageLabel::paint (juce::Graphics& g)
{
    // Drawn like the card's buttons, so the note reads as part of the card.
    auto& lf = getLookAndFeel();
    const auto box = getLocalBounds().toFloat().reduced (0.5f);

    g.setColour (lf.findColour (juce::TextButton::buttonColourId));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (lf.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    juce::Label::paint (g);
}
} // namespace vesk
