// Start-up time, memory and idle CPU of the application binary.
//
// Runs the built application under an Xvfb of its own, in a temporary HOME, with
// a simulated rack of eight modules, and measures:
// - start-up: from starting the process to its window being shown (several runs);
// - resident memory once the eight modules have completed their handshakes;
// - CPU time while idle with the eight modules connected (the line dispatcher,
//   the board list poll, and the board tool's runs, which count as the
//   application's children), over a sample scaled to one minute;
// - closing: from the window's close request to the process's end, with the
//   eight modules connected (several runs).
//
// Usage: StartupBench [start-up runs] [idle sample seconds] [close runs]

#include "sim/SimRack.h"
#include "support/TiedChild.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* title = "Vesk Drum Quenmar";

/** A child process with the current environment; descriptor 3 and the output file
    optional. It is killed when this program ends, however it ends. */
pid_t spawn (const std::vector<std::string>& arguments, const std::string& outputFile = "/dev/null", int descriptorThree = -1)
{
    vesktest::TiedChildOptions options;

    for (char** e = environ; *e != nullptr; ++e)
        options.environment.emplace_back (*e);

    options.outputFile = outputFile;
    options.truncateOutput = true;
    options.descriptorThree = descriptorThree;
    return vesktest::startTiedChild (arguments, options);
}

/** Waits for the child to end; false after the time-out. */
bool waitForEnd (pid_t pid, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (Clock::now() < end)
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) == pid)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return false;
}

std::string runAndRead (const std::vector<std::string>& arguments, const juce::File& scratch)
{
    const auto pid = spawn (arguments, scratch.getFullPathName().toStdString());

    if (pid <= 0 || ! waitForEnd (pid, 120000))
        return {};

    return scratch.loadFileAsString().trim().toStdString();
}

/** Starts Xvfb on a free display from 100 up (JUCE programs without DISPLAY fall
    back to display 0) and sets DISPLAY; its pid, or -1. */
pid_t startXvfb()
{
    auto& random = juce::Random::getSystemRandom();

    for (int attempt = 0; attempt < 50; ++attempt)
    {
        int fds[2];

        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return -1;

        const auto display = ":" + std::to_string (100 + random.nextInt (800));
        const auto pid = spawn ({ "/usr/bin/Xvfb", display, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset" }, "/dev/null", fds[1]);
        ::close (fds[1]);

        // The number arrives once the server accepts connections; a taken one ends it at once.
        std::string number;
        char c = 0;
        pollfd p { fds[0], POLLIN, 0 };

        while (::poll (&p, 1, 30000) > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        ::close (fds[0]);

        if (! number.empty())
        {
            setenv ("DISPLAY", (":" + number).c_str(), 1);
            return pid;
        }

        waitForEnd (pid, 10000);
    }

    return -1;
}

juce::File buildFolder()
{
    // This program lives in <build>/bench.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

juce::File windowScript()
{
    // __FILE__ may be relative to the folder this program was built in, which is
    // where it lives: so it is found from any working folder.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile (__FILE__);
    return self.getParentDirectory().getParentDirectory().getChildFile ("tools/demo/xwindow.py");
}

double monotonicSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}

/** CPU seconds from a /proc stat file: its own (utime + stime) and its reaped children's (cutime + cstime). */
std::pair<double, double> cpuSecondsFrom (const juce::File& statFile)
{
    const auto stat = statFile.loadFileAsString();

    // Fields after the command name, which is in brackets and may hold blanks.
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

    if (fields.size() < 15)
        return {};

    // utime, stime, cutime, cstime are fields 14 to 17 of the whole line.
    const auto tick = 1.0 / (double) sysconf (_SC_CLK_TCK);
    return { (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) * tick,
             (double) (fields[13].getLargeIntValue() + fields[14].getLargeIntValue()) * tick };
}

/** CPU seconds of each of the process's threads, by thread name. */
std::map<std::string, double> threadCpuSeconds (pid_t pid)
{
    std::map<std::string, double> byName;

    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = task.getChildFile ("comm").loadFileAsString().trim().toStdString();
        byName[name] += cpuSecondsFrom (task.getChildFile ("stat")).first;
    }

    return byName;
}

long residentKilobytes (pid_t pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue();
}

int countInLog (const juce::File& home, const juce::String& text)
{
    int count = 0;

    for (const auto& f : home.getChildFile (".config/Vesk").findChildFiles (juce::File::findFiles, false, "*.log"))
    {
        const auto log = f.loadFileAsString();

        for (int i = log.indexOf (text); i >= 0; i = log.indexOf (i + text.length(), text))
            ++count;
    }

    return count;
}

bool waitForLog (const juce::File& home, const juce::String& text, int count, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (Clock::now() < end)
    {
        if (countInLog (home, text) >= count)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return false;
}

void closeApp (pid_t app, const juce::File& scratch)
{
    runAndRead ({ "/usr/bin/python3", windowScript().getFullPathName().toStdString(), "close", title }, scratch);

    if (! waitForEnd (app, 30000))
    {
        ::kill (app, SIGKILL);
        waitForEnd (app, 10000);
    }
}
/** Closes the window as a window manager does; the seconds from the close request
    to the process's end, or a negative number when it did not end. */
double closeAndTime (pid_t app, const juce::File& scratch)
{
    const auto sender = spawn ({ "/usr/bin/python3", windowScript().getFullPathName().toStdString(), "close", title }, scratch.getFullPathName().toStdString());
    bool senderDone = sender <= 0;
    double endedAt = -1.0;
    const auto end = Clock::now() + std::chrono::seconds (30);

    // Both are watched at once, in short steps, so that the end is seen when it happens.
    while (Clock::now() < end && (endedAt < 0.0 || ! senderDone))
    {
        int status = 0;

        if (endedAt < 0.0 && ::waitpid (app, &status, WNOHANG) == app)
            endedAt = monotonicSeconds();

        if (! senderDone && ::waitpid (sender, &status, WNOHANG) == sender)
            senderDone = true;

        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    if (endedAt < 0.0)
    {
        ::kill (app, SIGKILL);
        waitForEnd (app, 10000);
        return -1.0;
    }

    const auto sentAt = scratch.loadFileAsString().trim().getDoubleValue();
    return sentAt > 0.0 ? endedAt - sentAt : -1.0;
}
/** Whatever the benchmark started goes when it ends, also when it ends early. */
struct Leftovers
{
    ~Leftovers()
    {
        for (const auto pid : { app, xvfb })
        {
            if (pid > 0 && ::kill (pid, SIGTERM) == 0 && ! waitForEnd (pid, 10000))
            {
                ::kill (pid, SIGKILL);
                waitForEnd (pid, 10000);
            }
        }

        if (home != juce::File())
            home.deleteRecursively();
    }

    pid_t app = -1;
    pid_t xvfb = -1;
    juce::File home;
};
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 5;
    const int idleSeconds = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 20;
    const int closeRuns = argc > 3 ? juce::jmax (1, std::atoi (argv[3])) : 5;

    const auto app = buildFolder().getChildFile ("VeskDrumQuenmar_artefacts/RelWithDebInfo/Vesk Drum Quenmar");

    if (! app.existsAsFile())
    {
        std::fprintf (stderr, "StartupBench: no application at %s\n", app.getFullPathName().toRawUTF8());
        return 1;
    }

    char homePattern[] = "/tmp/vesk-bench-home-XXXXXX";

    if (mkdtemp (homePattern) == nullptr)
        return 1;

    const juce::File home (homePattern);
    Leftovers leftovers;
    leftovers.home = home;
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XAUTHORITY");

    const auto scratch = home.getChildFile ("scratch.txt");
    const auto xvfb = startXvfb();
    leftovers.xvfb = xvfb;

    if (xvfb <= 0)
    {
        std::fprintf (stderr, "StartupBench: Xvfb did not start\n");
        return 1;
    }

    // In place of a window manager, so that the window can be closed as usual.
    runAndRead ({ "/usr/bin/python3", windowScript().getFullPathName().toStdString(), "prepare" }, scratch);

    vesksim::SimRack rack;

    for (int i = 0; i < 8; ++i)
    {
        vesksim::ModuleSettings settings;
        settings.drumType = std::vector<std::string> { "kick", "snare", "hihat", "clap" }[(size_t) i % 4];
        rack.addModule (settings);
    }

    rack.setEnvironment();

    std::printf ("Application: %s\nEight simulated modules, Xvfb %s\n\n", app.getFullPathName().toRawUTF8(), getenv ("DISPLAY"));

    std::vector<double> startTimes;
    pid_t last = -1;

    for (int run = 0; run < runs; ++run)
    {
        // The watcher is ready before the application starts, so it costs the measurement nothing.
        const auto watcher = spawn ({ "/usr/bin/python3", windowScript().getFullPathName().toStdString(), "shown-at", title, "120" }, scratch.getFullPathName().toStdString());
        std::this_thread::sleep_for (std::chrono::milliseconds (500));

        const auto started = monotonicSeconds();
        const auto pid = spawn ({ app.getFullPathName().toStdString() });
        leftovers.app = pid;

        if (pid <= 0 || ! waitForEnd (watcher, 150000))
        {
            std::fprintf (stderr, "StartupBench: the window did not show\n");
            return 1;
        }

        const auto shownAt = scratch.loadFileAsString().trim().getDoubleValue();

        if (shownAt <= 0.0)
        {
            std::fprintf (stderr, "StartupBench: the window was not seen: %s\n", scratch.loadFileAsString().toRawUTF8());
            return 1;
        }

        startTimes.push_back (shownAt - started);
        std::printf ("start-up run %d: window shown after %.0f ms\n", run + 1, (shownAt - started) * 1000.0);

        if (run + 1 < runs)
        {
            closeApp (pid, scratch);
            leftovers.app = -1; // reaped
        }
        else
        {
            last = pid;
        }
    }

    auto sorted = startTimes;
    std::sort (sorted.begin(), sorted.end());
    std::printf ("start-up: first %.0f ms, median %.0f ms (goal: under 500 ms)\n\n", startTimes.front() * 1000.0, sorted[sorted.size() / 2] * 1000.0);

    const auto handshakes = runs * 8;

    if (! waitForLog (home, "HardwareModule::Handshake Complete for ", handshakes, 120000))
        std::printf ("warning: not every module completed its handshake\n");

    // Settled: cards drawn, options read back.
    std::this_thread::sleep_for (std::chrono::seconds (3));
    const auto rss = residentKilobytes (last);
    std::printf ("resident memory with eight modules: %.1f MB (goal: under 80 MB)\n", (double) rss / 1024.0);

    const auto statFile = juce::File ("/proc/" + juce::String (last) + "/stat");
    const auto before = cpuSecondsFrom (statFile);
    const auto threadsBefore = threadCpuSeconds (last);
    const auto wallBefore = monotonicSeconds();
    std::this_thread::sleep_for (std::chrono::seconds (idleSeconds));
    const auto after = cpuSecondsFrom (statFile);
    const auto threadsAfter = threadCpuSeconds (last);
    const auto wall = monotonicSeconds() - wallBefore;
    const auto scale = 60.0 / wall;
    const auto own = (after.first - before.first) * scale;
    const auto tool = (after.second - before.second) * scale;
    const auto perMinute = own + tool;

    std::printf ("idle CPU with eight modules: %.2f s per minute = %.2f %% of one core, over %.0f s (goal: under 2 %%)\n",
                 perMinute,
                 perMinute / 60.0 * 100.0,
                 wall);
    std::printf ("  the application's threads: %.2f s per minute; the board tool's runs: %.2f s per minute\n", own, tool);

    for (const auto& [name, seconds] : threadsAfter)
    {
        const auto it = threadsBefore.find (name);
        const auto used = (seconds - (it != threadsBefore.end() ? it->second : 0.0)) * scale;

        if (used >= 0.005)
            std::printf ("    %-20s %.2f s per minute\n", name.c_str(), used);
    }

    std::printf ("\n");
    std::vector<double> closeTimes;
    int handshakesSoFar = handshakes;

    for (int run = 0; run < closeRuns; ++run)
    {
        if (run > 0)
        {
            last = spawn ({ app.getFullPathName().toStdString() });
            leftovers.app = last;
            handshakesSoFar += 8;

            if (last <= 0 || ! waitForLog (home, "HardwareModule::Handshake Complete for ", handshakesSoFar, 120000))
            {
                std::fprintf (stderr, "StartupBench: the modules did not connect for closing\n");
                return 1;
            }

            // Settled, as above.
            std::this_thread::sleep_for (std::chrono::seconds (2));
        }

        const auto took = closeAndTime (last, scratch);
        leftovers.app = -1; // reaped either way

        if (took < 0.0)
        {
            std::fprintf (stderr, "StartupBench: the application did not end after its window was closed\n");
            return 1;
        }

        closeTimes.push_back (took);
        std::printf ("close run %d: the process ended %.0f ms after the close request\n", run + 1, took * 1000.0);
    }

    auto sortedClose = closeTimes;
    std::sort (sortedClose.begin(), sortedClose.end());
    std::printf ("close with eight modules: median %.0f ms, slowest %.0f ms (goal: under 500 ms)\n",
                 sortedClose[sortedClose.size() / 2] * 1000.0,
                 sortedClose.back() * 1000.0);

    return 0;
}
