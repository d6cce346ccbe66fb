#pragma once

#include "CardTestSupport.h"

#include "link/ConnectionState.h"

#include <memory>
#include <vector>

namespace cardtest
{
/** One card, 200 x 260 as in the strip, showing a module that is never connected. */
class CardFixture : public CardTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Makes the card follow a module of that type, firmware and preset format. */
    void showReadyModule (const juce::String& type, int firmware, int version = 2, int latest = 7);

    /** Clicks a button and lets the message loop handle the click. */
    static void click (juce::Button& button);

    void clickTitle();

    vesk::BoardDevice board = makeBoard ("usb-1-2");
    std::unique_ptr<vesk::HardwareModule> module;
    std::unique_ptr<vesk::ModuleSummaryPanel> card;
    std::vector<vesk::SummaryViewId> pages;
    std::vector<std::pair<int, int>> published;
    events::composite_subscription subscriptions;
};
} // namespace cardtest
