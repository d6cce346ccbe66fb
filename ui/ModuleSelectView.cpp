/*
 * Keeps the row of module cards in step with the model's add and remove events. Two lists are
 * kept: cards holds the displayed cards in order, and ownedCards owns every live card, with
 * displayed ones first and removed ones after. A removal detaches the card and takes it out of
 * cards at once, but the card is deleted in a call posted to the message queue. An addition posts
 * a layout pass. resized lays the row out in one of three ways: a scrolling strip, a fixed strip,
 * or a single centred card.
 */
#include "ui/ModuleSelectView.h"

#include "jobs/Actions.h"
#include "link/HardwareModule.h"
#include "link/ThreadChecks.h"

#include <algorithm>

namespace vesk
{
namespace
{
    constexpr int cardGap = 20;
    constexpr int cardHeight = 260;

    // The scroll bar sits in the margin under the cards, clear of the logo below.
    constexpr int scrollBarGap = 4;
    constexpr int scrollBarThickness = 12;

    // The pointer test is a quick path for the same string storage; otherwise locations match
    // case-insensitively.
    bool sameLocation (const juce::String& a, const juce::String& b)
    {
        return a.getCharPointer() == b.getCharPointer() || a.equalsIgnoreCase (b);
    }
} // namespace

ModuleSelectView::ModuleSelectView()
{
    // Passing false means the viewport does not own cardArea, which is a member of this view.
    viewport.setViewedComponent (&cardArea, false);
    // Only the horizontal scroll bar is shown.
    viewport.setScrollBarsShown (false, true);
    viewport.setScrollBarThickness (scrollBarThickness);
    addAndMakeVisible (viewport);
}

ModuleSelectView::~ModuleSelectView()
{
    subscriptions.unsubscribe();

    // Last made goes first.
    while (! ownedCards.empty())
        ownedCards.pop_back();
}

void ModuleSelectView::setActions (Actions* actionsToUse)
{
    VESK_ASSERT_MESSAGE_THREAD
    actions = actionsToUse;

    if (actions == nullptr)
        return;

    // In the model's event pair, true means the module was added and false means it was removed.
    subscriptions.add (actions->appModel.getModuleObservable().subscribe ([this] (const std::pair<bool, HardwareModule&>& event)
                                                                          {
                                                                              if (event.first)
                                                                                  addModule (event.second);
                                                                              else
                                                                                  removeModule (event.second); }));
}

void ModuleSelectView::addModule (HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    for (auto* card : cards)
    {
        // Every card in cards still has a module, because removeModule erases those without one,
        // so getModule is not null here.
        if (sameLocation (card->getModule()->device.location, module.device.location))
        {
            // A card whose location comes back is reused for the new module and keeps its place in
            // the row.
            card->setModule (&module);
            return;
        }
    }

    auto card = std::make_unique<ModuleSummaryPanel>();
    card->setActions (actions);
    card->setModule (&module);
    cardArea.addAndMakeVisible (*card);

    cards.push_back (card.get());
    ownedCards.push_back (std::move (card));

    // Layout is posted rather than run now. The SafePointer skips it if this view has been deleted
    // by then.
    juce::MessageManager::callAsync ([safeThis = SafePointer<ModuleSelectView> (this)]
                                     {
                                         if (auto* strip = safeThis.getComponent())
                                             strip->resized(); });
}

void ModuleSelectView::removeModule (HardwareModule& module)
{
    VESK_ASSERT_MESSAGE_THREAD
    // The module is deleted as soon as this event returns: its card lets go of it now.
    // A card that already shows a later module of the same board keeps that one.
    for (auto* card : cards)
        if (card->getModule() == &module)
            card->releaseModule();

    // Only cards that have just been released leave the display. Example: if a card already shows
    // a newer module of the same board, its module is a different object, so it is neither
    // released nor erased.
    cards.erase (std::remove_if (cards.begin(), cards.end(), [] (ModuleSummaryPanel* card)
                                 { return card->getModule() == nullptr; }),
                 cards.end());

    // The partition keeps the displayed cards first in their order and leaves the released ones at
    // the tail, still alive until the posted deletion.
    std::stable_partition (ownedCards.begin(), ownedCards.end(), [this] (const std::unique_ptr<ModuleSummaryPanel>& card)
                           { return std::find (cards.begin(), cards.end(), card.get()) != cards.end(); });

    juce::MessageManager::callAsync ([safeThis = SafePointer<ModuleSelectView> (this)]
                                     {
                                         if (auto* strip = safeThis.getComponent())
                                             strip->deleteRemovedCards(); });
}

void ModuleSelectView::deleteRemovedCards()
{
    VESK_ASSERT_MESSAGE_THREAD
    // A card added since the removal is on display and stays.
    const auto firstRemoved = std::stable_partition (ownedCards.begin(), ownedCards.end(), [this] (const std::unique_ptr<ModuleSummaryPanel>& card)
                                                     { return std::find (cards.begin(), cards.end(), card.get()) != cards.end(); });

    ownedCards.erase (firstRemoved, ownedCards.end());
    resized();
}

void ModuleSelectView::resized()
{
    constexpr auto panelWidth = ModuleSummaryPanel::panelWidth;
    const auto count = static_cast<int> (cards.size());

    if (! singleCardMode && count > maxCardsWithoutScrolling)
    {
        // Only the size: the row keeps where the user scrolled it.
        viewport.setBounds (0, 0, getWidth(), juce::jmin (getHeight(), cardHeight + scrollBarGap + scrollBarThickness));
        // With six cards, the row is 6 cards plus 5 gaps wide: (panelWidth + 20) * 6 - 20. The
        // viewport is at most 260 + 4 + 12 = 276 tall, so the bar sits under the cards.
        cardArea.setSize ((panelWidth + cardGap) * count - cardGap, cardHeight);
    }
    else
    {
        viewport.setBounds (getLocalBounds());
        cardArea.setBounds (getLocalBounds());
        // When the row does not scroll, the view is put back to the start, so a scroll left over
        // from a longer row does not hide cards.
        viewport.setViewPosition (0, 0);
    }

    if (cards.empty())
        return;

    if (! singleCardMode)
    {
        for (size_t i = 0; i < cards.size(); ++i)
        {
            // Card i starts at x = i * (panelWidth + 20).
            cards[i]->setBounds ((panelWidth + cardGap) * static_cast<int> (i), 0, panelWidth, cardHeight);
            cards[i]->setVisible (true);
        }

        return;
    }

    for (auto* card : cards)
        card->setVisible (false);

    // In single-card mode every card is hidden and then only the first is shown, centred across
    // this view's width.
    cards.front()->setBounds ((getWidth() - panelWidth) / 2, 0, panelWidth, cardHeight);
    cards.front()->setVisible (true);
}
} // namespace vesk
