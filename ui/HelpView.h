#pragma once

#include "events/Events.h"
#include "ui/ModuleFirmwareHelp.h"
#include "ui/ModuleMainHelp.h"
#include "ui/ModuleOptionsHelp.h"
#include "ui/SharedFonts.h"
#include "ui/SummaryViewId.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace vesk
{
class Actions;

/** The help overlay over the strip's first card: short texts beside the card's
    controls, one help page per card page. Clicks pass through to the card except
    on the labels and the "Help" button, which closes the overlay. Lives on the
    message thread. */
class HelpView : public juce::Component
{
public:
    HelpView();
    ~HelpView() override;

    /** Follows a card's page ids from now on; ends the previous subscription. */
    void subscribeTo (events::observable<SummaryViewId> pageIds);

    /** Shows the help page for the id and its title; other ids change nothing. */
    void showPage (SummaryViewId page);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label titleLabel { "HelpTitleLabel", {} };
    juce::Label panelLabel { "HelpTitlePanelLabel", {} };
    juce::Label optionsLabel { "OptionsHelpLabel", {} };
    juce::Label firmwareLabel { "FirmwareHelpLabel", {} };
    ModuleMainHelp mainHelp;
    ModuleFirmwareHelp firmwareHelp;
    ModuleOptionsHelp optionsHelp;
    std::unique_ptr<juce::Drawable> helpIcon;
    juce::DrawableButton helpButton { "Help", juce::DrawableButton::ImageFitted };
    juce::SharedResourcePointer<SharedFonts> fonts;

    /** The controller, not owned; set once by the main component. */
    Actions* actions = nullptr;

private:
    std::array<juce::Component*, 3> pages();
    void closeClicked();

    events::subscription pageSubscription;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpView)
};
} // namespace vesk
