/*
 * Tests the VCV request form on its own, wired to a real Actions controller. The fixture records
 * every view id the controller publishes and sizes the form to the 1120 x 340 window. The tests
 * cover when submit is enabled, the request sent to a local HTTP server, and the switch to the
 * error layout. They also cover close and back, and results that arrive after the form was hidden
 * or destroyed. Two last tests check CloseButton and EntryBox alone.
 */
#include "OneReplyHttpServer.h"
#include "ShellTestSupport.h"

#include "jobs/Actions.h"
#include "ui/VCVView.h"

#include <vector>

namespace shelltest
{
namespace
{
    /** The form at the window's size, shown, wired to a controller. */
    class VCVFormTest : public ShellTest
    {
    protected:
        void SetUp() override
        {
            ShellTest::SetUp();
            // Subscribed before setActions, so a view published while the form is being wired is
            // recorded too.
            viewSubscription = actions->viewSubject.get_observable().subscribe ([this] (vesk::ViewId v)
                                                                                { views.push_back (v); });
            form->setSize (1120, 340);
            form->setVisible (true);
            form->setActions (actions.get());
        }

        void TearDown() override
        {
            // Unsubscribing first keeps publications during teardown out of views. The form goes
            // before the controller it points at, and the monitor is stopped before the controller
            // is destroyed.
            viewSubscription.unsubscribe();
            form.reset();
            actions->tyCmd.stopDeviceMonitor();
            actions.reset();
            ShellTest::TearDown();
        }

        void type (const juce::String& text)
        {
            // The second argument makes the editor send its change notification; settle delivers
            // it so the submit button's state is up to date.
            form->entryBox.editor.setText (text, true);
            settle();
        }

        void publishResult (bool success)
        {
            // Feeds a result straight into the app model's subject, with no HTTP request.
            actions->appModel.vcvRequestResultSubject.get_subscriber().on_next (success);
        }

        // Counts "Start device monitor" lines in the temporary home's log; tests compare before
        // and after.
        int monitorStarts() const { return countInLog (home.getFolder(), "TyCmd::Start device monitor"); }

        // Entry layout: entry box, submit button and label shown, back button hidden;
        // showsErrorLayout is the exact opposite.
        bool showsEntryLayout() const
        {
            return form->entryBox.isVisible() && form->submitButton.isVisible() && form->emailLabel.isVisible() && ! form->backButton.isVisible();
        }

        bool showsErrorLayout() const
        {
            return ! form->entryBox.isVisible() && ! form->submitButton.isVisible() && ! form->emailLabel.isVisible() && form->backButton.isVisible();
        }

        // Builds a one-click mouse-up at the point with the component as both event and
        // originator, and calls mouseUp directly, so no mouse-down or on-screen window is needed.
        static void releaseMouseOver (juce::Component& c, juce::Point<float> where)
        {
            const juce::MouseEvent up (juce::Desktop::getInstance().getMainMouseSource(),
                                       where,
                                       juce::ModifierKeys(),
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation,
                                       juce::MouseInputSource::defaultRotation,
                                       juce::MouseInputSource::defaultTiltX,
                                       juce::MouseInputSource::defaultTiltY,
                                       &c,
                                       &c,
                                       juce::Time::getCurrentTime(),
                                       where,
                                       juce::Time::getCurrentTime(),
                                       1,
                                       false);
            c.mouseUp (up);
        }

        std::unique_ptr<vesk::Actions> actions = std::make_unique<vesk::Actions>();
        std::unique_ptr<vesk::VCVView> form = std::make_unique<vesk::VCVView>();
        std::vector<vesk::ViewId> views;
        events::subscription viewSubscription;
    };

    // The only publication expected when the form hands back: a single switch to the module list.
    const std::vector<vesk::ViewId> toStrip { vesk::ViewId::moduleList };
} // namespace

TEST_F (VCVFormTest, StartsWithTheIntroductionAndAnEmptyDisabledEntry)
{
    EXPECT_TRUE (showsEntryLayout());
    EXPECT_FALSE (form->submitButton.isEnabled());
    EXPECT_EQ (form->submitButton.getButtonText(), "Get VCV Modules");
    EXPECT_EQ (form->emailLabel.getText(), "Enter your VCV Account Email");
    EXPECT_EQ (form->entryBox.editor.getText(), "");

    // Both texts must name the default support address.
    const auto support = vesk::RequestSettings().supportEmail;
    EXPECT_TRUE (form->introText.getText().startsWith ("As a Vesk Hardware owner"));
    EXPECT_TRUE (form->introText.getText().contains ("\nContact " + support + " if you have any issues or problems."));
    EXPECT_EQ (form->errorText.getText(), "Sorry, something went wrong. Please try again later or contact " + support + " for help.");
}

TEST_F (VCVFormTest, SubmitIsEnabledOnlyForTextWithAnAtSignAndADot)
{
    // Enabled whenever the text holds both '@' and '.', in either order and with spaces:
    // "first.last@example" and "@." pass, "owner@example" fails. The final empty row shows
    // emptying the box disables submit again.
    const std::pair<const char*, bool> cases[] = {
        { "", false },
        { "owner", false },
        { "owner@example", false },
        { "owner@example.com", true },
        { "owner@examplecom", false },
        { "first.last@example", true },
        { "first.last", false },
        { "@.", true },
        { " spaced @ text . ", true },
        { "", false },
    };

    for (const auto& [text, enabled] : cases)
    {
        type (text);
        EXPECT_EQ (form->submitButton.isEnabled(), enabled) << "'" << text << "'";
    }
}

TEST_F (VCVFormTest, SubmitPostsTheTextAsTypedAndSuccessReturnsToTheStrip)
{
    // Every request gets "OK"; the body it received is checked afterwards.
    OneReplyHttpServer server ("OK");
    actions->vcvRequestSettings.serverAddress = server.getAddress();

    // The leading space is part of the test: the text is sent as typed.
    type (" owner+vcv@example.com");
    const auto startsBefore = monitorStarts();
    form->submitButton.triggerClick();
    settle();

    // No second request while one runs.
    EXPECT_FALSE (form->submitButton.isEnabled());

    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return ! views.empty(); },
                                     30000));
    EXPECT_EQ (views, toStrip);
    // Success publishes the strip once and restarts the monitor once.
    EXPECT_EQ (monitorStarts(), startsBefore + 1);

    const auto bodies = server.getBodies();
    ASSERT_EQ (bodies.size(), 1u);
    // Percent-encoded form field: the space becomes %20, '+' becomes %2B and '@' becomes %40.
    EXPECT_NE (bodies[0].find ("email=%20owner%2Bvcv%40example.com"), std::string::npos) << bodies[0];

    // The form keeps its text and its introduction, and can send again.
    EXPECT_EQ (form->entryBox.editor.getText(), " owner+vcv@example.com");
    EXPECT_TRUE (form->submitButton.isEnabled());
    EXPECT_TRUE (showsEntryLayout());
}

TEST_F (VCVFormTest, FailureShowsTheErrorTextAndTheBackButtonAtOnce)
{
    type ("owner@example.com");
    const auto before = snapshotOnBlack (*form);
    saveSnapshot (before, "vcv-form");

    // A failed result switches to the error layout at once, with no settle, and publishes no view.
    publishResult (false);

    EXPECT_TRUE (form->showingError);
    EXPECT_TRUE (showsErrorLayout());
    EXPECT_TRUE (views.empty());

    const auto after = snapshotOnBlack (*form);
    saveSnapshot (after, "vcv-form-error");

    // Text at the top in both, different texts; the entry area is empty after the failure.
    EXPECT_GT (countBrightPixels (before, { 16, 16, 1056, 64 }), 500);
    EXPECT_GT (countBrightPixels (after, { 16, 16, 1056, 64 }), 200);
    EXPECT_LT (countBrightPixels (after, { 16, 16, 1056, 120 }), countBrightPixels (before, { 16, 16, 1056, 120 }));
    EXPECT_EQ (countBrightPixels (after, { 325, 180, 470, 50 }), 0);
}

TEST_F (VCVFormTest, BothLayoutsAtTheWindowSize)
{
    EXPECT_EQ (form->emailLabel.getBounds(), juce::Rectangle<int> (325, 135, 470, 50));
    EXPECT_EQ (form->entryBox.getBounds(), juce::Rectangle<int> (325, 180, 470, 50));
    EXPECT_EQ (form->entryBox.editor.getBounds(), juce::Rectangle<int> (5, 5, 460, 40));
    EXPECT_EQ (form->submitButton.getBounds(), juce::Rectangle<int> (460, 240, 200, 32));
    // The close button keeps the same corner in both layouts.
    EXPECT_EQ (form->closeButton.getBounds(), juce::Rectangle<int> (1092, 8, 16, 16));

    publishResult (false);

    EXPECT_EQ (form->backButton.getBounds(), juce::Rectangle<int> (460, 90, 200, 32));
    EXPECT_EQ (form->closeButton.getBounds(), juce::Rectangle<int> (1092, 8, 16, 16));
}

TEST_F (VCVFormTest, CloseRestartsTheMonitorReturnsToTheStripAndKeepsTheError)
{
    publishResult (false);
    const auto startsBefore = monitorStarts();

    // (15, 1) lies inside the 16 x 16 close button.
    releaseMouseOver (form->closeButton, { 15.0f, 1.0f });

    EXPECT_EQ (views, toStrip);
    EXPECT_EQ (monitorStarts(), startsBefore + 1);
    // Close leaves the error in place, unlike the back button.
    EXPECT_TRUE (form->showingError) << "reopened, the form still shows the error";
    EXPECT_TRUE (showsErrorLayout());
}

TEST_F (VCVFormTest, BackClearsTheErrorRestartsTheMonitorAndReturnsToTheStrip)
{
    type ("owner@example.com");
    publishResult (false);
    const auto startsBefore = monitorStarts();

    form->backButton.triggerClick();
    settle();

    // Back clears the error and keeps the typed text, so submit is enabled again.
    EXPECT_FALSE (form->showingError);
    EXPECT_TRUE (showsEntryLayout());
    EXPECT_EQ (views, toStrip);
    EXPECT_EQ (monitorStarts(), startsBefore + 1);
    EXPECT_EQ (form->entryBox.editor.getText(), "owner@example.com");
    EXPECT_TRUE (form->submitButton.isEnabled());
}

TEST_F (VCVFormTest, SuccessWhileShownReturnsToTheStripAndLeavesTheErrorFlag)
{
    publishResult (false);
    // A success after a failure still returns to the strip but leaves showingError set.
    publishResult (true);

    EXPECT_EQ (views, toStrip);
    EXPECT_TRUE (form->showingError);
}

TEST_F (VCVFormTest, ResultAfterTheFormWasLeftChangesNoScreen)
{
    // Hidden stands for a form that has been left: the result below must publish no view and start
    // no monitor.
    form->setVisible (false);
    const auto startsBefore = monitorStarts();

    publishResult (true);

    EXPECT_TRUE (views.empty());
    EXPECT_EQ (monitorStarts(), startsBefore);
}

TEST_F (VCVFormTest, NoResultReachesADestroyedForm)
{
    // Destroyed before any result: both results must reach nothing and publish no view.
    form.reset();

    // Under the address sanitizer a call into the freed form would fail here.
    publishResult (false);
    publishResult (true);
    EXPECT_TRUE (views.empty());
}

TEST_F (VCVFormTest, WithoutControllerTheButtonsDoNothing)
{
    // A form never given the fixture's controller; its clicks must add nothing to views.
    vesk::VCVView loose;
    loose.setSize (1120, 340);
    loose.setActions (nullptr);

    loose.entryBox.editor.setText ("owner@example.com", true);
    settle();
    ASSERT_TRUE (loose.submitButton.isEnabled());

    loose.submitButton.triggerClick();
    releaseMouseOver (loose.closeButton, { 8.0f, 8.0f });
    settle();
    EXPECT_TRUE (views.empty());
}

//==============================================================================
TEST_F (ShellTest, CloseButtonCallsOnClickForEveryMouseUpOnIt)
{
    vesk::CloseButton button;
    button.setSize (16, 16);

    const juce::MouseEvent up (juce::Desktop::getInstance().getMainMouseSource(),
                               { 0.0f, 15.0f },
                               juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation,
                               juce::MouseInputSource::defaultRotation,
                               juce::MouseInputSource::defaultTiltX,
                               juce::MouseInputSource::defaultTiltY,
                               &button,
                               &button,
                               juce::Time::getCurrentTime(),
                               { 0.0f, 15.0f },
                               juce::Time::getCurrentTime(),
                               1,
                               false);

    // This release happens before onClick is set and is not counted; each of the next two calls
    // onClick once.
    button.mouseUp (up);

    int clicks = 0;
    button.onClick = [&clicks]
    { ++clicks; };
    button.mouseUp (up);
    button.mouseUp (up);
    EXPECT_EQ (clicks, 2);

    // A white cross from corner to corner.
    const auto image = snapshotOnBlack (button);
    // The two diagonals are bright at the corners and centre, while the midpoints of the edges
    // stay dark.
    for (const auto& p : { juce::Point<int> (1, 1), juce::Point<int> (8, 8), juce::Point<int> (14, 1), juce::Point<int> (1, 14), juce::Point<int> (14, 14) })
        EXPECT_GT (image.getPixelAt (p.x, p.y).getBrightness(), 0.5f) << p.toString();

    for (const auto& p : { juce::Point<int> (8, 1), juce::Point<int> (1, 8), juce::Point<int> (14, 8), juce::Point<int> (8, 14) })
        EXPECT_LT (image.getPixelAt (p.x, p.y).getBrightness(), 0.2f) << p.toString();
}

TEST_F (ShellTest, EntryBoxInsetsItsEditorAndReportsTheWholeText)
{
    vesk::EntryBox box;
    std::vector<juce::String> reported;
    box.onTextChanged = [&reported] (juce::String text)
    { reported.push_back (text); };

    box.setSize (470, 50);
    // The editor is inset 5 on each side: 470 x 50 gives 460 x 40, and 8 x 12 gives a width of 8 -
    // 10 clamped to 0 and a height of 12 - 10 = 2.
    EXPECT_EQ (box.editor.getBounds(), juce::Rectangle<int> (5, 5, 460, 40));
    box.setSize (8, 12);
    EXPECT_EQ (box.editor.getBounds(), juce::Rectangle<int> (5, 5, 0, 2));

    box.editor.setText ("abc", true);
    settle();
    box.editor.insertTextAtCaret ("@d.e");
    settle();
    EXPECT_EQ (reported, (std::vector<juce::String> { "abc", "abc@d.e" }));

    EXPECT_EQ (box.editor.findColour (juce::TextEditor::backgroundColourId), juce::Colours::black);
    // Password character 0 means typed text is shown as it is.
    EXPECT_EQ (box.editor.getPasswordCharacter(), (juce::juce_wchar) 0);
}
} // namespace shelltest
