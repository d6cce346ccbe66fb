#include "ui/CardMessageLabel.h"

#include "link/ThreadChecks.h"

namespace vesk
{
namespace
{
    // Tried in this order: the card's usual text size first, then smaller ones.
    constexpr float pointHeights[] = { 14.0f, 12.0f, 11.0f };

    /** The longest start of the word that fits the width, broken after a '_', '-' or
        '.' when one lies in its second half; at least one character. */
    int breakPoint (const juce::String& word, const juce::Font& font, float width)
    {
        int fit = 1;

        while (fit < word.length() && font.getStringWidthFloat (word.substring (0, fit + 1)) <= width)
            ++fit;

        for (int i = fit; i > fit / 2; --i)
            if (juce::String ("_-.").containsChar (word[i - 1]))
                return i;

        return fit;
    }

    /** The text broken into lines no wider than the width: at blanks where it can,
        inside a word only where the word alone is wider than a line. */
    juce::StringArray wrap (const juce::String& text, const juce::Font& font, float width)
    {
        juce::StringArray lines;
        juce::String line;

        for (auto word : juce::StringArray::fromTokens (text, " ", {}))
        {
            if (word.isEmpty())
                continue;

            const auto candidate = line.isEmpty() ? word : line + " " + word;

            if (font.getStringWidthFloat (candidate) <= width)
            {
                line = candidate;
                continue;
            }

            if (line.isNotEmpty())
                lines.add (line);

            while (font.getStringWidthFloat (word) > width)
            {
                const auto cut = breakPoint (word, font, width);
                lines.add (word.substring (0, cut));
                word = word.substring (cut);
            }

            line = word;
        }

        if (line.isNotEmpty())
            lines.add (line);

        return lines;
    }
} // namespace

CardMessageLabel::CardMessageLabel()
    : juce::Label ("Message")
{
    setJustificationType (juce::Justification::centred);
    setMinimumHorizontalScale (1.0f);
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

CardMessageLabel::~CardMessageLabel() = default;

void CardMessageLabel::showMessage (const juce::String& text)
{
    VESK_ASSERT_MESSAGE_THREAD
    setText (text, juce::dontSendNotification);
    setVisible (text.isNotEmpty());
    fitHeight();
}

void CardMessageLabel::clearMessage()
{
    VESK_ASSERT_MESSAGE_THREAD
    showMessage ({});
}

bool CardMessageLabel::hasMessage() const
{
    return getText().isNotEmpty();
}

void CardMessageLabel::setMaximumHeight (int height)
{
    VESK_ASSERT_MESSAGE_THREAD
    maximumHeight = juce::jmax (standardHeight, height);
    fitHeight();
}

int CardMessageLabel::getNeededHeight (int width) const
{
    const auto layout = layoutFor (width, standardHeight);
    const auto textHeight = (int) std::ceil ((float) layout.lines.size() * layout.lineHeight) + 2 * padding;
    return juce::jmax (standardHeight, textHeight);
}

void CardMessageLabel::fitHeight()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (getWidth() > 0)
        setSize (getWidth(), juce::jmin (maximumHeight, getNeededHeight (getWidth())));
}

CardMessageLabel::Layout CardMessageLabel::layoutFor (int width, int height) const
{
    // The look-and-feel gives the label its face by name; the size is chosen here.
    const auto face = getLookAndFeel().getLabelFont (const_cast<CardMessageLabel&> (*this));
    const auto textWidth = (float) (width - 2 * padding);
    const auto textHeight = (float) (height - 2 * padding);

    Layout layout;

    for (const auto points : pointHeights)
    {
        layout.font = face.withPointHeight (points);
        layout.lineHeight = layout.font.getHeight();
        layout.lines = wrap (getText(), layout.font, textWidth);

        if ((float) layout.lines.size() * layout.lineHeight <= textHeight)
            break;
    }

    return layout;
}

CardMessageLabel::Layout CardMessageLabel::getLayout() const
{
    return layoutFor (getWidth(), getHeight());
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

    const auto layout = getLayout();
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (layout.font);

    const auto textWidth = (float) (getWidth() - 2 * padding);
    auto y = ((float) getHeight() - (float) layout.lines.size() * layout.lineHeight) * 0.5f;

    for (const auto& line : layout.lines)
    {
        g.drawText (line, juce::Rectangle<float> ((float) padding, y, textWidth, layout.lineHeight), juce::Justification::centred, false);
        y += layout.lineHeight;
    }
}
} // namespace vesk
