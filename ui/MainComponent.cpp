/*
 * Hosts the window's content and switches between its screens. The constructor hands each view the
 * one controller, subscribes showView to the controller's view subject and knownDeviceSeen to the
 * model's known-device subject, and then starts the controller. showView sets which children are
 * visible for the given view id and then calls resized. resized places the logo in one of three
 * spots, depending on whether any module exists and whether the VCV button shows. The audio
 * callbacks keep two output channels open and clear every block, so the device plays silence.
 */
#include "ui/MainComponent.h"

#include "link/ThreadChecks.h"
#include "ui/StoredDrawable.h"

#include "ProjectInfo.h"

namespace
{
const juce::String connectText { "Please connect your Vesk Modules" };
} // namespace

MainComponent::MainComponent()
    : helpIcon (vesk::createStoredDrawable ("help.png"))
    , vcvIcon (vesk::createStoredDrawable ("vcv-logo-white.svg"))
{
    setSize (1120, 340);

    // Without an output device the program runs on without sound; it plays none.
    setAudioChannels (0, 2);

    addAndMakeVisible (logo);

    addAndMakeVisible (moduleSelectView);
    moduleSelectView.setActions (&actions);

    addChildComponent (helpView);
    helpView.actions = &actions;

    addChildComponent (vcvView);
    vcvView.setActions (&actions);

    vcvButton.setImages (vcvIcon.get());
    vcvButton.onClick = [this]
    { actions.setView (vesk::ViewId::vcvRequest); };
    addChildComponent (vcvButton);

    helpButton.setImages (helpIcon.get());
    helpButton.setEdgeIndent (0); // the icon takes the whole 24 x 24: it is the only way into help
    helpButton.onClick = [this]
    { actions.setView (vesk::ViewId::helpOverlay); };
    addAndMakeVisible (helpButton);

    connectLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    connectLabel.setText (connectText, juce::dontSendNotification);
    addChildComponent (connectLabel);

    // Clicking the logo goes back to the no-module screen when the model has no modules, and to
    // the module strip otherwise.
    logo.onClick = [this]
    { actions.setView (actions.appModel.modules.empty() ? vesk::ViewId::noModules : vesk::ViewId::moduleList); };

    auto onView = [this] (vesk::ViewId view)
    { showView (view); };

    // This is subscribed before startup runs, so a view the controller sets while it starts still
    // reaches showView.
    subscriptions.add (actions.viewSubject.get_observable().subscribe (onView));

    addAndMakeVisible (versionLabel);
    versionLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    versionLabel.setText (ProjectInfo::versionString, juce::dontSendNotification);

    actions.startup();

    auto onKnownDevice = [this] (const juce::String&)
    { knownDeviceSeen(); };

    subscriptions.add (actions.appModel.knownDeviceSubject.get_observable().subscribe (onKnownDevice));
}

MainComponent::~MainComponent()
{
    // Subscriptions are dropped first, so no view or device event reaches this component while the
    // monitor and audio are being shut down.
    subscriptions.unsubscribe();
    actions.tyCmd.stopDeviceMonitor();
    shutdownAudio();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void MainComponent::resized()
{
    const auto x = getX();
    const auto y = getY();
    const auto w = getWidth();
    const auto h = getHeight();

    moduleSelectView.setBounds (x + 10, y + 10, juce::jmax (0, w - 20), juce::jmax (0, h - 20));

    // At the default 1120 x 340 size the large logo sits at (350, 80).
    if (actions.appModel.modules.empty())
    {
        // Centred on 420 x 180, a little off the image's own 423 x 177.
        logo.setBounds ((w - 420) / 2, (h - 180) / 2, 423, 177);
    }
    else if (vcvButton.isVisible())
    {
        // At 1120 wide the VCV button starts at x 556 and the 85-wide logo at x 448, so the two
        // sit side by side near the centre, 40 px above the bottom edge.
        vcvButton.setBounds ((w - 8) / 2, h - 40, 110, 35);
        logo.setBounds ((w - 224) / 2, h - 40, 85, 35);
    }
    else
    {
        // On its own the small logo is centred: (1120 - 85) / 2 = 517.
        logo.setBounds ((w - 85) / 2, h - 40, 85, 35);
    }

    // The label's own font, not the one its look-and-feel draws with.
    const auto textWidth = connectLabel.getFont().getStringWidthFloat (connectText);
    // The label is centred horizontally on its measured text width and sits 60 px above the bottom
    // edge.
    connectLabel.setBounds ((int) ((w - textWidth) * 0.5f), h - 60, (int) textWidth, 40);

    helpButton.setBounds (10, h - 34, 24, 24);
    // At 1120 wide the help overlay starts at x 110 and covers the rest of the window to the
    // right.
    helpView.setBounds (getLocalBounds().withLeft ((w - 900) / 2));
    vcvView.setBounds (getLocalBounds());
    versionLabel.setBounds (w - 50, h - 40, 40, 40);
}

void MainComponent::showLargeLogo (bool large)
{
    // Either logo image may be absent, so each is checked before it is shown or hidden.
    VESK_ASSERT_MESSAGE_THREAD
    if (logo.largeImage != nullptr)
        logo.largeImage->setVisible (large);

    if (logo.smallImage != nullptr)
        logo.smallImage->setVisible (! large);
}

// Each case sets only the children it needs. The noModules and helpOverlay cases leave the strip's
// visibility as it was, so the strip may still be hidden after a VCV request.
void MainComponent::showView (vesk::ViewId view)
{
    VESK_ASSERT_MESSAGE_THREAD
    switch (view)
    {
        case vesk::ViewId::moduleList:
            moduleSelectView.setVisible (true);
            // The strip reads singleCardMode only in its resized, so resized must run right after
            // the flag changes.
            moduleSelectView.singleCardMode = false;
            moduleSelectView.resized();
            helpView.setVisible (false);
            helpButton.setVisible (true);
            showLargeLogo (false);
            connectLabel.setVisible (false);
            vcvView.setVisible (false);
            break;

        case vesk::ViewId::helpOverlay:
            moduleSelectView.singleCardMode = true;
            moduleSelectView.resized();
            helpView.setVisible (true);
            helpButton.setVisible (false);
            showLargeLogo (false);
            connectLabel.setVisible (false);
            vcvView.setVisible (false);

            // The help overlay follows the page shown on the first card, and only when such a card
            // exists.
            if (! moduleSelectView.cards.empty() && moduleSelectView.cards.front() != nullptr)
                helpView.subscribeTo (moduleSelectView.cards.front()->getSummaryViewObservable());

            break;

        case vesk::ViewId::noModules:
            helpView.setVisible (false);
            helpButton.setVisible (false);
            showLargeLogo (true);
            connectLabel.setVisible (true);
            vcvView.setVisible (false);
            break;

        case vesk::ViewId::vcvRequest:
            // The device monitor is stopped while the VCV form shows; nothing in this component
            // starts it again.
            actions.tyCmd.stopDeviceMonitor();
            moduleSelectView.setVisible (false);
            helpView.setVisible (false);
            helpButton.setVisible (false);
            showLargeLogo (false);
            connectLabel.setVisible (false);
            vcvView.setVisible (true);
            break;

        default:
            break;
    }

    // This runs after every switch, because the logo's spot depends on the visibility that was
    // just set.
    resized();
}

void MainComponent::knownDeviceSeen()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (! actions.appModel.vcvPluginInstalled && ! actions.appModel.vcvOfferExpired)
        vcvButton.setVisible (true);

    resized();
}

void MainComponent::prepareToPlay (int, double)
{
}

void MainComponent::releaseResources()
{
}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    // No sound is produced; the output buffers are zeroed so the open device stays silent.
    bufferToFill.clearActiveBufferRegion();
}
