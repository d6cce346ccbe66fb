#pragma once

#include "Spawned.h"

#include "sim/SimRack.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace e2etest
{
/** An X server of its own on a free display number from 100 up, ended with the object. */
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();

    /** ":N", or empty when the server did not start. */
    std::string getName() const { return name; }

    /** The server's process id, or -1 when it did not start. */
    pid_t getServerPid() const { return server != nullptr ? server->getPid() : -1; }

private:
    void tryToStart (int displayNumber);

    std::unique_ptr<Spawned> server;
    std::string name;
};

/** Polls the condition every 20 ms until it holds or the time is up. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

/** The application binary under its own Xvfb, in a temporary HOME, with an
    optional simulated rack. Paths are found relative to this test program. */
class AppSession : public ::testing::Test
{
protected:
    static constexpr const char* windowTitle = "Vesk Drum Quenmar";

    // Generous: sanitizer builds start slowly on a loaded machine.
    static constexpr int longWaitMs = 90000;

    AppSession();
    ~AppSession() override;

    void SetUp() override;

    /** The built application, the simulator program and the window helper script. */
    static juce::File getAppBinary();
    static juce::File getSimulatorBinary();
    static juce::File getWindowScript();

    /** Variables every child gets: HOME, DISPLAY and, with a rack, VESK_SIM_RACK. */
    std::map<std::string, std::string> childEnvironment() const;

    /** Starts the simulator program with the demo rack, its output going to the file. */
    std::unique_ptr<Spawned> startSimulator (const juce::File& outputFile) const;

    /** Starts the application with the rack (when given) listed by the board tool. */
    void startApp (const std::string& rackFile = {});

    /** Waits for the window; its bounds on the screen, or empty after the time-out. */
    juce::Rectangle<int> waitForWindow();

    /** A real mouse click at a point of the window's content. */
    void clickAt (juce::Point<int> pointInWindow);

    /** The whole screen, also saved as <build>/snapshots/<name>.png. */
    juce::Image screenshot (const std::string& name);

    /** The part of a screenshot the window covers. */
    juce::Image windowArea (const juce::Image& screen) const;

    /** Sends WM_DELETE_WINDOW, as a window manager's close button does. */
    bool closeWindow();

    /** The same close, made to arrive while the program waits for the server's
        reply to a request of its own. */
    bool closeWindowWhileBusy();

    /** Waits for the application to end; its exit status, or -1 after the time-out. */
    int waitForAppEnd (int timeoutMs = longWaitMs);

    std::string logText() const;
    int countInLog (const std::string& text) const;
    bool waitForLog (const std::string& text, int count = 1, int timeoutMs = longWaitMs) const;

    /** What the application printed. */
    std::string appOutput() const;

    juce::File home;
    /** More variables for the application only (set before startApp). */
    std::map<std::string, std::string> appEnvironment;
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<Spawned> app;
    juce::Rectangle<int> windowBounds;
};

/** A rack whose modules run in this test program, so the test sees what they receive. */
class RackSession : public AppSession
{
protected:
    vesksim::SimModule& plugIn (const std::string& drumType, int firmware);

    /** The strip's card i: the centre of a control given in card coordinates. */
    static juce::Point<int> onCard (int index, juce::Point<int> pointInCard);

    vesksim::SimRack rack;
};
} // namespace e2etest
