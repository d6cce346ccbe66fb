#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** A short note on a module card about how its last operation went (a firmware
    that is not available, a board waiting for its button, a failed upload or
    bank). Empty, it is hidden; it never takes the mouse, so the card stays usable. */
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

    CardMessageLabel();
    ~CardMessageLabel() override;

    /** Shows the text; an empty text hides the label. */
    void showMessage (const juce::String& text);

    void clearMessage();

    bool hasMessage() const;

    /** How the current text is drawn in the label's current bounds. */
    Layout getLayout() const;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CardMessageLabel)
};
} // namespace vesk
