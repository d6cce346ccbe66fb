/*
 * Builds one summary card for GUI tests over a module made from the fixture's board, and records
 * what the card publishes. SetUp creates the module and the card, sizes the card, and subscribes
 * so that each summary page the card reports is appended to pages and each option setting to
 * published. showReadyModule attaches the module and completes its handshake. TearDown undoes this
 * in reverse order. click and clickTitle drive the card as a user would and let the message loop
 * catch up.
 */
#include "CardFixture.h"

namespace cardtest
{
void CardFixture::SetUp()
{
    CardTest::SetUp();
    module = makeModule (board);
    card = std::make_unique<vesk::ModuleSummaryPanel>();
    card->setActions (nullptr);
    card->setSize (vesk::ModuleSummaryPanel::panelWidth, 260);

    // The lambdas capture this and write into the fixture's vectors, so they must be unsubscribed
    // before the fixture goes away.
    subscriptions.add (card->getSummaryViewObservable().subscribe ([this] (vesk::SummaryViewId page)
                                                                   { pages.push_back (page); }));
    subscriptions.add (card->optionsPanel.optionSubject.get_observable().subscribe ([this] (const vesk::OptionSetting& s)
                                                                                    { published.emplace_back (s.option, s.value); }));
}

void CardFixture::TearDown()
{
    // Unsubscribing comes first so no callback runs while the card is being destroyed. The card
    // goes before the module because it was given the module's raw pointer.
    subscriptions.unsubscribe();
    card.reset();
    module.reset();
    CardTest::TearDown();
}

void CardFixture::showReadyModule (const juce::String& type, int firmware, int version, int latest)
{
    // This is set before the card is attached and the handshake runs, so the module already
    // carries it when the card first shows it.
    module->latestFirmwareVersion = latest;
    card->setModule (module.get());
    completeHandshake (*module, type, firmware, version);
    settle();
}

void CardFixture::click (juce::Button& button)
{
    button.triggerClick();
    settle();
}

void CardFixture::clickTitle()
{
    const auto centre = card->titleLabel.getLocalBounds().getCentre().toFloat();
    // Builds a single-click mouse-up at the title's centre, with the title label as both the event
    // component and the originator.
    const juce::MouseEvent up (juce::Desktop::getInstance().getMainMouseSource(),
                               centre,
                               juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation,
                               juce::MouseInputSource::defaultRotation,
                               juce::MouseInputSource::defaultTiltX,
                               juce::MouseInputSource::defaultTiltY,
                               &card->titleLabel,
                               &card->titleLabel,
                               juce::Time::getCurrentTime(),
                               centre,
                               juce::Time::getCurrentTime(),
                               1,
                               false);

    // What the label's mouse listeners hear when the title is clicked.
    card->mouseUp (up);
}
} // namespace cardtest
