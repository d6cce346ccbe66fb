#include "AppSession.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace e2etest
{
namespace
{
    int countOccurrences (const std::string& text, const std::string& what)
    {
        int count = 0;

        for (auto i = text.find (what); i != std::string::npos; i = text.find (what, i + what.size()))
            ++count;

        return count;
    }

    juce::File buildFolder()
    {
        // The test program lives in <build>/tests.
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    }
} // namespace

//==============================================================================
XvfbDisplay::XvfbDisplay()
{
    // Never display 0 or the first few: JUCE programs without DISPLAY, such as the
    // headless tests running beside these, fall back to ":0.0" and would connect to
    // this server and die with it. A number that is taken makes Xvfb end at once.
    auto& random = juce::Random::getSystemRandom();

    for (int attempt = 0; attempt < 50 && name.empty(); ++attempt)
        tryToStart (100 + random.nextInt (800));
}

void XvfbDisplay::tryToStart (int displayNumber)
{
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    // Descriptor 3 of the child is made by dup2, which needs a different source.
    if (fds[1] == 3)
    {
        const int moved = ::fcntl (fds[1], F_DUPFD_CLOEXEC, 10);
        ::close (fds[1]);
        fds[1] = moved;
    }

    Spawned::Options options;
    options.descriptorThree = fds[1];
    auto candidate = std::make_unique<Spawned> (std::vector<std::string> { "/usr/bin/Xvfb", ":" + std::to_string (displayNumber), "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset" },
                                                options);
    ::close (fds[1]);

    // The server writes its display number once it accepts connections; the pipe
    // closes without it when the server ends.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (std::chrono::steady_clock::now() < end)
    {
        pollfd p { fds[0], POLLIN, 0 };

        if (::poll (&p, 1, 200) <= 0)
            continue;

        char c = 0;

        if (::read (fds[0], &c, 1) != 1 || c == '\n')
            break;

        number += c;
    }

    ::close (fds[0]);

    if (number.empty())
        return;

    name = ":" + number;
    server = std::move (candidate);
}

XvfbDisplay::~XvfbDisplay()
{
    if (server != nullptr)
    {
        server->sendSignal (SIGTERM);
        server->waitForEnd (10000);
    }
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return condition();

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

//==============================================================================
AppSession::AppSession()
{
    char pattern[] = "/tmp/vesk-e2e-home-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    home = juce::File (juce::String (made != nullptr ? made : "/tmp/vesk-e2e-home"));
    home.createDirectory();
}

AppSession::~AppSession()
{
    if (app != nullptr && ! app->hasEnded())
    {
        app->sendSignal (SIGKILL);
        app->waitForEnd (10000);
    }

    if (HasFailure())
        std::cout << "---- application log ----\n"
                  << logText() << "\n---- application output ----\n"
                  << appOutput() << "\n-------------------------" << std::endl;

    app.reset();
    display.reset();
    home.deleteRecursively();
}

void AppSession::SetUp()
{
    ASSERT_TRUE (getAppBinary().existsAsFile()) << getAppBinary().getFullPathName();
    display = std::make_unique<XvfbDisplay>();
    ASSERT_FALSE (display->getName().empty()) << "Xvfb did not start";

    // In place of a window manager: a program offers WM_DELETE_WINDOW only when the
    // atom exists as it starts, and the server is kept from resetting (-noreset).
    const auto prepared = runCommand ({ "/usr/bin/python3", getWindowScript().getFullPathName().toStdString(), "prepare" }, childEnvironment());
    ASSERT_EQ (prepared.exitStatus, 0) << prepared.output;
}

juce::File AppSession::getAppBinary()
{
    for (const auto* config : { "RelWithDebInfo", "Release", "Debug", "MinSizeRel", "" })
    {
        auto candidate = buildFolder().getChildFile ("VeskDrumQuenmar_artefacts").getChildFile (config).getChildFile ("Vesk Drum Quenmar");

        if (candidate.existsAsFile())
            return candidate;
    }

    return buildFolder().getChildFile ("VeskDrumQuenmar_artefacts/RelWithDebInfo/Vesk Drum Quenmar");
}

juce::File AppSession::getSimulatorBinary()
{
    return buildFolder().getChildFile ("bin/vesk-sim");
}

juce::File AppSession::getWindowScript()
{
    // This source file lies in <source>/tests/e2e.
    return juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("tools/demo/xwindow.py");
}

std::map<std::string, std::string> AppSession::childEnvironment() const
{
    return { { "HOME", home.getFullPathName().toStdString() },
             { "DISPLAY", display->getName() },
             { "XAUTHORITY", "" },
             { vesksim::SimRack::environmentVariable, "" } };
}

std::unique_ptr<Spawned> AppSession::startSimulator (const juce::File& outputFile) const
{
    Spawned::Options options;
    options.environment = childEnvironment();
    options.outputFile = outputFile.getFullPathName().toStdString();

    // Ended as it ends itself, also when this test program is killed: then it still
    // removes its rack's folder from the temporary folder.
    options.parentDeathSignal = SIGTERM;
    return std::make_unique<Spawned> (std::vector<std::string> { getSimulatorBinary().getFullPathName().toStdString(), "--demo" }, options);
}

void AppSession::startApp (const std::string& rackFile)
{
    auto environment = childEnvironment();

    if (! rackFile.empty())
        environment[vesksim::SimRack::environmentVariable] = rackFile;

    for (const auto& [name, value] : appEnvironment)
        environment[name] = value;

    Spawned::Options options;
    options.environment = environment;
    options.outputFile = home.getChildFile ("app-output.txt").getFullPathName().toStdString();
    app = std::make_unique<Spawned> (std::vector<std::string> { getAppBinary().getFullPathName().toStdString() }, options);
    ASSERT_TRUE (app->started());
}

juce::Rectangle<int> AppSession::waitForWindow()
{
    // The window is mapped at a default size before its content exists, and only
    // placed once the content is built, which ends with the device monitor's start.
    if (! waitForLog ("TyCmd::Start device monitor"))
        return {};

    const auto result = runCommand ({ "/usr/bin/python3", getWindowScript().getFullPathName().toStdString(), "wait", windowTitle, std::to_string (longWaitMs / 1000) },
                                    childEnvironment(),
                                    longWaitMs + 30000);

    if (result.exitStatus != 0)
        return {};

    const auto values = juce::StringArray::fromTokens (juce::String (result.output).trim().fromLastOccurrenceOf ("\n", false, false), " ", {});

    if (values.size() != 4)
        return {};

    windowBounds = { values[0].getIntValue(), values[1].getIntValue(), values[2].getIntValue(), values[3].getIntValue() };
    return windowBounds;
}

void AppSession::clickAt (juce::Point<int> pointInWindow)
{
    const auto p = windowBounds.getPosition() + pointInWindow;
    const auto result = runCommand ({ "/usr/bin/xdotool", "mousemove", "--sync", std::to_string (p.x), std::to_string (p.y), "click", "1" }, childEnvironment());
    EXPECT_EQ (result.exitStatus, 0) << result.output;
}

juce::Image AppSession::screenshot (const std::string& name)
{
    const auto folder = buildFolder().getChildFile ("snapshots");
    folder.createDirectory();
    const juce::TemporaryFile temp (folder.getChildFile (juce::String (name) + ".png"));

    const auto result = runCommand ({ "/usr/bin/import", "-window", "root", temp.getFile().getFullPathName().toStdString() }, childEnvironment());
    EXPECT_EQ (result.exitStatus, 0) << result.output;

    // Read before the rename: tests running side by side may save under the same name.
    const auto image = juce::ImageFileFormat::loadFrom (temp.getFile());
    temp.overwriteTargetFileWithTemporary();
    return image;
}

juce::Image AppSession::windowArea (const juce::Image& screen) const
{
    return screen.isValid() ? screen.getClippedImage (windowBounds) : juce::Image();
}

bool AppSession::closeWindow()
{
    const auto result = runCommand ({ "/usr/bin/python3", getWindowScript().getFullPathName().toStdString(), "close", windowTitle }, childEnvironment());
    return result.exitStatus == 0;
}

bool AppSession::closeWindowWhileBusy()
{
    const auto result = runCommand ({ "/usr/bin/python3", getWindowScript().getFullPathName().toStdString(), "close-while-busy", windowTitle }, childEnvironment());
    return result.exitStatus == 0;
}

int AppSession::waitForAppEnd (int timeoutMs)
{
    if (app == nullptr || ! app->waitForEnd (timeoutMs))
        return -1;

    return app->getExitStatus();
}

std::string AppSession::logText() const
{
    std::string text;

    for (const auto& f : home.getChildFile (".config/Vesk").findChildFiles (juce::File::findFiles, false, "*.log"))
        text += f.loadFileAsString().toStdString();

    return text;
}

int AppSession::countInLog (const std::string& text) const
{
    return countOccurrences (logText(), text);
}

bool AppSession::waitForLog (const std::string& text, int count, int timeoutMs) const
{
    return waitUntil ([&]
                      { return countInLog (text) >= count; },
                      timeoutMs);
}

std::string AppSession::appOutput() const
{
    return home.getChildFile ("app-output.txt").loadFileAsString().toStdString();
}

//==============================================================================
vesksim::SimModule& RackSession::plugIn (const std::string& drumType, int firmware)
{
    vesksim::ModuleSettings settings;
    settings.drumType = drumType;
    settings.firmware = firmware;
    return rack.addModule (settings);
}

juce::Point<int> RackSession::onCard (int index, juce::Point<int> pointInCard)
{
    // The strip lies 10 pixels inside the window; cards are 200 wide, 20 apart.
    return { 10 + 220 * index + pointInCard.x, 10 + pointInCard.y };
}
} // namespace e2etest
