#pragma once

#include "jobs/BankLoader.h"
#include "jobs/BankOutcome.h"
#include "jobs/LongRunningAction.h"
#include "link/AppModel.h"
#include "link/HardwareModule.h"
#include "link/TyCmd.h"
#include "sim/SimRack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace banktest
{
/** A preset file's text: version, drum type and one "k=value" line per value. */
std::string presetText (int version, const std::string& drumType, const std::vector<float>& values);

/** Values 0, 1, 2, ... times the factor, with the first six set to values whose
    written form matters (100, 0.5, 32000, 0.0001, 1234567, 0.00001) when wanted. */
std::vector<float> presetValues (int count, float factor, bool withSpecialValues);

/** The "@100 k:value" lines of the values, as the module should receive them. */
std::vector<std::string> parameterLines (const std::vector<float>& values);

/** The text of the run's shared log. */
juce::String logText();

int countInLog (const juce::String& text);

/** Lines the module received that start with the prefix. */
std::vector<std::string> linesStartingWith (const vesksim::SimModule& sim, const std::string& prefix);

/** The bank upload's real parts without the controller: the model, board discovery
    through the tool stand-in over a simulated rack (its callback adds and removes
    modules as the controller does), the bank loader and its "LoadBank" thread. */
class BankFixture : public ::testing::Test
{
protected:
    static constexpr int longWaitMs = 30000;

    BankFixture();
    ~BankFixture() override;

    /** Plugs in a simulated module and waits until the system has it ready, its
        EEPROM reads answered; what the module received so far is forgotten. */
    vesk::HardwareModule* plugInReady (vesksim::ModuleSettings settings, vesksim::SimModule*& sim);

    juce::File writePreset (const juce::String& name, const std::string& text) const;

    bool startUpload (vesk::HardwareModule& module) { return startUpload (module, presetFolder); }
    bool startUpload (vesk::HardwareModule& module, const juce::File& folder);

    bool waitForOutcome (int timeoutMs = longWaitMs);

    /** The "sendingBankPresets" values every module's tree went through. */
    std::vector<bool> markChanges (const vesk::HardwareModule& module) const;

    vesktest::TempHome home;
    vesksim::SimRack rack;
    juce::File presetFolder;

    std::unique_ptr<vesk::AppModel> appModel;
    std::unique_ptr<vesk::TyCmd> tyCmd;
    std::unique_ptr<vesk::BankLoader> loader;
    std::unique_ptr<vesk::LongRunningAction> thread;

    std::vector<vesk::BankOutcome> outcomes;

private:
    class MarkRecorder;
    std::vector<std::unique_ptr<MarkRecorder>> recorders;
};
} // namespace banktest
