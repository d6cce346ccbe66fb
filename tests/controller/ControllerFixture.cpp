/*
 * Builds a controller over a simulated rack and records every view, upload result and upload
 * outcome it publishes into the fixture's vectors. Helpers then run the message loop until a
 * condition on the module list, the log files or the known-devices saves holds. The log helpers
 * read files under the temporary home, so they see only this test's controller. Tests call
 * startMonitor after any extra setup. shutDown stops the monitor and drops the controller, and the
 * destructor calls it again, printing the log and each simulated module's received lines when the
 * test failed.
 */
#include "ControllerFixture.h"

#include <iostream>

namespace vesktest
{
ControllerFixture::ControllerFixture()
{
    rack.setEnvironment();
    actions = std::make_unique<vesk::Actions>();
    // The newest of these, 7, is what the tests expect a newly made module to be offered.
    actions->firmwareLibrary.versions = { 3, 5, 6, 7 };
    actions->installDeviceListCallback();

    // These lambdas capture this; the destructor resets the controller through shutDown before the
    // vectors they append to are destroyed.
    actions->viewSubject.get_observable().subscribe ([this] (vesk::ViewId v)
                                                     { views.push_back (v); });
    actions->uploadFirmwareAction.resultSubject.get_observable().subscribe ([this] (vesk::FirmwareUploadResult r)
                                                                            { results.push_back (r); });
    actions->firmwareOutcomeSubject.get_observable().subscribe ([this] (const vesk::FirmwareUploadOutcome& o)
                                                                { outcomes.push_back (o); });
}

ControllerFixture::~ControllerFixture()
{
    shutDown();

    if (HasFailure())
    {
        std::cout << "---- application log ----\n"
                  << logText() << "\n---- simulated modules ----\n";

        for (auto* m : rack.getModules())
        {
            std::cout << m->getTag() << " at " << m->getPortPath() << (m->isPortOpen() ? " (open)" : " (closed)") << " received:";

            for (auto& line : m->receivedLines())
                std::cout << " [" << line << "]";

            std::cout << "\n";
        }

        std::cout << "-------------------------" << std::endl;
    }
}

void ControllerFixture::startMonitor()
{
    actions->setView (vesk::ViewId::noModules);
    actions->tyCmd.startDeviceMonitor();
}

void ControllerFixture::shutDown()
{
    // A second call does nothing, so a test may shut down early and the destructor still runs
    // safely.
    if (actions == nullptr)
        return;

    actions->tyCmd.stopDeviceMonitor();
    actions.reset();
}

vesk::HardwareModule* ControllerFixture::moduleAt (const std::string& location) const
{
    // Returns the first match only, and the comparison is case-sensitive, so "USB-1-1" does not
    // find a module at "usb-1-1".
    for (const auto& m : actions->appModel.modules)
        if (m->device.location == juce::String (location))
            return m.get();

    return nullptr;
}

int ControllerFixture::modulesAt (const std::string& location) const
{
    int count = 0;

    for (const auto& m : actions->appModel.modules)
        if (m->device.location == juce::String (location))
            ++count;

    return count;
}

vesk::HardwareModule* ControllerFixture::waitForReadyModule (const std::string& location, int timeoutMs)
{
    // The runUntil result is ignored; the check is repeated below, so a timeout yields nullptr.
    runUntil ([&]
              {
                  auto* m = moduleAt (location);
                  return m != nullptr && m->connectionState.get() == vesk::ConnectionState::handshakeComplete; },
              timeoutMs);

    auto* m = moduleAt (location);
    return m != nullptr && m->connectionState.get() == vesk::ConnectionState::handshakeComplete ? m : nullptr;
}

vesksim::SimModule& ControllerFixture::plugIn (const std::string& location, const std::string& drumType, int firmware, const std::string& serial)
{
    vesksim::ModuleSettings settings;
    settings.location = location;
    settings.drumType = drumType;
    settings.firmware = firmware;

    // An empty serial leaves whatever default the settings carry.
    if (! serial.empty())
        settings.serial = serial;

    return rack.addModule (settings);
}

juce::String ControllerFixture::logText() const
{
    juce::String text;

    // Only top-level .log files are read, joined in the order findChildFiles returns them.
    for (const auto& f : home.getFolder().getChildFile (".config/Vesk").findChildFiles (juce::File::findFiles, false, "*.log"))
        text << f.loadFileAsString();

    return text;
}

int ControllerFixture::countInLog (const juce::String& text) const
{
    const auto log = logText();
    int count = 0;

    // Each search resumes after the previous match, so overlapping matches are not counted: "aa"
    // counts once in "aaa".
    for (int i = log.indexOf (text); i >= 0; i = log.indexOf (i + text.length(), text))
        ++count;

    return count;
}

bool ControllerFixture::waitForLog (const juce::String& text, int count, int timeoutMs) const
{
    return runUntil ([&]
                     { return countInLog (text) >= count; },
                     timeoutMs);
}

bool ControllerFixture::waitForFinalOutcome (int timeoutMs)
{
    // Requires at least one outcome and an idle upload action, so an outcome published mid-upload
    // is not yet final.
    return runUntil ([&]
                     { return ! outcomes.empty() && ! actions->uploadFirmwareAction.isBusy(); },
                     timeoutMs);
}

bool ControllerFixture::waitForOwnType (const std::string& serial, int timeoutMs) const
{
    // The trailing " : " keeps serial 123 from also matching a line for serial 1234.
    return waitForLog ("AppModel::Known device confirmed at its port : " + juce::String (serial) + " : ", 1, timeoutMs);
}

bool ControllerFixture::waitForSaves (int timeoutMs) const
{
    return runUntil ([&]
                     { return ! actions->appModel.isSavingKnownDevices(); },
                     timeoutMs);
}

std::string ControllerFixture::listingOf (const std::string& serial, const std::string& location, const std::string& port)
{
    // One "add" entry; serial 123 gives the tag "123-Teensy".
    return "[\n  {\"action\": \"add\", \"tag\": \"" + serial + "-Teensy\", \"serial\": \"" + serial + "\", "
           + "\"description\": \"USB Serial\", \"model\": \"Teensy 3.1\", \"location\": \"" + location + "\", "
           + "\"capabilities\": [\"unique\", \"run\", \"reboot\", \"serial\"], "
           + "\"interfaces\": [[\"Serial\", \"" + port + "\"]]}\n]\n";
}

juce::String ControllerFixture::serialPortOf (const vesk::HardwareModule& module)
{
    // The first interface named Serial in any letter case wins; a board with none yields an empty
    // string.
    for (const auto& [name, path] : module.device.interfaces)
        if (name.equalsIgnoreCase ("Serial"))
            return path;

    return {};
}
} // namespace vesktest
