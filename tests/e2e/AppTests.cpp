/*
 * Runs the built application end to end under its own X server and checks the result on screen, in
 * the log and, with simulated modules, in what the modules received. NoModuleSession starts the
 * program without a rack and checks the window's size, place and empty screen. ModuleRackSession
 * plugs simulated modules into the in-process rack, starts the program with that rack's file, and
 * then waits for three things in turn: the window, one handshake per module, and one drawn card
 * per module. Because drawing happens on its own schedule, screen checks retake screenshots inside
 * waitUntil and count lit pixels in fixed rectangles. Every test ends by closing the window and
 * expecting exit status 0.
 */
#include "AppSession.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2etest
{
namespace
{
    /** Pixels in the area that are not black. */
    int countLitPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        const auto clipped = area.getIntersection (image.getBounds());
        int count = 0;

        // A pixel counts as lit when its brightness is above 0.15, so a near-black background does
        // not add to the count.
        for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
            for (int x = clipped.getX(); x < clipped.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.15f)
                    ++count;

        return count;
    }

    // Compares whole colours, so a change in any channel counts; unlike countLitPixels, it does
    // not clip the area to the images.
    int countDifferentPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    ++count;

        return count;
    }

    // A card's outline and title light up a fair part of its 200 x 260 area.
    constexpr int litCardMinimum = 1500;

    // Card i starts at 10 + 220 * i, which is the same layout onCard uses: index 2 gives x 450,
    // and the 20-pixel gaps fall between cards.
    juce::Rectangle<int> cardArea (int index)
    {
        return { 10 + 220 * index, 10, 200, 260 };
    }

    // Controls in a card's coordinates (the card is 200 x 260).
    const juce::Point<int> locateButton { 102, 134 };
    const juce::Point<int> loadBankButton { 102, 172 }; // below the locate button
    const juce::Point<int> upgradeButton { 102, 210 };
    const juce::Point<int> optionsCorner { 20, 20 };
    const juce::Point<int> alwaysLoadFromSdToggle { 100, 137 };
    // A rectangle in card coordinates; adding cardArea (0).getPosition() where it is used gives {
    // 154, 242, 50, 28 } in the window.
    const juce::Rectangle<int> versionLabel { 144, 232, 50, 28 };

    // The main window's own help button, and the overlay's, in window coordinates.
    const juce::Point<int> windowHelpButton { 22, 318 };
    // 110 pixels to the right of the window's own button, at the same height.
    const juce::Point<int> overlayHelpButton { 132, 318 };

    // rfind with position 0 can only match at the very start, so this is a starts-with test on
    // every line the module received.
    bool receivedLineStartingWith (const vesksim::SimModule& module, const std::string& prefix)
    {
        const auto lines = module.receivedLines();
        return std::any_of (lines.begin(), lines.end(), [&prefix] (const std::string& line)
                            { return line.rfind (prefix, 0) == 0; });
    }
} // namespace

//==============================================================================
class NoModuleSession : public AppSession
{
protected:
    /** Closes the window as a window manager does and expects a clean end. */
    void closeAndExpectCleanEnd()
    {
        ASSERT_TRUE (closeWindow());
        EXPECT_EQ (waitForAppEnd(), 0);
        EXPECT_EQ (countInLog ("--- Shutdown ---"), 1);
        // With the log kept in this test's temporary home, a single Initialise line shows the
        // program started once and was not started again before closing.
        EXPECT_EQ (countInLog ("--- Initialise ---"), 1);
    }
};

TEST_F (NoModuleSession, TitledFixedWindowShowsTheNoModuleScreenAndClosesCleanly)
{
    startApp();
    const auto bounds = waitForWindow();
    ASSERT_FALSE (bounds.isEmpty()) << "no window titled " << windowTitle;
    // With 1120 x 340 on the 1280 x 800 screen, centring gives (1280 - 1120) / 2 = 80 and (800 -
    // 340) / 2 = 230, the position checked next.
    EXPECT_EQ (bounds.getWidth(), 1120);
    EXPECT_EQ (bounds.getHeight(), 340);

    // Centred on the 1280 x 800 screen.
    EXPECT_EQ (bounds.getPosition(), juce::Point<int> (80, 230));

    juce::Image window;
    ASSERT_TRUE (waitUntil ([&]
                            {
                                window = windowArea (screenshot ("e2e-no-module"));
                                // The window can be mapped before it is painted, so screenshots
                                // are retaken until the logo's area holds more than 5000 lit
                                // pixels.
                                return window.isValid() && countLitPixels (window, { 350, 80, 423, 177 }) > 5000; },
                            longWaitMs));

    // The large logo over a black window, the connect text below it, no card.
    EXPECT_GT (countLitPixels (window, { 300, 280, 520, 40 }), 200);
    // Where the first card would sit: it must stay fully dark.
    EXPECT_EQ (countLitPixels (window, { 10, 10, 300, 60 }), 0);
    EXPECT_EQ (countLitPixels (window, { 0, 300, 40, 40 }), 0) << "the help button shows only with modules";

    closeAndExpectCleanEnd();
    EXPECT_GE (countInLog ("TyCmd::Stop device monitor"), 1);
}

TEST_F (NoModuleSession, AResizeRequestFromOutsideLeavesTheWindowAndItsContentAt1120By340)
{
    startApp();
    ASSERT_FALSE (waitForWindow().isEmpty()) << "no window titled " << windowTitle;

    // The ^ and $ anchors make the search match the exact title; every window that matches gets
    // the resize request.
    const auto found = runCommand ({ "/usr/bin/xdotool", "search", "--onlyvisible", "--name", std::string ("^") + windowTitle + "$" }, childEnvironment());
    ASSERT_EQ (found.exitStatus, 0) << found.output;
    const auto ids = juce::StringArray::fromLines (juce::String (found.output).trim());
    ASSERT_FALSE (ids.isEmpty());

    // What a window manager's resize, or any X client, asks for.
    for (const auto& id : ids)
        EXPECT_EQ (runCommand ({ "/usr/bin/xdotool", "windowsize", id.toStdString(), "1400", "600" }, childEnvironment()).exitStatus, 0);

    // The request reaches the window; give it time to take effect, then look.
    juce::Thread::sleep (1500);
    juce::Rectangle<int> bounds;
    EXPECT_TRUE (waitUntil ([&]
                            {
                                // Reads the bounds again through the window script each time, so
                                // the loop ends only once the window is back at 1120 x 340.
                                bounds = waitForWindow();
                                return bounds.getWidth() == 1120 && bounds.getHeight() == 340; },
                            10000))
        << bounds.toString();

    // The no-module screen laid out for 1120 x 340: the large logo centred, the text below it.
    juce::Image window;
    EXPECT_TRUE (waitUntil ([&]
                            {
                                window = windowArea (screenshot ("e2e-after-resize-request"));
                                return window.isValid() && countLitPixels (window, { 350, 80, 423, 177 }) > 5000; },
                            10000));
    EXPECT_GT (countLitPixels (window, { 300, 280, 520, 40 }), 200);

    closeAndExpectCleanEnd();
}

TEST_F (NoModuleSession, CloseArrivingWhileTheProgramWaitsForTheServerStillClosesIt)
{
    // The close reaches the program together with the reply to a request of its own
    // (it asks for the mouse position every 100 ms); nothing else happens on the
    // display afterwards, so the close must not wait for another event to be seen.
    startApp();
    ASSERT_FALSE (waitForWindow().isEmpty()) << "no window titled " << windowTitle;

    ASSERT_TRUE (closeWindowWhileBusy());
    // A shorter limit than the default: the close must take effect promptly, not only after some
    // later event.
    EXPECT_EQ (waitForAppEnd (10000), 0);
    EXPECT_EQ (countInLog ("--- Shutdown ---"), 1);
}

//==============================================================================
class ModuleRackSession : public RackSession
{
protected:
    void startWithModules (int count)
    {
        startApp (rack.getRackFilePath());
        ASSERT_FALSE (waitForWindow().isEmpty());
        // Handshake lines accumulate in the log, so count sets how many must appear in total, one
        // per plugged module.
        ASSERT_TRUE (waitForLog ("HardwareModule::Handshake Complete for ", count));
        ASSERT_TRUE (waitForCards (count));
    }

    bool waitForCards (int count)
    {
        return waitUntil ([&]
                          {
                              const auto window = windowArea (screenshot ("e2e-waiting-for-cards"));

                              if (! window.isValid())
                                  return false;

                              for (int i = 0; i < count; ++i)
                                  if (countLitPixels (window, cardArea (i)) < litCardMinimum)
                                      return false;

                              // The slot after the last card must stay dark, so an extra card also
                              // fails: with count 2, cardArea (2) at x 450 must have fewer than
                              // 1500 lit pixels.
                              return countLitPixels (window, cardArea (count)) < litCardMinimum; },
                          longWaitMs);
    }

    void closeAndExpectCleanEnd()
    {
        ASSERT_TRUE (closeWindow());
        EXPECT_EQ (waitForAppEnd(), 0);
        EXPECT_EQ (countInLog ("--- Shutdown ---"), 1);
    }
};

TEST_F (ModuleRackSession, PluggedModulesAppearAsCardsAndLocateTriggersTheModule)
{
    auto& kick = plugIn ("kick", 7);
    auto& snare = plugIn ("snare", 7);
    startWithModules (2);
    screenshot ("e2e-strip");

    clickAt (onCard (0, locateButton));

    ASSERT_TRUE (waitUntil ([&]
                            { return kick.getTriggerCount() + snare.getTriggerCount() > 0; },
                            longWaitMs));
    // The test does not assume which module holds card 0, so both counts are summed; exactly one
    // trigger means a single click sent a single locate.
    EXPECT_EQ (kick.getTriggerCount() + snare.getTriggerCount(), 1);
    // A zero wait only checks lines already received.
    EXPECT_TRUE (kick.waitForLine ("!trigger", std::chrono::milliseconds (0)) || snare.waitForLine ("!trigger", std::chrono::milliseconds (0)));

    closeAndExpectCleanEnd();
}

TEST_F (ModuleRackSession, HelpOverlayOpensOverTheFirstCardAndCloses)
{
    plugIn ("kick", 7);
    startWithModules (1);

    clickAt (windowHelpButton);

    // The overlay's corner-button line (overlay x 327, y 32) and the card centred under it.
    juce::Image window;
    ASSERT_TRUE (waitUntil ([&]
                            {
                                window = windowArea (screenshot ("e2e-help-overlay"));
                                // Overlay x 327 shown at window x 437 puts the overlay 110 pixels
                                // in; all 25 pixels of that one-pixel line must be lit.
                                return window.isValid() && countLitPixels (window, { 437, 32, 25, 1 }) == 25; },
                            longWaitMs));
    // The card moved from the strip's start to the centre, under the overlay.
    const juce::Rectangle<int> cardCornerInStrip { 10, 10, 90, 40 };
    // The centred card's left edge is (1120 - 200) / 2 = 460 in the 1120-wide window.
    EXPECT_GT (countLitPixels (window, { 460, 10, 200, 260 }), litCardMinimum);
    EXPECT_EQ (countLitPixels (window, cardCornerInStrip), 0);

    clickAt (overlayHelpButton);

    ASSERT_TRUE (waitUntil ([&]
                            {
                                window = windowArea (screenshot ("e2e-after-help"));
                                return window.isValid() && countLitPixels (window, { 437, 32, 25, 1 }) == 0; },
                            longWaitMs));
    EXPECT_GT (countLitPixels (window, cardArea (0)), litCardMinimum);
    // Back in the strip, the card's corner lights up again.
    EXPECT_GT (countLitPixels (window, cardCornerInStrip), 50);

    closeAndExpectCleanEnd();
}

TEST_F (ModuleRackSession, OptionsPageWritesTheOptionIntoTheModule)
{
    auto& kick = plugIn ("kick", 7);
    startWithModules (1);
    ASSERT_EQ (kick.getEeprom (0), 0);

    clickAt (onCard (0, optionsCorner));
    // The options page reads the module's options back before it is used.
    ASSERT_TRUE (waitUntil ([&]
                            { return receivedLineStartingWith (kick, "!eeprom 4"); },
                            longWaitMs));
    screenshot ("e2e-options-page");

    // Sent only after the read-back, so the click reaches a page that holds the module's values.
    clickAt (onCard (0, alwaysLoadFromSdToggle));

    ASSERT_TRUE (waitUntil ([&]
                            { return kick.getEeprom (0) == 1; },
                            longWaitMs));
    // The module saw the write command itself, not only the value it left behind.
    EXPECT_TRUE (kick.waitForLine ("!eepromW 0:1", std::chrono::milliseconds (0)));

    closeAndExpectCleanEnd();
}

TEST_F (ModuleRackSession, FirmwareUpgradeFlashesTheModuleAndTheCardShowsTheNewVersion)
{
    // Firmware 5 leaves room for the upgrade; afterwards the module is expected at 7.
    auto& kick = plugIn ("kick", 5);
    startWithModules (1);
    // Taken before the click, so any change in the version area comes from the upgrade.
    const auto before = windowArea (screenshot ("e2e-before-upgrade"));

    clickAt (onCard (0, upgradeButton));

    ASSERT_TRUE (kick.waitForFlashCount (1, std::chrono::milliseconds (longWaitMs)));
    EXPECT_EQ (kick.getFirmware(), 7);
    // After flashing, the module handshakes again, which makes a total of two lines for this one
    // module.
    ASSERT_TRUE (waitForLog ("HardwareModule::Handshake Complete for ", 2));

    // The version in the card's lower right changes; the card is back from its busy page.
    const auto versionArea = versionLabel + cardArea (0).getPosition();
    juce::Image after;
    ASSERT_TRUE (waitUntil ([&]
                            {
                                after = windowArea (screenshot ("e2e-after-upgrade"));
                                // The version area must change by more than 20 pixels while the
                                // card's upper part, { 10, 10, 200, 110 }, matches the earlier
                                // screenshot exactly.
                                return after.isValid() && countDifferentPixels (before, after, versionArea) > 20
                                       && countDifferentPixels (before, after, { 10, 10, 200, 110 }) == 0; },
                            longWaitMs));

    closeAndExpectCleanEnd();
}

TEST_F (ModuleRackSession, BankFromTheDemoPresetsReachesTheModule)
{
    // The build's demo presets: three kick presets of the module's format and one of
    // format 1, which the upload converts to the module's 66 parameters.
    const auto presets = getAppBinary().getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("demo-presets");
    // Exactly four files, matching the preset count the kick module must receive below.
    ASSERT_EQ (presets.findChildFiles (juce::File::findFiles, false, "kick-*.vsk").size(), 4) << presets.getFullPathName();

    // The folder chooser: JUCE runs zenity when it finds one; this one chooses the folder.
    const auto bin = home.getChildFile ("bin");
    bin.createDirectory();
    const auto zenity = bin.getChildFile ("zenity");
    zenity.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" >\"" + home.getChildFile ("zenity-arguments.txt").getFullPathName()
                                + "\"\necho \"" + presets.getFullPathName() + "\"\n",
                            false,
                            false,
                            "\n");
    zenity.setExecutePermission (true);
    const char* path = std::getenv ("PATH");
    appEnvironment["PATH"] = bin.getFullPathName().toStdString() + ":" + (path != nullptr ? path : "/usr/bin:/bin");

    auto& kick = plugIn ("kick", 7);
    plugIn ("snare", 7);
    startWithModules (2);

    clickAt (onCard (0, loadBankButton));

    ASSERT_TRUE (kick.waitForPresetCount (4, std::chrono::milliseconds (longWaitMs)));
    const auto arguments = home.getChildFile ("zenity-arguments.txt").loadFileAsString();
    EXPECT_TRUE (arguments.contains ("--directory\n")) << arguments;
    EXPECT_TRUE (arguments.contains ("--title=Choose preset folder\n")) << arguments;
    EXPECT_EQ (countInLog ("Actions::Load presets from " + presets.getFullPathName().toStdString()), 1);

    const auto saved = kick.getSavedPresets();
    ASSERT_EQ (saved.size(), 4u);

    for (const auto& [slot, lines] : saved)
    {
        // Each slot holds 66 lines, and line i starts with "i:", so the format-1 preset also
        // arrives converted to the module's full parameter list, in order.
        ASSERT_EQ (lines.size(), 66u) << "slot " << slot;

        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ (lines[i].rfind (std::to_string (i) + ":", 0), 0u) << "slot " << slot << ": " << lines[i];
    }

    EXPECT_EQ (countInLog ("kick-4-format-1.vsk to slot "), 1);
    // Files of the snare's drum type would show up in the log under their paths.
    EXPECT_EQ (countInLog ("/snare-"), 0) << "only the module's own drum type";

    // The upload's end restarts the device monitor.
    ASSERT_TRUE (waitForLog ("TyCmd::Start device monitor", 2));
    closeAndExpectCleanEnd();
}

//==============================================================================
TEST_F (NoModuleSession, DemoRackFromTheSimulatorProgramShowsFourCards)
{
    ASSERT_TRUE (getSimulatorBinary().existsAsFile()) << getSimulatorBinary().getFullPathName();

    const auto simOutput = home.getChildFile ("sim-output.txt");
    const auto simulator = startSimulator (simOutput);
    ASSERT_TRUE (simulator->started());

    std::string rackFile;
    ASSERT_TRUE (waitUntil ([&]
                            {
                                const auto text = simOutput.loadFileAsString();
                                rackFile = text.fromFirstOccurrenceOf ("VESK_SIM_RACK=", false, false).upToFirstOccurrenceOf ("\n", false, false).toStdString();
                                // The line counts only once it ends with a newline, so a rack path
                                // that is still being written is never used.
                                return ! rackFile.empty() && text.contains ("VESK_SIM_RACK=" + juce::String (rackFile) + "\n"); },
                            longWaitMs));

    startApp (rackFile);
    ASSERT_FALSE (waitForWindow().isEmpty());
    // Four handshakes, one for each demo module, before the cards are awaited.
    ASSERT_TRUE (waitForLog ("HardwareModule::Handshake Complete for ", 4));

    juce::Image window;
    ASSERT_TRUE (waitUntil ([&]
                            {
                                window = windowArea (screenshot ("e2e-demo"));

                                if (! window.isValid())
                                    return false;

                                for (int i = 0; i < 4; ++i)
                                    if (countLitPixels (window, cardArea (i)) < litCardMinimum)
                                        return false;

                                return true; },
                            longWaitMs));

    for (const auto* type : { "kick", "snare", "hihat", "clap" })
        EXPECT_EQ (countInLog (std::string ("HardwareModule::Handshake Complete for ") + type), 1) << type;

    closeAndExpectCleanEnd();

    // Sent only after the application has ended; the simulator must then end on its own with
    // status 0.
    simulator->sendSignal (SIGTERM);
    ASSERT_TRUE (simulator->waitForEnd (longWaitMs));
    EXPECT_EQ (simulator->getExitStatus(), 0);
}
} // namespace e2etest
