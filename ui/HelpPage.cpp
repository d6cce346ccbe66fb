/*
 * Builds each note's text once as a white 16-point attributed string in the regular face. Then it
 * paints all connector lines before any text, each text laid out within its own area.
 */
#include "ui/HelpPage.h"

namespace vesk
{
namespace
{
    constexpr int connectorLength = 25;
    constexpr float textPointHeight = 16.0f;
} // namespace

void HelpPage::drawConnector (juce::Graphics& g, juce::Point<int> topLeft)
{
    g.setColour (juce::Colours::white);
    g.fillRect (topLeft.x, topLeft.y, connectorLength, 1);
}

HelpPage::HelpPage (const std::vector<Note>& notesToShow)
{
    const auto font = fonts->regular.withPointHeight (textPointHeight);

    for (const auto& note : notesToShow)
    {
        juce::AttributedString attributed (note.text);
        attributed.setColour (juce::Colours::white);
        attributed.setFont (font);
        notes.push_back ({ note, std::move (attributed) });
    }
}

HelpPage::~HelpPage() = default;

void HelpPage::paint (juce::Graphics& g)
{
    // Connectors come first, so text drawn afterwards lies on top of them where they overlap.
    for (const auto& prepared : notes)
        if (prepared.note.connector.has_value())
            drawConnector (g, *prepared.note.connector);

    for (const auto& prepared : notes)
        prepared.attributed.draw (g, prepared.note.area);
}
} // namespace vesk
