#pragma once

#include "jobs/Actions.h"
#include "link/HardwareModule.h"
#include "sim/SimRack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesktest
{
/** A controller over a simulated rack, with the stored board tool being the
    project's stand-in, set up the way start-up sets it up (versions 3, 5, 6, 7
    and the device-list callback) but with the monitor not yet started. */
class ControllerFixture : public ::testing::Test
{
protected:
    static constexpr int longWaitMs = 30000;

    ControllerFixture();
    ~ControllerFixture() override;

    /** What start-up does last: the no-module screen, then the device monitor. */
    void startMonitor();

    /** What the main component's destructor does: monitor stopped, controller gone. */
    void shutDown();

    vesk::HardwareModule* moduleAt (const std::string& location) const;
    int modulesAt (const std::string& location) const;

    /** Runs the message loop until the module at the location has completed a handshake. */
    vesk::HardwareModule* waitForReadyModule (const std::string& location, int timeoutMs = longWaitMs);

    vesksim::SimModule& plugIn (const std::string& location, const std::string& drumType, int firmware, const std::string& serial = {});

    juce::String logText() const;
    int countInLog (const juce::String& text) const;
    bool waitForLog (const juce::String& text, int count = 1, int timeoutMs = longWaitMs) const;

    bool waitForFinalOutcome (int timeoutMs = longWaitMs);

    /** Runs the message loop until the type a handshake recorded for the serial number
        is the board's own: a listing has shown the board at its port since. */
    bool waitForOwnType (const std::string& serial, int timeoutMs = longWaitMs) const;

    /** Runs the message loop until every table the model handed over for the
        known-devices file has reached it. */
    bool waitForSaves (int timeoutMs = longWaitMs) const;

    /** The board tool's list of one board, at the given serial port. */
    static std::string listingOf (const std::string& serial, const std::string& location, const std::string& port);

    static juce::String serialPortOf (const vesk::HardwareModule& module);

    // In sanitizer builds the stand-in's leak check at exit outlasts the 100 ms a
    // listing waits for the tool to end, and every listing would be thrown away.
    // Only child processes read this; the stand-in's own tests check its leaks.
    ScopedEnvironmentVariable sanitizerOptions { "ASAN_OPTIONS", ScopedEnvironmentVariable::current ("ASAN_OPTIONS") + ":detect_leaks=0" };
    TempHome home;
    vesksim::SimRack rack;
    std::unique_ptr<vesk::Actions> actions;

    std::vector<vesk::ViewId> views;
    std::vector<vesk::FirmwareUploadResult> results;
    std::vector<vesk::FirmwareUploadOutcome> outcomes;
};
} // namespace vesktest
