#pragma once

#include "events/Events.h"
#include "jobs/Actions.h"
#include "ui/HelpView.h"
#include "ui/ModuleSelectView.h"
#include "ui/VCVView.h"
#include "ui/VeskLogo.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

/** The window's content: the controller and every view. Shows the no-module
    screen, the module strip, the help overlay or the VCV request form as the
    controller's view id says, and keeps the default audio output open playing
    silence. Lives on the message thread. */
class MainComponent : public juce::AudioAppComponent
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    // Built first and destroyed last: every view below holds a pointer to it.
    vesk::Actions actions;

    vesk::ModuleSelectView moduleSelectView;
    vesk::HelpView helpView;
    vesk::VCVView vcvView;
    vesk::VeskLogo logo;
    juce::Label versionLabel { "v0", {} };
    std::unique_ptr<juce::Drawable> helpIcon;
    juce::DrawableButton helpButton { "Help", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> vcvIcon;
    juce::DrawableButton vcvButton { "VCV", juce::DrawableButton::ImageFitted };
    juce::Label connectLabel { "Please connect your Vesk Modules", {} };

private:
    void showView (vesk::ViewId view);
    void knownDeviceSeen();
    void showLargeLogo (bool large);

    events::composite_subscription subscriptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
