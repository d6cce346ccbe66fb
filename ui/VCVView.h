#pragma once

#include "events/Events.h"
#include "ui/CloseButton.h"
#include "ui/EntryBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
class Actions;

/** The VCV module request form: the offer's text, the e-mail entry and the
    submit button, or after a failed request an error text and a back button.
    Every way out restarts the device monitor and returns to the module strip.
    Lives on the message thread. */
class VCVView : public juce::Component
{
public:
    VCVView();
    ~VCVView() override;

    /** Wires the form to the controller; called once, after the form was added. */
    void setActions (Actions* actionsToUse);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** True when the text may be an e-mail address: it holds "@" and ".". */
    static bool looksLikeAddress (const juce::String& text);

    CloseButton closeButton;
    EntryBox entryBox;
    juce::TextButton submitButton { "Get VCV Modules" };
    juce::TextButton backButton;
    juce::Label emailLabel { "Email", "Enter your VCV Account Email" };

    /** Set by a failed request, cleared by the back button. */
    bool showingError = false;

    /** Set from submit until the request's result arrives. */
    bool requestRunning = false;

    juce::AttributedString introText;
    juce::AttributedString errorText;

private:
    void updateSubmitButton();
    void submit();
    void requestFinished (bool success);
    void leave();
    void back();

    events::composite_subscription subscriptions;
    Actions* actions = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VCVView)
};
} // namespace vesk
