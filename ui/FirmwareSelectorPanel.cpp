/*
 * Fills the drum and version lists, selects a default in each, and lays labels and combos out as
 * two centred rows of two fixed-width columns. Item ids are list index plus one, since a combo box
 * keeps id 0 for no selection.
 */
#include "ui/FirmwareSelectorPanel.h"

namespace vesk
{
namespace
{
    constexpr int columnWidth = 66;
    constexpr int columnGap = 8;
    constexpr int rowHeight = 28;
    constexpr int rowGap = 10;
} // namespace

FirmwareSelectorPanel::FirmwareSelectorPanel()
{
    for (size_t i = 0; i < drumNames.size(); ++i)
        drumCombo.addItem (drumNames[i], static_cast<int> (i) + 1);

    for (size_t i = 0; i < firmwareVersions.size(); ++i)
        firmwareVersionCombo.addItem (juce::String (firmwareVersions[i]), static_cast<int> (i) + 1);

    drumLabel.setText ("Drum", juce::dontSendNotification);
    firmwareVersionLabel.setText ("Version", juce::dontSendNotification);

    drumCombo.setSelectedItemIndex (0, juce::sendNotificationAsync);
    // Index 3 is the fourth entry of firmwareVersions, 7. The change notice is posted
    // asynchronously, so it arrives after construction.
    firmwareVersionCombo.setSelectedItemIndex (3, juce::sendNotificationAsync);

    addAndMakeVisible (drumLabel);
    addAndMakeVisible (drumCombo);
    addAndMakeVisible (firmwareVersionLabel);
    addAndMakeVisible (firmwareVersionCombo);
}

FirmwareSelectorPanel::~FirmwareSelectorPanel() = default;

void FirmwareSelectorPanel::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Two rows cut from the top; a squeezed page gives up the gap and the second row first.
    const auto x = (w - (2 * columnWidth + columnGap)) / 2;
    const auto firstRowHeight = juce::jmin (h, rowHeight);
    // With a height of 30, the first row gets 28, the gap 2 and the second row 0.
    const auto gap = juce::jmin (h - firstRowHeight, rowGap);
    const auto secondRowY = firstRowHeight + gap;
    const auto secondRowHeight = juce::jmin (h - firstRowHeight - gap, rowHeight);

    drumLabel.setBounds (x, 0, columnWidth, firstRowHeight);
    firmwareVersionLabel.setBounds (x, secondRowY, columnWidth, secondRowHeight);
    drumCombo.setBounds (x + columnWidth + columnGap, 0, columnWidth, firstRowHeight);
    firmwareVersionCombo.setBounds (x + columnWidth + columnGap, secondRowY, columnWidth, secondRowHeight);
}
} // namespace vesk
