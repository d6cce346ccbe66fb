/*
 * Tests the main window's component over a simulated rack: which views each published view id
 * shows, when the VCV button appears, the layout at the 1120 x 340 window, the help overlay, and
 * that the audio callback silences only the requested region. The fixture points the rack at the
 * process environment before building the component and destroys the component before removing the
 * rack's environment variable. Helpers read the visibility flags into a Screen. They publish a
 * view id or a serial and report whether the window was laid out again. They count device-monitor
 * stops in the temporary home's log.
 */
#include "ShellTestSupport.h"

#include "sim/SimRack.h"
#include "ui/MainComponent.h"

#include <cstdlib>

namespace shelltest
{
namespace
{
    /** What the view switch shows and hides. */
    struct Screen
    {
        // The field order is the order of every brace initialiser in the tests and of screen(), so
        // a row such as { true, false, true, ... } reads strip, overlay, help button and so on.
        bool strip, overlay, helpButton, largeLogo, smallLogo, connectLabel, form, singleCard;

        // Ties all eight flags into tuples so equality holds only when every flag matches.
        bool operator== (const Screen& o) const
        {
            return std::tie (strip, overlay, helpButton, largeLogo, smallLogo, connectLabel, form, singleCard)
                   == std::tie (o.strip, o.overlay, o.helpButton, o.largeLogo, o.smallLogo, o.connectLabel, o.form, o.singleCard);
        }
    };

    // Found by argument-dependent lookup, so googletest prints both Screens by name when EXPECT_EQ
    // fails; bools print as 1 or 0.
    std::ostream& operator<< (std::ostream& out, const Screen& s)
    {
        return out << "strip " << s.strip << ", overlay " << s.overlay << ", help button " << s.helpButton
                   << ", large logo " << s.largeLogo << ", small logo " << s.smallLogo << ", connect label " << s.connectLabel
                   << ", form " << s.form << ", single card " << s.singleCard;
    }

    /** The main component over a simulated rack (empty unless a test plugs modules in). */
    class MainComponentTest : public ShellTest
    {
    protected:
        // Order matters: the base class installs the look-and-feel and the rack sets its
        // environment before the component is constructed, so the component starts with both in
        // place.
        void SetUp() override
        {
            ShellTest::SetUp();
            rack.setEnvironment();
            main = std::make_unique<MainComponent>();
        }

        void TearDown() override
        {
            // The component goes first, while the rack's variable is still set, and its
            // destruction writes the monitor-stop line that
            // DestroyedWhileTheFormShowsStopsTheMonitorAgain counts.
            main.reset();
            unsetenv (vesksim::SimRack::environmentVariable);
            ShellTest::TearDown();
        }

        Screen screen() const
        {
            // "overlay" is the help view's visibility and "form" is the VCV view's, while
            // "singleCard" is the strip's mode flag rather than a visibility.
            return { main->moduleSelectView.isVisible(),
                     main->helpView.isVisible(),
                     main->helpButton.isVisible(),
                     main->logo.largeImage->isVisible(),
                     main->logo.smallImage->isVisible(),
                     main->connectLabel.isVisible(),
                     main->vcvView.isVisible(),
                     main->moduleSelectView.singleCardMode };
        }

        /** Publishes the id; true when the window was laid out again. */
        bool publish (int id)
        {
            // Shrinks the label to 1 x 1 so that only a fresh layout pass can put it back at
            // (1070, 300, 40, 40); a true result therefore means setView laid the window out
            // before returning.
            main->versionLabel.setBounds (0, 0, 1, 1);
            main->actions.setView (static_cast<vesk::ViewId> (id));
            return main->versionLabel.getBounds() == juce::Rectangle<int> (1070, 300, 40, 40);
        }

        bool publishSerial (const juce::String& serial)
        {
            main->versionLabel.setBounds (0, 0, 1, 1);
            // Pushes the serial straight into the known-device subject, as a newly seen device
            // would, and uses the same relayout check as publish.
            main->actions.appModel.knownDeviceSubject.get_subscriber().on_next (serial);
            return main->versionLabel.getBounds() == juce::Rectangle<int> (1070, 300, 40, 40);
        }

        // Counts "Stop device monitor" lines in the log under the temporary home; tests compare
        // before and after values, so earlier lines don't matter.
        int stopLines() const { return countInLog (home.getFolder(), "TyCmd::Stop device monitor"); }

        void plugInAndWaitForCard (const std::string& drumType)
        {
            vesksim::ModuleSettings settings;
            settings.drumType = drumType;
            rack.addModule (settings);

            // Waits, for up to 60000, until the strip is current and its first card holds a module
            // whose handshake is complete; a failed ASSERT here returns from this helper only, and
            // the calling test goes on.
            ASSERT_TRUE (vesktest::runUntil ([this]
                                             {
                                                 const auto& cards = main->moduleSelectView.cards;
                                                 return main->actions.currentView == vesk::ViewId::moduleList && ! cards.empty()
                                                        && cards.front()->getModule() != nullptr
                                                        && cards.front()->getModule()->connectionState.get() == vesk::ConnectionState::handshakeComplete; },
                                             60000));
            // Lets pending messages run, so layout and visibility changes that follow the
            // handshake are in place before the test checks them.
            settle();
        }

        vesksim::SimRack rack;
        std::unique_ptr<MainComponent> main;
    };

    // The start-up screen: strip, large logo and connect label shown, help button, small logo,
    // overlay and form hidden, not in single-card mode.
    const Screen noModuleScreen { true, false, false, true, false, true, false, false };
} // namespace

TEST_F (MainComponentTest, StartsOnTheNoModuleScreenLaidOutForTheWindow)
{
    // 1120 x 340 is the window size every later bound in these tests is measured against.
    EXPECT_EQ (main->getBounds(), juce::Rectangle<int> (0, 0, 1120, 340));
    EXPECT_EQ (main->actions.currentView, vesk::ViewId::noModules);
    EXPECT_EQ (screen(), noModuleScreen);
    EXPECT_FALSE (main->vcvButton.isVisible());
    EXPECT_TRUE (main->versionLabel.isVisible());
    EXPECT_EQ (main->versionLabel.getText(), "0.0.7");
    EXPECT_EQ (main->connectLabel.getText(), "Please connect your Vesk Modules");

    EXPECT_EQ (main->moduleSelectView.getBounds(), juce::Rectangle<int> (10, 10, 1100, 320));
    EXPECT_EQ (main->logo.getBounds(), juce::Rectangle<int> (350, 80, 423, 177));
    EXPECT_EQ (main->helpButton.getBounds(), juce::Rectangle<int> (10, 306, 24, 24));
    EXPECT_EQ (main->helpView.getBounds(), juce::Rectangle<int> (110, 0, 1010, 340));
    EXPECT_EQ (main->vcvView.getBounds(), juce::Rectangle<int> (0, 0, 1120, 340));
    EXPECT_EQ (main->versionLabel.getBounds(), juce::Rectangle<int> (1070, 300, 40, 40));

    // Centred on its own text's width, in the label's own font.
    const auto label = main->connectLabel.getBounds();
    // The label's x and width come from its text measured in its own font, so only the vertical
    // position is exact; the centre must lie within a pixel of 1120 / 2 = 560.
    EXPECT_EQ (label.getY(), 280);
    EXPECT_EQ (label.getHeight(), 40);
    EXPECT_GT (label.getWidth(), 150);
    EXPECT_NEAR (label.getX() + label.getWidth() / 2.0, 560.0, 1.0);

    // The large logo fills its box, black around it.
    const auto image = snapshotOnBlack (*main);
    saveSnapshot (image, "main-no-module");
    // More than 5000 near-white pixels inside the logo box, none in the top 60 rows, and some
    // inside the label itself.
    EXPECT_GT (countBrightPixels (image, { 350, 80, 423, 177 }), 5000);
    EXPECT_EQ (countBrightPixels (image, { 0, 0, 1120, 60 }), 0);
    EXPECT_GT (countBrightPixels (image, label), 100);
}

// The rows run in order on one component, so each row's expected screen depends on the one before,
// not on the id alone.
TEST_F (MainComponentTest, ViewSwitchTable)
{
    struct Case
    {
        // The id is cast to vesk::ViewId unchecked, so the -1 row publishes a value outside the
        // named views.
        int id;
        Screen expected;
        // How many "Stop device monitor" lines publishing this id adds; only the rows that show
        // the form expect one.
        int monitorStops;
    };

    // Each row starts where the previous one left the window.
    const Case cases[] = {
        { 0, { true, false, true, false, true, false, false, false }, 0 },
        { 1, { true, true, false, false, true, false, false, true }, 0 },
        { 4, { true, false, false, true, false, true, false, true }, 0 },
        { 5, { false, false, false, false, true, false, true, true }, 1 },
        { 2, { false, false, false, false, true, false, true, true }, 0 },
        { 3, { false, false, false, false, true, false, true, true }, 0 },
        { 6, { false, false, false, false, true, false, true, true }, 0 },
        { -1, { false, false, false, false, true, false, true, true }, 0 },
        { 5, { false, false, false, false, true, false, true, true }, 1 },
        { 0, { true, false, true, false, true, false, false, false }, 0 },
        { 0, { true, false, true, false, true, false, false, false }, 0 },
    };

    // Each row reads the stop count just before it publishes, so the check is a per-row
    // difference.
    for (const auto& c : cases)
    {
        const auto stopsBefore = stopLines();
        // The streamed id names the failing row in the message.
        EXPECT_TRUE (publish (c.id)) << "id " << c.id << " lays the window out";
        EXPECT_EQ (screen(), c.expected) << "id " << c.id;
        EXPECT_EQ (stopLines() - stopsBefore, c.monitorStops) << "id " << c.id;
        EXPECT_FALSE (main->vcvButton.isVisible()) << "id " << c.id;
        EXPECT_TRUE (main->versionLabel.isVisible()) << "id " << c.id;
    }
}

// The button shows only when the plugin is not installed and the offer has not expired; the four
// rows cover every pair of flags.
TEST_F (MainComponentTest, VcvButtonShowsOnlyWhileTheOfferApplies)
{
    struct Case
    {
        bool pluginInstalled, offerExpired, shown;
    };

    const Case cases[] = {
        { false, false, true },
        { true, false, false },
        { false, true, false },
        { true, true, false },
    };

    for (const auto& c : cases)
    {
        // Hidden first, so a button still visible from the previous row cannot make an expected
        // true pass.
        main->vcvButton.setVisible (false);
        main->actions.appModel.vcvPluginInstalled = c.pluginInstalled;
        main->actions.appModel.vcvOfferExpired = c.offerExpired;

        // Publishing a serial lays the window out and re-decides the button from the two flags
        // just set.
        EXPECT_TRUE (publishSerial ("4490640"));
        EXPECT_EQ (main->vcvButton.isVisible(), c.shown) << c.pluginInstalled << c.offerExpired;

        // The same serial again: still the same, laid out again.
        EXPECT_TRUE (publishSerial ("4490640"));
        EXPECT_EQ (main->vcvButton.isVisible(), c.shown) << c.pluginInstalled << c.offerExpired;
    }
}

// Sets both flags so the offer applies, then shows the button by publishing a serial.
TEST_F (MainComponentTest, VcvButtonOpensTheFormAndStaysWhenTheModulesGo)
{
    main->actions.appModel.vcvPluginInstalled = false;
    main->actions.appModel.vcvOfferExpired = false;
    publishSerial ("4490640");
    ASSERT_TRUE (main->vcvButton.isVisible());

    // No module: the button keeps the bounds it had; the logo is large and centred.
    main->vcvButton.setBounds (1, 2, 3, 4);
    // A later layout leaves the button's bounds alone here, as the (1, 2, 3, 4) check shows.
    publish (4);
    EXPECT_EQ (main->vcvButton.getBounds(), juce::Rectangle<int> (1, 2, 3, 4));
    EXPECT_EQ (main->logo.getBounds(), juce::Rectangle<int> (350, 80, 423, 177));

    // Clicking the button switches to the VCV request view and stops the device monitor exactly
    // once.
    const auto stopsBefore = stopLines();
    main->vcvButton.triggerClick();
    settle();
    EXPECT_EQ (main->actions.currentView, vesk::ViewId::vcvRequest);
    EXPECT_TRUE (main->vcvView.isVisible());
    EXPECT_EQ (stopLines(), stopsBefore + 1);

    // Closing the form with no module left shows the empty strip.
    main->vcvView.closeButton.onClick();
    // With no module present the close still returns to the strip view, showing the help button
    // and small logo.
    EXPECT_EQ (main->actions.currentView, vesk::ViewId::moduleList);
    EXPECT_EQ (screen(), (Screen { true, false, true, false, true, false, false, false }));
}

TEST_F (MainComponentTest, ModulePluggedInShowsTheStripAndTheVcvButtonBesideTheLogo)
{
    // Start-up set the flags for today's date; the offer is made to apply here.
    main->actions.appModel.vcvPluginInstalled = false;
    main->actions.appModel.vcvOfferExpired = false;

    plugInAndWaitForCard ("kick");

    EXPECT_EQ (screen(), (Screen { true, false, true, false, true, false, false, false }));
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return main->vcvButton.isVisible(); },
                                     30000));
    // Logo and button sit side by side in a row at y 300, the logo ending at 533 and the button
    // starting at 556.
    EXPECT_EQ (main->logo.getBounds(), juce::Rectangle<int> (448, 300, 85, 35));
    EXPECT_EQ (main->vcvButton.getBounds(), juce::Rectangle<int> (556, 300, 110, 35));
    EXPECT_EQ (main->moduleSelectView.cards.front()->getBounds(), juce::Rectangle<int> (0, 0, 200, 260));

    saveSnapshot (snapshotOnBlack (*main), "main-strip");
}

TEST_F (MainComponentTest, WithTheOfferOverTheLogoIsCentredAlone)
{
    main->actions.appModel.vcvOfferExpired = true;
    plugInAndWaitForCard ("snare");

    // Waits for the app model to log adding the device, so the hidden-button check comes after the
    // device was published.
    ASSERT_TRUE (vesktest::runUntil ([this]
                                     { return countInLog (home.getFolder(), "AppModel::Adding to known devices") > 0; },
                                     30000));
    settle();
    EXPECT_FALSE (main->vcvButton.isVisible());
    // Alone, the 85-wide logo starts at 517, so its centre 517 + 42.5 = 559.5 is at the window's
    // middle.
    EXPECT_EQ (main->logo.getBounds(), juce::Rectangle<int> (517, 300, 85, 35));
}

// Runs after a module is plugged in, on the strip screen where the help button shows.
TEST_F (MainComponentTest, TheHelpButtonReadsClearly)
{
    plugInAndWaitForCard ("kick");
    // The legibility helper assumes this 24 x 24 size.
    ASSERT_EQ (main->helpButton.getBounds(), juce::Rectangle<int> (10, 306, 24, 24));
    expectLegibleHelpButton (main->helpButton, "main-help-button");
}

// The overlay turns single-card mode on, which moves the first card, and it follows the page the
// card asks for.
TEST_F (MainComponentTest, HelpOverlayCoversTheFirstCardAndFollowsItsPages)
{
    plugInAndWaitForCard ("kick");
    auto* card = main->moduleSelectView.cards.front();

    main->helpButton.triggerClick();
    settle();

    EXPECT_EQ (main->actions.currentView, vesk::ViewId::helpOverlay);
    EXPECT_EQ (screen(), (Screen { true, true, false, false, true, false, false, true }));
    // The strip sits at x 10 and the help view at x 110, so the card's origin 450 + 10 - 110 = 350
    // and 0 + 10 - 0 = 10 in help-view coordinates.
    EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (450, 0, 200, 260));
    EXPECT_EQ (main->helpView.getLocalPoint (card, juce::Point<int>()), juce::Point<int> (350, 10));
    saveSnapshot (snapshotOnBlack (*main), "main-help-overlay");

    // The card's options button switches the overlay to the options help page.
    card->optionsButton.triggerClick();
    settle();
    EXPECT_TRUE (main->helpView.optionsHelp.isVisible());

    // Opened again: still one page, the card's.
    main->helpView.helpButton.triggerClick();
    // The overlay's own help button closes the overlay.
    settle();
    EXPECT_FALSE (main->helpView.isVisible());
    main->helpButton.triggerClick();
    settle();
    EXPECT_TRUE (main->helpView.optionsHelp.isVisible());
    // A second options click turns the page back to main help, and only one page shows.
    card->optionsButton.triggerClick();
    settle();
    EXPECT_TRUE (main->helpView.mainHelp.isVisible());
    EXPECT_FALSE (main->helpView.optionsHelp.isVisible());
    EXPECT_FALSE (main->helpView.firmwareHelp.isVisible());
}

// Showing the form stops the monitor; destroying the component while it shows must add one more
// stop line.
TEST_F (MainComponentTest, DestroyedWhileTheFormShowsStopsTheMonitorAgain)
{
    publish (5);
    const auto stopsBefore = stopLines();

    main.reset();

    EXPECT_EQ (stopLines(), stopsBefore + 1);
}

TEST_F (MainComponentTest, AudioBlocksAreSilentInTheirActiveRegionOnly)
{
    // Two channels of 64 samples, all 0.5, so any sample the callback touches shows up as changed.
    juce::AudioBuffer<float> buffer (2, 64);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (channel, i, 0.5f);

    // Start sample 16 and 32 samples: only indices 16 to 47 of each channel are in the active
    // region.
    main->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 16, 32));

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < 64; ++i)
        {
            // For example, sample 47 must read 0 and sample 48 must still read 0.5.
            const auto inside = i >= 16 && i < 48;
            EXPECT_EQ (buffer.getSample (channel, i), inside ? 0.0f : 0.5f) << channel << " " << i;
        }
    }
}
} // namespace shelltest
