#pragma once

#include "ui/SharedFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace vesk
{
/** One page of the help overlay: white texts beside the card, each with an
    optional connector line that leads to the control it explains. The texts are
    prepared once and never change. Draws no background. */
class HelpPage : public juce::Component
{
public:
    /** A connector line: 25 x 1 pixels, opaque white, given by its top-left corner. */
    static void drawConnector (juce::Graphics& g, juce::Point<int> topLeft);

    ~HelpPage() override;

    void paint (juce::Graphics& g) override;

protected:
    struct Note
    {
        juce::String text;
        juce::Rectangle<float> area;
        std::optional<juce::Point<int>> connector;
    };

    explicit HelpPage (const std::vector<Note>& notesToShow);

private:
    struct PreparedNote
    {
        Note note;
        juce::AttributedString attributed;
    };

    juce::SharedResourcePointer<SharedFonts> fonts;
    std::vector<PreparedNote> notes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpPage)
};
} // namespace vesk
