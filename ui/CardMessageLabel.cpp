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

CardMessageLabel::Layout CardMessageLabel::getLayout() const
{
    auto& self = const_cast<CardMessageLabel&> (*this);
    Layout layout;
    layout.font = getLookAndFeel().getLabelFont (self);
    layout.lineHeight = layout.font.getHeight();

    const auto area = getBorderSize().subtractedFrom (getLocalBounds());
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (layout.font, getText(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(), (float) area.getHeight(), getJustificationType(), juce::jmax (1, (int) ((float) area.getHeight() / layout.font.getHeight())), getMinimumHorizontalScale());

    float lastBaseline = -1.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);

        if (layout.lines.isEmpty() || glyph.getBaselineY() != lastBaseline)
            layout.lines.add ({});

        lastBaseline = glyph.getBaselineY();
        layout.lines.getReference (layout.lines.size() - 1) << juce::String::charToString (glyph.getCharacter());
    }

    return layout;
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
