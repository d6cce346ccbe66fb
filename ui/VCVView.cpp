/*
 * Runs the request form. The constructor builds both texts from the support address, and
 * setActions wires the buttons and subscribes to the controller's request result. submit sends the
 * entered address, and requestFinished then either leaves or switches to the error page.
 * showingError decides which children resized shows and which text paint draws.
 */
#include "ui/VCVView.h"

#include "jobs/Actions.h"
#include "jobs/RequestSettings.h"
#include "link/ThreadChecks.h"

namespace vesk
{
namespace
{
    // Both form texts share one style: 16-point white, centred, wrapped by word, with 1.2 line
    // spacing.
    juce::AttributedString makeFormText (const juce::String& text)
    {
        juce::AttributedString attributed (text);
        attributed.setFont (juce::Font().withPointHeight (16.0f));
        attributed.setColour (juce::Colours::white);
        attributed.setJustification (juce::Justification::horizontallyCentred);
        attributed.setLineSpacing (1.2f);
        attributed.setWordWrap (juce::AttributedString::byWord);
        return attributed;
    }

    juce::String introduction (const juce::String& supportEmail)
    {
        return juce::StringArray {
            "As a Vesk Hardware owner you can get the Vesk VCV Modules for free until the end of 2022.",
            "Please enter your VCV Account email address below.",
            "No other personal data will be collected but we do collect information about your Vesk Modules.",
            "These requests are processed by hand and may take a couple of days to appear. Please have patience.",
            "Contact " + supportEmail + " if you have any issues or problems.",
        }
            .joinIntoString ("\n");
    }

    juce::String errorMessage (const juce::String& supportEmail)
    {
        return "Sorry, something went wrong. Please try again later or contact " + supportEmail + " for help.";
    }
} // namespace

VCVView::VCVView()
{
    addAndMakeVisible (closeButton);
    addAndMakeVisible (entryBox);
    addAndMakeVisible (submitButton);
    addChildComponent (backButton);
    addAndMakeVisible (emailLabel);
    emailLabel.setJustificationType (juce::Justification::horizontallyCentred);

    // A default settings object is made only to read the support address, which both texts name.
    const auto supportEmail = RequestSettings().supportEmail;
    introText = makeFormText (introduction (supportEmail));
    errorText = makeFormText (errorMessage (supportEmail));
}

VCVView::~VCVView()
{
    // Unsubscribing here keeps a result that arrives late from calling requestFinished on a
    // destroyed form.
    subscriptions.unsubscribe();
}

void VCVView::setActions (Actions* actionsToUse)
{
    VESK_ASSERT_MESSAGE_THREAD
    actions = actionsToUse;

    emailLabel.setText ("Enter your VCV Account Email", juce::dontSendNotification);
    emailLabel.setJustificationType (juce::Justification::horizontallyCentred);
    submitButton.setButtonText ("Get VCV Modules");

    submitButton.onClick = [this]
    { submit(); };
    closeButton.onClick = [this]
    { leave(); };
    backButton.onClick = [this]
    { back(); };

    // An empty entry never passes looksLikeAddress, so the button stays disabled until the typed
    // text qualifies.
    submitButton.setEnabled (false);
    entryBox.onTextChanged = [this] (const juce::String&)
    { updateSubmitButton(); };

    // Without a controller the buttons are still wired, but no result is subscribed, and submit
    // and leave return at once.
    if (actions == nullptr)
        return;

    auto onResult = [this] (bool success)
    { requestFinished (success); };

    subscriptions.add (actions->appModel.vcvRequestResultSubject.get_observable().subscribe (onResult));
}

bool VCVView::looksLikeAddress (const juce::String& text)
{
    return text.containsChar ('@') && text.containsChar ('.');
}

void VCVView::updateSubmitButton()
{
    VESK_ASSERT_MESSAGE_THREAD
    submitButton.setEnabled (! requestRunning && looksLikeAddress (entryBox.editor.getText()));
}

void VCVView::submit()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (actions == nullptr || requestRunning)
        return;

    // The request's fields must stay as they are until it has finished.
    requestRunning = true;
    updateSubmitButton();
    actions->sendVCVDetails (entryBox.editor.getText());
}

void VCVView::requestFinished (bool success)
{
    VESK_ASSERT_MESSAGE_THREAD
    requestRunning = false;
    updateSubmitButton();

    if (success)
    {
        // A result that arrives after the form was left changes no screen.
        if (isVisible())
            leave();

        return;
    }

    // A failure switches to the error page: resized swaps the visible children and repaint swaps
    // the drawn text.
    showingError = true;
    resized();
    repaint();
}

void VCVView::leave()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (actions == nullptr)
        return;

    actions->tyCmd.startDeviceMonitor();
    actions->setView (ViewId::moduleList);
}

void VCVView::back()
{
    VESK_ASSERT_MESSAGE_THREAD
    showingError = false;
    resized();
    repaint();
    leave();
}

void VCVView::paint (juce::Graphics& g)
{
    // Text is drawn in a band 64 pixels high, starting 16 pixels in and 64 pixels narrower than
    // the form; at 600 wide the band is 536 wide.
    const auto area = juce::Rectangle<float> (16.0f, 16.0f, (float) getWidth() - 64.0f, 64.0f);
    (showingError ? errorText : introText).draw (g, area);
}

void VCVView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    entryBox.setVisible (! showingError);
    submitButton.setVisible (! showingError);
    emailLabel.setVisible (! showingError);
    backButton.setVisible (showingError);

    if (showingError)
    {
        backButton.setBounds ((w - 200) / 2, h - 250, 200, 32);
    }
    else
    {
        // The entry box is 470 wide and centred horizontally, with its top just below the middle;
        // at 800 by 600 it sits at (165, 310).
        entryBox.setBounds ((int) ((w - 470) * 0.5), (int) ((h + 20) * 0.5), 470, 50);
        // The label's top is 45 pixels above the entry box's top: at height 600 they are at 265
        // and 310.
        emailLabel.setBounds (entryBox.getX(), (int) ((h - 70) * 0.5), entryBox.getWidth(), 50);
        submitButton.setBounds ((w - 200) / 2, entryBox.getY() + 60, 200, 32);
    }

    // The close button stays in the top-right corner on both pages, with its right edge 12 pixels
    // in from the window's edge.
    closeButton.setBounds (w - 28, 8, 16, 16);
}
} // namespace vesk
