// vesk-sim: a simulated rack of drum modules, for the demo and for trying
// things by hand.
//
//   vesk-sim [--folder DIR] [--module SETTINGS]... [--demo]
//
// SETTINGS is a comma-separated list of key=value: type (kick, snare, hihat, clap,
// klonk), firmware, version (preset format), sd (0 or 1), serial, location,
// hello, delay-ms, bootloader (0 or 1). Without --module (or with --demo) the
// rack holds four modules. Without --folder the rack lives in a temporary
// folder, removed at the end.
//
// Prints "VESK_SIM_RACK=<rack file>" once the rack is ready, then runs until
// SIGINT, SIGTERM or SIGHUP.

#include "sim/SimRack.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

namespace
{
void usage()
{
    std::fprintf (stderr, "usage: vesk-sim [--folder DIR] [--module type=kick,firmware=7,version=4,sd=1,serial=N,location=usb-1-2,hello=TEXT,delay-ms=N,bootloader=0]... [--demo]\n");
}

bool parseInt (const std::string& text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol (text.c_str(), &end, 10);

    if (text.empty() || *end != 0 || v < -1000000 || v > 1000000)
        return false;

    value = static_cast<int> (v);
    return true;
}

bool parseModule (const std::string& text, vesksim::ModuleSettings& settings)
{
    size_t start = 0;

    while (start <= text.size())
    {
        const auto end = std::min (text.find (',', start), text.size());
        const auto item = text.substr (start, end - start);
        start = end + 1;

        if (item.empty())
            continue;

        const auto equals = item.find ('=');

        if (equals == std::string::npos)
            return false;

        const auto key = item.substr (0, equals);
        const auto value = item.substr (equals + 1);
        int number = 0;
        const bool isNumber = parseInt (value, number);

        if (key == "type")
            settings.drumType = value;
        else if (key == "hello")
            settings.helloValue = value;
        else if (key == "serial")
            settings.serial = value;
        else if (key == "location")
            settings.location = value;
        else if (! isNumber)
            return false;
        else if (key == "firmware")
            settings.firmware = number;
        else if (key == "version")
            settings.presetVersion = number;
        else if (key == "sd")
            settings.sdCard = number != 0;
        else if (key == "delay-ms")
            settings.replyDelay = std::chrono::milliseconds (number);
        else if (key == "bootloader")
            settings.inBootloader = number != 0;
        else
            return false;
    }

    return true;
}

std::vector<vesksim::ModuleSettings> demoModules()
{
    // One of each common type; the hihat runs older firmware and has no SD card.
    const struct
    {
        const char* type;
        int firmware, version;
        bool sd;
    } demo[] = { { "kick", 7, 4, true }, { "snare", 7, 2, true }, { "hihat", 5, 6, false }, { "clap", 7, 7, true } };

    std::vector<vesksim::ModuleSettings> modules;

    for (const auto& d : demo)
    {
        vesksim::ModuleSettings settings;
        settings.drumType = d.type;
        settings.firmware = d.firmware;
        settings.presetVersion = d.version;
        settings.sdCard = d.sd;
        modules.push_back (settings);
    }

    return modules;
}
} // namespace

int main (int argc, char** argv)
{
    std::string folder;
    std::vector<vesksim::ModuleSettings> modules;
    bool demo = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--folder" && i + 1 < argc)
        {
            folder = argv[++i];
        }
        else if (arg == "--module" && i + 1 < argc)
        {
            vesksim::ModuleSettings settings;

            if (! parseModule (argv[++i], settings))
            {
                std::fprintf (stderr, "vesk-sim: bad module '%s'\n", argv[i]);
                usage();
                return 2;
            }

            modules.push_back (settings);
        }
        else if (arg == "--demo")
        {
            demo = true;
        }
        else
        {
            usage();
            return 2;
        }
    }

    if (demo || modules.empty())
        for (const auto& m : demoModules())
            modules.push_back (m);

    // Signals are taken by sigwait below, never by the rack's threads.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGHUP);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    try
    {
        auto rack = folder.empty() ? std::make_unique<vesksim::SimRack>() : std::make_unique<vesksim::SimRack> (folder);

        for (const auto& m : modules)
        {
            const auto& module = rack->addModule (m);
            std::fprintf (stderr, "vesk-sim: %s %s firmware %d at %s (%s)\n", module.getTag().c_str(), m.drumType.c_str(), m.firmware, module.getPortPath().c_str(), module.getLocation().c_str());
        }

        std::printf ("%s=%s\n", vesksim::SimRack::environmentVariable, rack->getRackFilePath().c_str());
        std::fflush (stdout);

        int received = 0;
        sigwait (&signals, &received);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "vesk-sim: %s\n", e.what());
        return 1;
    }

    return 0;
}
