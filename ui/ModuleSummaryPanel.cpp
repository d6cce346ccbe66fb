/*
 * Shows one module as a card and turns the user's clicks into controller calls. setActions builds
 * the children, wires the buttons and subscribes to the options panel and the controller's outcome
 * subjects. setModule attaches a module and routes its property changes to posted refresh and
 * layout calls; releaseModule detaches it. refresh chooses between a title-only look, a reset look
 * and the full display, based on connection state, the known flag and the handshake. The full
 * display derives the labels, the option controls, the first drum choice and the page controls
 * from the module's model and stored properties. showPage moves between the main, firmware and
 * options pages and publishes the page it shows.
 */
#include "ui/ModuleSummaryPanel.h"

#include "jobs/Actions.h"
#include "jobs/BankOutcome.h"
#include "link/HardwareModule.h"
#include "link/ProtocolWords.h"
#include "link/ThreadChecks.h"
#include "ui/ModuleSelectView.h"
#include "ui/StoredDrawable.h"

#include <stdexcept>

namespace vesk
{
namespace
{
    // A 33 ms interval gives about 30 spinner frames per second.
    constexpr int spinnerIntervalMs = 33;

    // Firmware generations from which the module has stored options, and the CV ones.
    constexpr int firstGenerationWithOptions = 5;
    // Both thresholds are compared against the model's firmware number. Generation 5 gets the
    // options page, and generation 6 and later also get the CV boxes.
    constexpr int firstGenerationWithCvOptions = 6;

    // The EEPROM addresses of the options, as the module names them in its replies.
    const juce::Identifier alwaysLoadFromSdAddress { "0" };
    // Option 1 from the panel is read back from address "2". Only bit 1 of that stored value is
    // the button-trigger flag; see readBackOptions.
    const juce::Identifier buttonTriggersSoundAddress { "2" };
    const juce::Identifier xCvAddress { "3" };
    const juce::Identifier yCvAddress { "4" };

    const char* const firmwareNotAvailableText = "This firmware is not available";
    const char* const pressButtonText = "Press the button on the module to go on";
    const char* const uploadFailedText = "The upload failed";
    const char* const bankStoppedText = "The bank upload stopped early";

    /** The two-letter code of a drum name, or empty for a name outside the table. */
    juce::String codeOrEmpty (const juce::String& name)
    {
        // modelCodeFor signals an unknown name with std::runtime_error, and that is turned into an
        // empty code here.
        try
        {
            return modelCodeFor (name);
        }
        catch (const std::runtime_error&)
        {
            return {};
        }
    }

    /** The index of the drum whose code is given, or -1. */
    int drumIndexForCode (const juce::String& code, const std::vector<juce::String>& drumNames)
    {
        // This returns the first drum whose code matches, ignoring case; no match gives -1.
        for (size_t i = 0; i < drumNames.size(); ++i)
            if (codeOrEmpty (drumNames[i]).equalsIgnoreCase (code))
                return (int) i;

        return -1;
    }

    bool isTitleOnlyState (ConnectionState state)
    {
        // A timed-out handshake and loader mode both leave the card with only its title, and
        // perhaps the reset button.
        return state == ConnectionState::handshakeTimedOut || state == ConnectionState::loaderMode;
    }
} // namespace

ModuleSummaryPanel::ModuleSummaryPanel()
    : firmwareIcon (createStoredDrawable ("firmware.svg"))
    , optionsIcon (createStoredDrawable ("options.svg"))
{
}

ModuleSummaryPanel::~ModuleSummaryPanel()
{
    // The card leaves every source that could call back into it: subscriptions, the spinner timer
    // and the title label's mouse events.
    subscriptions.unsubscribe();
    spinner.stopTimer();
    titleLabel.removeMouseListener (this);
}

void ModuleSummaryPanel::setActions (Actions* actionsToUse)
{
    VESK_ASSERT_MESSAGE_THREAD
    actions = actionsToUse;

    // Children are added here and not in the constructor, so a card shows nothing until setActions
    // has run.
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (sdLabel);
    addAndMakeVisible (versionLabel);
    addAndMakeVisible (loadBankButton);
    addAndMakeVisible (upgradeButton);
    addAndMakeVisible (morphDisplay);
    addAndMakeVisible (locateButton);
    // These start hidden; the refresh path shows them when the firmware generation and the open
    // page allow.
    addChildComponent (optionsButton);
    addAndMakeVisible (firmwareButton);
    addChildComponent (firmwareSelector);
    addChildComponent (optionsPanel);
    addChildComponent (spinner);

    // The note stays readable over the busy overlay: it tells what the upload waits for.
    addChildComponent (messageLabel);

    titleLabel.setJustificationType (juce::Justification::centred);
    sdLabel.setJustificationType (juce::Justification::left);
    versionLabel.setJustificationType (juce::Justification::right);

    // Bringing the message label to the front after the spinner stacks it on top of the busy
    // overlay.
    spinner.toFront (false);
    messageLabel.toFront (false);

    loadBankButton.onClick = [this]
    {
        VESK_ASSERT_MESSAGE_THREAD
        messageLabel.clearMessage();

        // Without a module or a controller the click only clears the note.
        if (module != nullptr && actions != nullptr)
            actions->loadBank (*module);
    };

    upgradeButton.onClick = [this]
    { upgradeClicked(); };

    locateButton.onClick = [this]
    {
        VESK_ASSERT_MESSAGE_THREAD
        messageLabel.clearMessage();

        // The locate trigger is sent straight to the module's connection with no arguments; the
        // controller is not involved.
        if (module != nullptr)
            module->connection.sendCommand (commands::trigger, {});
    };

    // A second click on the same icon goes back to the main page.
    firmwareButton.onClick = [this]
    { showPage (firmwareShown ? SummaryViewId::main : SummaryViewId::firmware); };

    optionsButton.onClick = [this]
    { showPage (optionsShown ? SummaryViewId::main : SummaryViewId::options); };

    firmwareButton.setImages (firmwareIcon.get());
    optionsButton.setImages (optionsIcon.get());

    // The card listens to the title label, so that clicking the title returns to the main page;
    // see mouseUp.
    titleLabel.addMouseListener (this, false);

    subscriptions.add (optionsPanel.optionSubject.get_observable().subscribe ([this] (const OptionSetting& setting)
                                                                              { writeOption (setting); }));

    // The outcome subjects are only followed when a controller is given; a card without one never
    // shows upload results.
    if (actions != nullptr)
    {
        subscriptions.add (actions->firmwareOutcomeSubject.get_observable().subscribe ([this] (const FirmwareUploadOutcome& outcome)
                                                                                       { applyFirmwareOutcome (outcome); }));

        subscriptions.add (actions->bankOutcomeSubject.get_observable().subscribe ([this] (const BankOutcome& outcome)
                                                                                   { applyBankOutcome (outcome); }));
    }
}

void ModuleSummaryPanel::setModule (HardwareModule* moduleToShow)
{
    VESK_ASSERT_MESSAGE_THREAD
    jassert (moduleToShow != nullptr);
    module = moduleToShow;
    // The location is kept separately, so firmware and bank outcomes can be matched to this card
    // by location; releaseModule clears it.
    location = module->device.location;

    const SafePointer<ModuleSummaryPanel> safeThis (this);

    // Only posts: a change can come while the tree is being changed elsewhere.
    module->onPropertyChange = [safeThis] (const juce::Identifier&)
    {
        juce::MessageManager::callAsync ([safeThis]
                                         {
                                             if (auto* card = safeThis.getComponent())
                                             {
                                                 card->refresh();
                                                 card->resized();
                                             } });
    };

    // The first refresh is also posted, so a new card is drawn only once the current event has
    // finished.
    juce::MessageManager::callAsync ([safeThis]
                                     {
                                         if (auto* card = safeThis.getComponent())
                                             card->refresh(); });
}

void ModuleSummaryPanel::releaseModule()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (module != nullptr)
        module->onPropertyChange = nullptr;

    module = nullptr;
    // An empty location makes both outcome handlers ignore everything from now on.
    location = {};
}

events::observable<SummaryViewId> ModuleSummaryPanel::getSummaryViewObservable() const
{
    return summaryViewSubject.get_observable();
}

//==============================================================================
void ModuleSummaryPanel::showTitleOnly (const juce::String& text)
{
    VESK_ASSERT_MESSAGE_THREAD
    titleLabel.setText (text, juce::dontSendNotification);

    // The title, spinner and message label stay as they were; every other control is hidden.
    for (auto* c : { static_cast<juce::Component*> (&sdLabel),
                     static_cast<juce::Component*> (&versionLabel),
                     static_cast<juce::Component*> (&optionsButton),
                     static_cast<juce::Component*> (&locateButton),
                     static_cast<juce::Component*> (&optionsPanel),
                     static_cast<juce::Component*> (&firmwareSelector),
                     static_cast<juce::Component*> (&morphDisplay),
                     static_cast<juce::Component*> (&loadBankButton),
                     static_cast<juce::Component*> (&upgradeButton),
                     static_cast<juce::Component*> (&firmwareButton) })
        c->setVisible (false);
}

void ModuleSummaryPanel::refresh()
{
    VESK_ASSERT_MESSAGE_THREAD
    // A removed card keeps its last look until it is deleted.
    if (module == nullptr)
        return;

    // The order of checks matters. A timed-out handshake or loader mode wins over an unfinished
    // handshake, and only a finished handshake in neither state gets the full display.
    if (isTitleOnlyState (module->connectionState.get()))
    {
        // A board the program recognises is offered a reset; an unknown one just reads "Timed
        // Out".
        if (module->known)
            showResetDisplay();
        else
            showTitleOnly ("Timed Out");

        return;
    }

    if (! module->handshakeDone)
    {
        showTitleOnly ("Connecting");
        return;
    }

    showFullDisplay();
}

void ModuleSummaryPanel::showResetDisplay()
{
    VESK_ASSERT_MESSAGE_THREAD
    showTitleOnly ("Reset to " + module->knownType);

    // The one way back for this board: always offered, whatever the last full display allowed.
    upgradeButton.setButtonText ("Reset");
    upgradeButton.setEnabled (true);
    upgradeButton.setVisible (true);
    spinner.stopTimer();
    spinner.setVisible (false);
}

void ModuleSummaryPanel::showFullDisplay()
{
    VESK_ASSERT_MESSAGE_THREAD
    for (auto* c : { static_cast<juce::Component*> (&sdLabel),
                     static_cast<juce::Component*> (&morphDisplay),
                     static_cast<juce::Component*> (&versionLabel),
                     static_cast<juce::Component*> (&locateButton),
                     static_cast<juce::Component*> (&loadBankButton),
                     static_cast<juce::Component*> (&upgradeButton),
                     static_cast<juce::Component*> (&firmwareButton) })
        c->setVisible (true);

    // The busy overlay is updated before the drum-code lookup, so the spinner follows the module
    // even when the labels cannot be filled yet.
    updateBusyOverlay();

    juce::String code;

    try
    {
        // getModelCode throws std::runtime_error while the module has no drum code.
        code = module->getModelCode();
    }
    catch (const std::runtime_error&)
    {
        // No drum code yet: the labels keep what they showed.
        return;
    }

    const auto& info = module->model;

    titleLabel.setText (code.toUpperCase(), juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    sdLabel.setText (info.sd ? "SD" : "No SD", juce::dontSendNotification);
    // For example, firmware 6 and version 2 give "v6.2".
    versionLabel.setText ("v" + juce::String (info.firmware) + "." + juce::String (info.version), juce::dontSendNotification);

    showOptionsForGeneration (info.firmware);
    offerModulesOwnDrum (info.type);
    showPageControls (info.firmware);
    readBackOptions();
    repaint();
}

void ModuleSummaryPanel::updateBusyOverlay()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (module->changingFirmware.get() || module->sendingBankPresets.get())
    {
        // The timer is started only when the spinner first appears, so repeated refreshes during a
        // long upload do not restart it.
        if (! spinner.isVisible())
        {
            spinner.setVisible (true);
            spinner.startTimer (spinnerIntervalMs);
        }
    }
    else if (module->connectionState.get() == ConnectionState::handshakeComplete)
    {
        spinner.stopTimer();
        spinner.setVisible (false);

        // The enclosing strip is laid out again when there is one; otherwise the direct parent is.
        if (auto* strip = findParentComponentOfClass<ModuleSelectView>())
            strip->resized();
        else if (auto* parent = getParentComponent())
            parent->resized();
    }
}

void ModuleSummaryPanel::showOptionsForGeneration (int firmware)
{
    VESK_ASSERT_MESSAGE_THREAD
    optionsButton.setVisible (firmware >= firstGenerationWithOptions);

    if (firmware < firstGenerationWithOptions)
        optionsShown = false;

    const auto hasCvOptions = firmware >= firstGenerationWithCvOptions;
    optionsPanel.xCvLabel.setVisible (hasCvOptions);
    optionsPanel.yCvLabel.setVisible (hasCvOptions);
    optionsPanel.xCvCombo.setVisible (hasCvOptions);
    optionsPanel.yCvCombo.setVisible (hasCvOptions);
}

void ModuleSummaryPanel::offerModulesOwnDrum (const juce::String& type)
{
    VESK_ASSERT_MESSAGE_THREAD
    // The module's own drum type is offered once; later the choice is the user's.
    if (firmwareSelector.selectionInitialised)
        return;

    const auto typeCode = codeOrEmpty (type);

    if (typeCode.isEmpty())
        return;

    firmwareSelector.selectionInitialised = true;
    // When the code matches no drum in the selector's list, the index passed is -1.
    firmwareSelector.drumCombo.setSelectedItemIndex (drumIndexForCode (typeCode, firmwareSelector.drumNames), juce::dontSendNotification);
}

void ModuleSummaryPanel::showPageControls (int firmware)
{
    VESK_ASSERT_MESSAGE_THREAD
    firmwareSelector.setVisible (firmwareShown);
    optionsPanel.setVisible (optionsShown);

    if (! optionsShown && ! firmwareShown)
    {
        loadBankButton.setVisible (true);
        // The locate button appears only on the main page and only from generation 5.
        locateButton.setVisible (firmware >= firstGenerationWithOptions);
    }
    else
    {
        locateButton.setVisible (false);
        loadBankButton.setVisible (false);
    }

    upgradeButton.setVisible (! optionsShown);
    // On the main page the upgrade is enabled only when the module's firmware is below the latest
    // version. For example, 6 against a latest of 6 is disabled. On the firmware page it is always
    // enabled.
    upgradeButton.setEnabled (firmwareShown || firmware < module->latestFirmwareVersion);
    upgradeButton.setButtonText (firmwareShown ? "Upload Firmware" : "Upgrade Firmware");
}

void ModuleSummaryPanel::readBackOptions()
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto& stored = module->moduleProperties;

    if (stored.hasProperty (alwaysLoadFromSdAddress))
        optionsPanel.alwaysLoadFromSdToggle.setToggleState (static_cast<int> (stored[alwaysLoadFromSdAddress]) != 0, juce::dontSendNotification);

    if (stored.hasProperty (buttonTriggersSoundAddress))
        optionsPanel.buttonTriggersSoundToggle.setToggleState (((static_cast<int> (stored[buttonTriggersSoundAddress]) & 2) >> 1) != 0, juce::dontSendNotification);

    // A selection that changes is published, so the module is sent back the value it reported.
    const auto readBackCv = [&stored] (const juce::Identifier& address, juce::ComboBox& box)
    {
        // An address the module has not reported leaves the box as it is.
        if (! stored.hasProperty (address))
            return;

        const auto value = static_cast<int> (stored[address]);

        // For example, a value of 1 selects "Tune Unipolar" in the X box. A value of 7 with three
        // items clears the selection, which writeOption then drops as -1. Either change notifies
        // asynchronously, so onChange publishes it and writeOption runs later.
        if (value >= 0 && value < box.getNumItems())
            box.setSelectedItemIndex (value, juce::sendNotificationAsync);
        else
            box.setSelectedId (0, juce::sendNotificationAsync);
    };

    readBackCv (xCvAddress, optionsPanel.xCvCombo);
    readBackCv (yCvAddress, optionsPanel.yCvCombo);
}

void ModuleSummaryPanel::writeOption (const OptionSetting& setting)
{
    VESK_ASSERT_MESSAGE_THREAD
    // A removed card's combo boxes can still report a late change.
    if (module == nullptr)
        return;

    // A CV box only loses its selection when the module reported a value it does
    // not know; writing that back as -1 would change the module's store on a mere read.
    const auto isCvAssignment = setting.option == 2 || setting.option == 3;

    if (isCvAssignment && setting.value < 0)
        return;

    // The setting goes to the module object, which writes it to the module.
    module->setOption (setting);

    // The module does not report a write: the card keeps what the module now holds,
    // so that the next render neither shows nor writes back the value read before.
    const auto write = eepromWriteFor (setting);

    // A write whose address is 255 is not mirrored, and the copy is stored only while the
    // handshake is complete. The address becomes the same kind of string identifier that
    // readBackOptions looks up.
    if (write.address != 255 && module->connectionState.get() == ConnectionState::handshakeComplete)
        module->moduleProperties.setProperty (juce::Identifier (juce::String (write.address)), write.value, nullptr);
}

//==============================================================================
void ModuleSummaryPanel::upgradeClicked()
{
    VESK_ASSERT_MESSAGE_THREAD
    messageLabel.clearMessage();

    if (module == nullptr || actions == nullptr)
        return;

    try
    {
        // A board shown for a reset is reset, whichever page was open before.
        if (isTitleOnlyState (module->connectionState.get()) && module->known)
        {
            actions->resetFirmware (*module);
        }
        else if (firmwareShown)
        {
            // Combo ids start at 1, so the id minus one is the list index. With nothing selected
            // the id is 0, which gives -1 and fails the check below.
            const auto drum = firmwareSelector.drumCombo.getSelectedId() - 1;
            const auto version = firmwareSelector.firmwareVersionCombo.getSelectedId() - 1;

            // Both indices must lie in 0 up to, but not including, the list size; otherwise the
            // user sees the not-available note.
            if (! juce::isPositiveAndBelow (drum, (int) firmwareSelector.drumNames.size())
                || ! juce::isPositiveAndBelow (version, (int) firmwareSelector.firmwareVersions.size()))
            {
                messageLabel.showMessage (firmwareNotAvailableText);
                return;
            }

            actions->uploadSelectedFirmware (*module,
                                             firmwareSelector.drumNames[(size_t) drum],
                                             firmwareSelector.firmwareVersions[(size_t) version]);
        }
        else
        {
            actions->upgradeFirmware (*module);
        }
    }
    catch (const std::exception&)
    {
        messageLabel.showMessage (firmwareNotAvailableText);
    }
}

void ModuleSummaryPanel::applyFirmwareOutcome (const FirmwareUploadOutcome& outcome)
{
    // The controller publishes its outcomes on the message thread.
    VESK_ASSERT_MESSAGE_THREAD

    if (location.isEmpty() || ! outcome.location.equalsIgnoreCase (location))
        return;

    switch (outcome.result)
    {
        case FirmwareUploadResult::success:
            messageLabel.clearMessage();
            break;

        case FirmwareUploadResult::pressButtonManually:
            // The controller's own message is shown when it gives one; otherwise the stock prompt
            // is shown.
            messageLabel.showMessage (outcome.message.isNotEmpty() ? outcome.message : juce::String (pressButtonText));
            break;

        case FirmwareUploadResult::uploadFailed:
        default:
            // A failed firmware lookup always shows the not-available note. Unknown result values
            // are handled like a failed upload.
            if (outcome.lookupFailed)
                messageLabel.showMessage (firmwareNotAvailableText);
            else
                messageLabel.showMessage (outcome.message.isNotEmpty() ? outcome.message : juce::String (uploadFailedText));
            break;
    }
}

void ModuleSummaryPanel::applyBankOutcome (const BankOutcome& outcome)
{
    // The controller publishes its outcomes on the message thread.
    VESK_ASSERT_MESSAGE_THREAD

    if (location.isEmpty() || ! outcome.location.equalsIgnoreCase (location))
        return;

    // A completed bank says how many presets it stored, or that the folder held none.
    if (outcome.message.isNotEmpty())
        messageLabel.showMessage (outcome.message);
    else if (outcome.completed)
        messageLabel.clearMessage();
    else
        messageLabel.showMessage (bankStoppedText);
}

//==============================================================================
void ModuleSummaryPanel::showPage (SummaryViewId page)
{
    VESK_ASSERT_MESSAGE_THREAD
    messageLabel.clearMessage();

    // At most one page flag is set, and the main page clears both.
    optionsShown = page == SummaryViewId::options;
    firmwareShown = page == SummaryViewId::firmware;
    // The page is published before the card redraws, so a help overlay that follows this card can
    // switch its notes.
    summaryViewSubject.get_subscriber().on_next (page);

    refresh();
    resized();
}

void ModuleSummaryPanel::mouseUp (const juce::MouseEvent& event)
{
    // The panel also listens to the title label, so mouse-ups from other sources are ignored here.
    if (event.eventComponent != &titleLabel)
        return;

    showPage (SummaryViewId::main);
}

void ModuleSummaryPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    // The outline is inset by 1 px on each side so its 1 px line is not clipped at the component's
    // edge.
    g.drawRoundedRectangle (1.0f,
                            1.0f,
                            (float) juce::jmax (0, getWidth() - 2),
                            (float) juce::jmax (0, getHeight() - 2),
                            4.0f,
                            1.0f);
}

void ModuleSummaryPanel::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // The title is placed from panelWidth, not from the current width. It spans the middle two
    // thirds, starting at panelWidth / 6 + 2.
    titleLabel.setBounds (panelWidth / 6 + 2, 8, static_cast<int> (panelWidth / 1.5), 28);
    versionLabel.setBounds (w - 56, h - 28, 50, 28);
    sdLabel.setBounds (6, h - 28, 50, 28);
    morphDisplay.setBounds ((w - 50) / 2, 40, 50, 50);

    if (locateButton.isVisible())
        locateButton.setBounds (32, 120, 140, 28);

    // When locate is hidden, load bank moves up to y 120, the spot where locate would be.
    loadBankButton.setBounds (32, locateButton.isVisible() ? 158 : 120, 140, 28);
    upgradeButton.setBounds (32, 196, 140, 28);
    spinner.setBounds (0, 0, w, h);
    optionsButton.setBounds (8, 8, 24, 24);
    firmwareButton.setBounds (w - 32, 8, 24, 24);
    firmwareSelector.setBounds (8, 120, w - 16, 66);
    // Both pages start at y 120, over the main buttons that showPageControls hides when a page is
    // open.
    optionsPanel.setBounds (8, 120, w - 16, 122);

    // Over the morph picture; a long note may grow down to the SD and version row.
    messageLabel.setMaximumHeight (h - 28 - 38);
    // For a 260-high card the note may be up to 194 tall, reaching from y 38 down to y 232, the
    // top of the SD and version row.
    messageLabel.setBounds (8, 38, w - 16, juce::jmin (h - 28 - 38, messageLabel.getNeededHeight (w - 16)));
}
} // namespace vesk
