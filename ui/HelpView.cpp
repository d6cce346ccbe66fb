#include "ui/HelpView.h"

#include "jobs/Actions.h"
#include "link/ThreadChecks.h"
#include "ui/StoredDrawable.h"

namespace vesk
{
HelpView::HelpView()
    : helpIcon (createStoredDrawable ("help.png"))
{
    // Clicks beside the labels and the button reach the card underneath.
    setInterceptsMouseClicks (false, true);

    helpButton.setImages (helpIcon.get());
    helpButton.setEdgeIndent (0); // the icon takes the whole 24 x 24: it is the only way into help
    helpButton.onClick = [this]
    { closeClicked(); };
    addAndMakeVisible (helpButton);

    titleLabel.setText ("Main", juce::dontSendNotification);
    panelLabel.setText ("Panel", juce::dontSendNotification);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (panelLabel);

    addAndMakeVisible (mainHelp);
    addChildComponent (optionsHelp);
    addChildComponent (firmwareHelp);

    for (auto* page : pages())
        page->setInterceptsMouseClicks (false, false);

    optionsLabel.setText ("Options\n(v5 Only)", juce::dontSendNotification);
    firmwareLabel.setText ("Firmware\nSelector", juce::dontSendNotification);
    addAndMakeVisible (optionsLabel);
    addAndMakeVisible (firmwareLabel);

    // At 16 points these words need the boxes' full width; the text then also
    // keeps clear of the connector line beside "Options".
    optionsLabel.setBorderSize ({ 1, 0, 1, 0 });
    firmwareLabel.setBorderSize ({ 1, 0, 1, 0 });
}

HelpView::~HelpView()
{
    pageSubscription.unsubscribe();
}

void HelpView::subscribeTo (events::observable<SummaryViewId> pageIds)
{
    VESK_ASSERT_MESSAGE_THREAD
    // One card at a time: an observer left on an earlier card would only repeat work.
    pageSubscription.unsubscribe();
    pageSubscription = pageIds.subscribe ([this] (SummaryViewId page)
                                          { showPage (page); });
}

void HelpView::showPage (SummaryViewId page)
{
    VESK_ASSERT_MESSAGE_THREAD
    const char* title = nullptr;

    switch (page)
    {
        case SummaryViewId::main:
            title = "Main";
            break;
        case SummaryViewId::options:
            title = "Options";
            break;
        case SummaryViewId::firmware:
            title = "Firmware";
            break;
        default:
            return;
    }

    mainHelp.setVisible (page == SummaryViewId::main);
    optionsHelp.setVisible (page == SummaryViewId::options);
    firmwareHelp.setVisible (page == SummaryViewId::firmware);
    titleLabel.setText (title, juce::dontSendNotification);
}

void HelpView::paint (juce::Graphics& g)
{
    // The card's two corner buttons, on every page.
    HelpPage::drawConnector (g, { 327, 32 });
    HelpPage::drawConnector (g, { 550, 32 });
}

void HelpView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    for (auto* page : pages())
        page->setBounds (0, 0, w, h);

    helpButton.setBounds (10, h - 34, 24, 24);
    titleLabel.setBounds (12, 12, 200, 34);
    panelLabel.setBounds (12, 44, 150, 34);
    optionsLabel.setBounds (252, 10, 80, 50);
    // Wider than its neighbour: "Firmware" alone is longer than 80 pixels.
    firmwareLabel.setBounds (580, 8, 100, 50);
}

std::array<juce::Component*, 3> HelpView::pages()
{
    return { &mainHelp, &optionsHelp, &firmwareHelp };
}

void HelpView::closeClicked()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (actions != nullptr)
        actions->setView (ViewId::moduleList);
}
} // namespace vesk
