#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** A short note on a module card about how its last operation went (a firmware
    that is not available, a board waiting for its button, a failed upload or
    bank). Empty, it is hidden; it never takes the mouse, so the card stays usable.
    A note is never cut: it takes a smaller font and up to three lines in its box,
    and a longer one (a long file name) makes the box taller, up to a limit. */
class CardMessageLabel : public juce::Label
{
public:
    /** How a note is set: its font and its lines, top to bottom. */
    struct Layout
    {
        juce::Font font;
        juce::StringArray lines;
        float lineHeight = 0.0f;
    };

    /** The box's usual height, and the space between its edge and the text. */
    static constexpr int standardHeight = 52;
    static constexpr int padding = 4;

    CardMessageLabel();
    ~CardMessageLabel() override;

    /** Shows the text, fitting the label's height to it; an empty text hides the label. */
    void showMessage (const juce::String& text);

    void clearMessage();

    bool hasMessage() const;

    /** The tallest the label may grow to for a long note. */
    void setMaximumHeight (int height);

    /** The height the current text needs at this width: the standard height, or more
        for a note that does not fit it in three lines of the smallest font. */
    int getNeededHeight (int width) const;

    /** How the current text is drawn in the label's current bounds. */
    Layout getLayout() const;

    void paint (juce::Graphics& g) override;

private:
    Layout layoutFor (int width, int height) const;
    void fitHeight();

    int maximumHeight = 1 << 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CardMessageLabel)
};
} // namespace vesk
