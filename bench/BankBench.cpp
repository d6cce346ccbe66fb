// Throughput of a preset-bank upload to one simulated module that answers at once.
//
// A bank of presets of 66 parameters (kick, the module's own preset format, so
// nothing is converted) is stored into a simulated module over its pty. Preset 0
// goes out at once; each later one waits for the "quadState" reply to the one
// before, which the 20 ms line dispatcher delivers, so the bound is one preset
// per dispatch tick: 50 presets per second. The program reports presets per
// second and the ratio to that bound (goal: at least 0.8).
//
// Usage: BankBench [presets per bank] [runs]

#include "jobs/BankLoader.h"
#include "jobs/LongRunningAction.h"
#include "link/AppModel.h"
#include "link/HardwareModule.h"
#include "link/TyCmd.h"
#include "sim/SimRack.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr double dispatchTicksPerSecond = 1000.0 / 20.0;
constexpr int parametersPerPreset = 66;

// Pumps the JUCE message loop in 1 ms slices until the condition holds. A condition that is
// already true returns at once without dispatching. On time-out it checks the condition once more,
// so a result that arrived in the last slice still counts.
bool runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return true;
}

/** HOME in a fresh temporary folder for the run, so no user file is touched. */
class ScratchHome
{
public:
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    ScratchHome()
    {
        char pattern[] = "/tmp/vesk-bench-XXXXXX";

        if (const char* made = mkdtemp (pattern))
            folder = juce::File (juce::String (made));

        // The old HOME is kept so the destructor can put it back. A HOME that was unset before is
        // unset again rather than left pointing at the deleted folder.
        if (const char* home = std::getenv ("HOME"))
            previous = home;

        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHome()
    {
        if (previous.has_value())
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");

        // Removes the bank and anything the application wrote under the scratch HOME.
        folder.deleteRecursively();
    }

    juce::File folder;

private:
    std::optional<std::string> previous;
};

// Each file starts with "4" and "kick", matching the simulated module's presetVersion and drumType
// set in runBench. Values are p*0.01 + k*0.5, so every preset differs: preset 2, parameter 3 gives
// 0.02 + 1.5 = 1.52. Three-digit padding (preset007.vsk) makes alphabetical order match numeric
// order below 1000 presets.
void writeBank (const juce::File& folder, int presets)
{
    folder.createDirectory();

    for (int p = 0; p < presets; ++p)
    {
        juce::String text ("4\nkick\n");

        for (int k = 0; k < parametersPerPreset; ++k)
            text << k << "=" << vesk::BankLoader::formatValue ((float) (p * 0.01 + k * 0.5)) << "\n";

        folder.getChildFile ("preset" + juce::String (p).paddedLeft ('0', 3) + ".vsk").replaceWithText (text);
    }
}

// One timed upload. stored is 0 when no outcome arrived before the time-out.
struct Run
{
    double seconds = 0.0;
    bool completed = false;
    int stored = 0;
};

// Builds the scratch HOME, the rack and the bank once. It then uploads the same bank to the same
// connected module on each run. Returns 0 only if every run completed and stored every preset.
int runBench (int presets, int runs)
{
    ScratchHome home;
    vesksim::SimRack rack;
    rack.setEnvironment();

    const auto bank = home.folder.getChildFile ("bank");
    writeBank (bank, presets);

    auto appModel = std::make_unique<vesk::AppModel>();
    auto tyCmd = std::make_unique<vesk::TyCmd>();
    auto loader = std::make_unique<vesk::BankLoader>();
    auto thread = std::make_unique<vesk::LongRunningAction> ("LoadBank");

    vesksim::ModuleSettings settings;
    settings.drumType = "kick";
    settings.presetVersion = 4;
    auto& sim = rack.addModule (settings);

    // Copies the simulated module's listing into a board record so the app model adds it as it
    // would a discovered device.
    vesk::BoardDevice board;
    const auto listing = sim.getListing();
    board.tag = listing->tag;
    board.location = listing->location;
    board.model = listing->model;
    board.serial = listing->serial;

    for (const auto& [name, path] : listing->interfaces)
        board.interfaces.emplace_back (name, path);

    auto* module = appModel->addModuleFromDevice (board);

    // A null module or a handshake that takes longer than 30 s ends the bench with 1 before any
    // upload.
    if (module == nullptr || ! runUntil ([module]
                                         { return module->connectionState.get() == vesk::ConnectionState::handshakeComplete; },
                                         30000))
    {
        std::fprintf (stderr, "the simulated module did not complete its handshake\n");
        return 1;
    }

    // Let the EEPROM reads of the handshake pass before measuring.
    runUntil ([module]
              { return module->moduleProperties.hasProperty ("4"); },
              30000);

    // Written by the loader's observer. It is reset before each run so an earlier run's outcome is
    // never taken for the current one.
    std::optional<vesk::BankOutcome> outcome;
    loader->outcomeSubject.get_observable().subscribe ([&outcome] (const vesk::BankOutcome& o)
                                                       { outcome = o; });

    std::vector<Run> results;

    for (int r = 0; r < runs; ++r)
    {
        outcome.reset();
        const auto start = juce::Time::getMillisecondCounterHiRes();

        if (! loader->startUpload (*thread, *module, bank, *tyCmd, *appModel))
        {
            std::fprintf (stderr, "the upload did not start\n");
            return 1;
        }

        // The time-out grows with the bank: 1 s per preset plus 30 s. With 128 presets that is 158
        // 000 ms, far above the 2.56 s the bound allows.
        runUntil ([&outcome]
                  { return outcome.has_value(); },
                  presets * 1000 + 30000);

        const auto end = juce::Time::getMillisecondCounterHiRes();
        // A timed-out run still records its elapsed time, with completed false and stored 0.
        results.push_back ({ (end - start) / 1000.0, outcome.has_value() && outcome->completed, outcome.has_value() ? outcome->presetsStored : 0 });
        tyCmd->stopDeviceMonitor();
        // The loader's thread must have stopped before the next run starts on it. The wait is up
        // to 10 s.
        runUntil ([&thread]
                  { return ! thread->isThreadRunning(); },
                  10000);
    }

    std::printf ("bank of %d presets x %d parameters, %d runs\n", presets, parametersPerPreset, runs);

    std::vector<double> rates;
    bool allComplete = true;

    for (size_t r = 0; r < results.size(); ++r)
    {
        // For example, 128 presets stored in 3.2 s gives 40 presets/s, a ratio of 0.8.
        const auto rate = results[r].stored / results[r].seconds;
        rates.push_back (rate);
        allComplete = allComplete && results[r].completed && results[r].stored == presets;
        std::printf ("run %zu: %s, %d stored in %.3f s: %.1f presets/s, ratio to the bound %.3f\n",
                     r + 1,
                     results[r].completed ? "completed" : "NOT completed",
                     results[r].stored,
                     results[r].seconds,
                     rate,
                     rate / dispatchTicksPerSecond);
    }

    std::sort (rates.begin(), rates.end());
    // This takes index size/2 of the sorted rates: index 1 for three runs. With an even count it
    // is the upper of the two middle values.
    const auto median = rates[rates.size() / 2];
    std::printf ("median: %.1f presets/s, ratio to the bound of %.0f presets/s: %.3f\n", median, dispatchTicksPerSecond, median / dispatchTicksPerSecond);
    // The goal needs every run complete as well as the median ratio.
    std::printf ("goal ratio 0.8: %s\n", allComplete && median / dispatchTicksPerSecond >= 0.8 ? "met" : "NOT met");

    // Destroys the four objects in reverse order of creation, while outcome, which the loader's
    // observer writes to, still exists. Without this, outcome would be destroyed first.
    tyCmd->stopDeviceMonitor();
    thread.reset();
    loader.reset();
    tyCmd.reset();
    appModel.reset();
    return allComplete ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // A non-numeric argument reads as 0 and is raised to 1. The defaults are 128 presets and 3
    // runs.
    const int presets = argc > 1 ? std::max (1, std::atoi (argv[1])) : 128;
    const int runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;

    // Must outlive runBench: runUntil needs the message manager it sets up.
    juce::ScopedJuceInitialiser_GUI juce;
    return runBench (presets, runs);
}
