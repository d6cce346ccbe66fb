#pragma once

#include "events/Events.h"
#include "ui/ModuleSummaryPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace vesk
{
class Actions;
class HardwareModule;

/** The strip of module cards: one card per module, in the order the modules
    came, reusing the card of a location that comes back. Up to five cards fit the
    window; a longer row scrolls sideways. Lives on the message thread. */
class ModuleSelectView : public juce::Component
{
public:
    ModuleSelectView();
    ~ModuleSelectView() override;

    /** Keeps the controller for new cards and follows the model's module events. */
    void setActions (Actions* actionsToUse);

    void addModule (HardwareModule& module);

    /** Takes the module's card out at once; the card itself is deleted a moment later. */
    void removeModule (HardwareModule& module);

    void resized() override;

    /** The cards on display, in the order their modules were added. */
    std::vector<ModuleSummaryPanel*> cards;

    /** Every card still alive: those on display first, then removed ones awaiting deletion. */
    std::vector<std::unique_ptr<ModuleSummaryPanel>> ownedCards;

    Actions* actions = nullptr;

    /** Only the first card, centred (for the help overlay). Call resized after changing it. */
    bool singleCardMode = false;

    /** Most cards shown side by side without scrolling; with more the row scrolls. */
    static constexpr int maxCardsWithoutScrolling = 5;

    /** The row of cards: the cards are its children, in card coordinates. Declared
        before the viewport that shows it, so the viewport lets go of it first. */
    juce::Component cardArea;

    /** Shows the row; with more than five cards it scrolls sideways, its bar under the cards. */
    juce::Viewport viewport;

private:
    void deleteRemovedCards();

    events::composite_subscription subscriptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleSelectView)
};
} // namespace vesk
