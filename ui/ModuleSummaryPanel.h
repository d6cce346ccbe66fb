#pragma once

#include "events/Events.h"
#include "ui/CardMessageLabel.h"
#include "ui/FirmwareSelectorPanel.h"
#include "ui/LocateButton.h"
#include "ui/ModuleMorphDisplay.h"
#include "ui/ModuleOptionsPanel.h"
#include "ui/SharedFonts.h"
#include "ui/SummaryViewId.h"
#include "ui/UpgradeSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vesk
{
class Actions;
class HardwareModule;
struct BankOutcome;
struct FirmwareUploadOutcome;

/** One module's card: its drum code, SD card and versions, the locate, bank and
    firmware buttons, the options and firmware pages, and a busy overlay while
    firmware or presets are being sent. It re-renders whenever its module's state
    tree changes. Lives on the message thread. */
class ModuleSummaryPanel : public juce::Component
{
public:
    /** The card's width, shared with the strip's layout. */
    static constexpr int panelWidth = 200;

    ModuleSummaryPanel();
    ~ModuleSummaryPanel() override;

    /** Adds and wires the children; the controller may be null (nothing is started then). */
    void setActions (Actions* actionsToUse);

    /** Follows this module from now on and renders it soon. */
    void setModule (HardwareModule* moduleToShow);

    /** The module is going away: the card lets go of it and never reads it again. */
    void releaseModule();

    HardwareModule* getModule() const noexcept { return module; }

    events::observable<SummaryViewId> getSummaryViewObservable() const;

    /** Re-renders the card from its module. */
    void refresh();

    /** Only the title, with this text. */
    void showTitleOnly (const juce::String& text);

    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    bool optionsShown = false;
    bool firmwareShown = false;

    juce::Label titleLabel { "Title", {} };
    juce::Label sdLabel { "No SD Card", {} };
    juce::Label versionLabel { "v0", {} };
    juce::TextButton loadBankButton { "Load Bank" };
    juce::TextButton upgradeButton { "Upgrade Firmware" };
    LocateButton locateButton { "Locate" };
    ModuleMorphDisplay morphDisplay;
    UpgradeSpinner spinner;
    FirmwareSelectorPanel firmwareSelector;
    ModuleOptionsPanel optionsPanel;
    CardMessageLabel messageLabel;

    juce::DrawableButton firmwareButton { "Firmware", juce::DrawableButton::ImageFitted };
    juce::DrawableButton optionsButton { "Options", juce::DrawableButton::ImageFitted };

private:
    void showPage (SummaryViewId page);
    void upgradeClicked();
    void applyFirmwareOutcome (const FirmwareUploadOutcome& outcome);
    void applyBankOutcome (const BankOutcome& outcome);

    /** A board that is known but not answering: its title and an enabled "Reset". */
    void showResetDisplay();

    /** The whole card, from what the module reported in its handshake. */
    void showFullDisplay();

    /** Shows the overlay while firmware or presets are being sent, hides it once the module is back. */
    void updateBusyOverlay();

    /** The options corner button and the CV controls the firmware generation has. */
    void showOptionsForGeneration (int firmware);

    /** Selects the module's own drum on the firmware page, once per card. */
    void offerModulesOwnDrum (const juce::String& type);

    /** The open page and the buttons that go with it. */
    void showPageControls (int firmware);

    /** Sets the option controls from the module's EEPROM values. */
    void readBackOptions();
    void writeOption (const OptionSetting& setting);

    juce::SharedResourcePointer<SharedFonts> fonts;
    events::behavior<SummaryViewId> summaryViewSubject { SummaryViewId::main };
    std::unique_ptr<juce::Drawable> firmwareIcon;
    std::unique_ptr<juce::Drawable> optionsIcon;

    HardwareModule* module = nullptr;
    Actions* actions = nullptr;

    // The board location of the module shown; outcomes for other boards are not ours.
    juce::String location;

    events::composite_subscription subscriptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleSummaryPanel)
};
} // namespace vesk
