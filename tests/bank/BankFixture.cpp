/*
 * Holds the helpers shared by the bank tests and BankFixture, which wires the bank upload's parts
 * together without the controller. The text helpers build preset files and the expected serial
 * lines through BankLoader::formatValue, so expectations follow the loader's number formatting.
 * The fixture's device-list callback makes a module for each board with a Serial interface and
 * attaches a MarkRecorder that collects its sendingBankPresets values. A removed board loses its
 * recorder before the model removes its module. The log helpers read the shared logger's file as
 * text.
 */
#include "BankFixture.h"

#include "link/SharedLogger.h"

#include <iostream>

namespace banktest
{
// Lines are numbered from 0. For example, version 4, "kick" and the values {100, 0} give
// "4\nkick\n0=100\n1=0\n", the formatting the upload tests' "@100 0:100" and "@100 0:0" lines rely
// on.
std::string presetText (int version, const std::string& drumType, const std::vector<float>& values)
{
    std::string text = std::to_string (version) + "\n" + drumType + "\n";

    for (size_t k = 0; k < values.size(); ++k)
        text += std::to_string (k) + "=" + vesk::BankLoader::formatValue (values[k]).toStdString() + "\n";

    return text;
}

// Count 3, factor 2 and no specials give {0, 2, 4}. The specials overwrite only as many leading
// values as exist, so a count below six keeps its length.
std::vector<float> presetValues (int count, float factor, bool withSpecialValues)
{
    std::vector<float> values;

    for (int k = 0; k < count; ++k)
        values.push_back ((float) k * factor);

    const float special[] = { 100.0f, 0.5f, 32000.0f, 0.0001f, 1234567.0f, 0.00001f };

    if (withSpecialValues)
        for (size_t k = 0; k < std::size (special) && k < values.size(); ++k)
            values[k] = special[k];

    return values;
}

// Uses the same formatting and index order as presetText, so {100, 0} gives "@100 0:100" and "@100
// 1:0".
std::vector<std::string> parameterLines (const std::vector<float>& values)
{
    std::vector<std::string> lines;

    for (size_t k = 0; k < values.size(); ++k)
        lines.push_back ("@100 " + std::to_string (k) + ":" + vesk::BankLoader::formatValue (values[k]).toStdString());

    return lines;
}

//==============================================================================
class BankFixture::MarkRecorder : private juce::ValueTree::Listener
{
public:
    MarkRecorder (const vesk::HardwareModule& m)
        : module (&m)
        , location (m.device.location)
        , tree (m.state)
    {
        tree.addListener (this);
    }

    ~MarkRecorder() override { tree.removeListener (this); }

    // Only compared, never followed: the model may delete the module first (a lost port).
    const vesk::HardwareModule* module;
    // Copied from the board, so a removed board can still be matched once its module is gone.
    const juce::String location;
    std::vector<bool> changes;

private:
    // Listeners also hear property changes in child trees; only the module's own node counts here.
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override
    {
        if (changed == tree && property == juce::Identifier ("sendingBankPresets"))
            changes.push_back ((bool) changed[property]);
    }

    juce::ValueTree tree;
};

// Nothing starts the device monitor here; plugInReady does, after the simulated module is in the
// rack.
BankFixture::BankFixture()
{
    rack.setEnvironment();
    presetFolder = home.getFolder().getChildFile ("presets");
    presetFolder.createDirectory();

    appModel = std::make_unique<vesk::AppModel>();
    tyCmd = std::make_unique<vesk::TyCmd>();
    loader = std::make_unique<vesk::BankLoader>();
    thread = std::make_unique<vesk::LongRunningAction> ("LoadBank");

    // What the controller does with the board lists, without the firmware versions.
    tyCmd->runner->callback = [this] (std::vector<vesk::BoardDevice>& added, std::vector<vesk::BoardDevice>& removed)
    {
        // A module is made only for an interface named "Serial". When addModuleFromDevice returns
        // null, no recorder is made.
        for (auto& board : added)
            for (const auto& [name, path] : board.interfaces)
                if (name == "Serial")
                    if (auto* m = appModel->addModuleFromDevice (board))
                        recorders.push_back (std::make_unique<MarkRecorder> (*m));

        for (auto& board : removed)
        {
            // Recorders are matched by location, the field that a board in the removed list shares
            // with its module.
            recorders.erase (std::remove_if (recorders.begin(), recorders.end(), [&board] (const auto& r)
                                             { return r->location == board.location; }),
                             recorders.end());
            appModel->removeDevice (board);
        }
    };

    loader->outcomeSubject.get_observable().subscribe ([this] (const vesk::BankOutcome& o)
                                                       { outcomes.push_back (o); });
}

// The monitor stops first so no callback adds or removes modules during teardown. The job thread,
// loader, recorders and tool go next. The model goes last, after the log is printed.
BankFixture::~BankFixture()
{
    tyCmd->stopDeviceMonitor();
    thread.reset();
    loader.reset();
    recorders.clear();
    tyCmd.reset();

    if (HasFailure())
        std::cout << "---- application log ----\n"
                  << logText() << "\n-------------------------" << std::endl;

    appModel.reset();
}

// Waits first for a handshaken module at the simulation's location, then for the module to receive
// the "!eeprom 4" line, then for property "4" to appear. It returns null when either of the first
// two waits runs out.
vesk::HardwareModule* BankFixture::plugInReady (vesksim::ModuleSettings settings, vesksim::SimModule*& sim)
{
    sim = &rack.addModule (settings);
    tyCmd->startDeviceMonitor();

    const auto location = juce::String (sim->getLocation());
    vesk::HardwareModule* ready = nullptr;

    vesktest::runUntil ([&]
                        {
                            for (auto& m : appModel->modules)
                                if (m->device.location == location && m->connectionState.get() == vesk::ConnectionState::handshakeComplete)
                                    ready = m.get();

                            return ready != nullptr; },
                        longWaitMs);

    if (ready == nullptr || ! sim->waitForLine ("!eeprom 4", std::chrono::milliseconds (longWaitMs)))
        return nullptr;

    // The replies to the reads pass through the message loop before the module is quiet.
    vesktest::runUntil ([ready]
                        { return ready->moduleProperties.hasProperty ("4"); },
                        longWaitMs);
    sim->clearReceived();
    return ready;
}

// The text is written with "\n" line ends and no byte-order mark, so the file holds exactly the
// given text.
juce::File BankFixture::writePreset (const juce::String& name, const std::string& text) const
{
    auto file = presetFolder.getChildFile (name);
    file.replaceWithText (juce::String (text), false, false, "\n");
    return file;
}

bool BankFixture::startUpload (vesk::HardwareModule& module, const juce::File& folder)
{
    return loader->startUpload (*thread, module, folder, *tyCmd, *appModel);
}

bool BankFixture::waitForOutcome (int timeoutMs)
{
    return vesktest::runUntil ([this]
                               { return ! outcomes.empty(); },
                               timeoutMs);
}

// Matched by pointer only. A module without a recorder, or whose board was removed, gives an empty
// list.
std::vector<bool> BankFixture::markChanges (const vesk::HardwareModule& module) const
{
    for (const auto& r : recorders)
        if (r->module == &module)
            return r->changes;

    return {};
}

// Empty when no logger exists in this run.
juce::String logText()
{
    juce::SharedResourcePointer<SharedLogger> log;
    return log->logger != nullptr ? log->logger->getLogFile().loadFileAsString() : juce::String();
}

// The search resumes after each match, so occurrences do not overlap: "aa" in "aaa" counts once.
int countInLog (const juce::String& text)
{
    const auto log = logText();
    int count = 0;

    for (int i = log.indexOf (text); i >= 0; i = log.indexOf (i + text.length(), text))
        ++count;

    return count;
}

// rfind from position 0 can match only at the start, so it tests for the prefix.
std::vector<std::string> linesStartingWith (const vesksim::SimModule& sim, const std::string& prefix)
{
    std::vector<std::string> found;

    for (const auto& line : sim.receivedLines())
        if (line.rfind (prefix, 0) == 0)
            found.push_back (line);

    return found;
}
} // namespace banktest
