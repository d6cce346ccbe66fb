#pragma once

#include "link/AppModel.h"
#include "link/BoardDevice.h"
#include "link/SharedLogger.h"
#include "sim/RackFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace discovery
{
/** Runs the message loop until everything posted before this call has run. */
inline void drainMessages()
{
    bool done = false;
    juce::MessageManager::callAsync ([&done]
                                     { done = true; });
    ASSERT_TRUE (vesktest::runUntil ([&done]
                                     { return done; },
                                     10000));
}

/** Runs the message loop until every table the model handed over for its file has
    reached it; false when one has not in time (saves failing all along, say). */
inline bool waitForSaves (const vesk::AppModel& model, int timeoutMs = 60000)
{
    return vesktest::runUntil ([&model]
                               { return ! model.isSavingKnownDevices(); },
                               timeoutMs);
}

/** The text of the run's shared log. */
inline juce::String logText()
{
    juce::SharedResourcePointer<SharedLogger> log;
    return log->logger != nullptr ? log->logger->getLogFile().loadFileAsString() : juce::String();
}

inline int countInLog (const juce::String& needle)
{
    const auto text = logText();
    int count = 0;

    for (int i = text.indexOf (needle); i >= 0; i = text.indexOf (i + needle.length(), needle))
        ++count;

    return count;
}

/** An executable shell script in the folder. */
inline juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& body)
{
    auto file = folder.getChildFile (name);
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

/** A board as the rack file (and so the tool stand-in) lists it. */
inline vesksim::RackBoard rackBoard (const std::string& location,
                                     const std::string& serial,
                                     const std::string& model = "Teensy 3.2",
                                     const std::string& interfaceName = "Serial")
{
    vesksim::RackBoard b;
    b.tag = (serial.empty() ? location : serial) + "-Teensy";
    b.serial = serial;
    b.description = interfaceName == "HalfKay" ? "HalfKay" : "USB Serial";
    b.model = model;
    b.location = location;
    b.capabilities = interfaceName == "HalfKay" ? std::vector<std::string> { "unique", "upload", "reset" }
                                                : std::vector<std::string> { "unique", "run", "reboot", "serial" };
    b.interfaces = { { interfaceName, interfaceName == "HalfKay" ? "/dev/hidraw-" + location : "/dev/pts/sim-" + location } };
    return b;
}

inline juce::String locationsOf (const std::vector<vesk::BoardDevice>& boards)
{
    juce::StringArray names;

    for (const auto& b : boards)
        names.add (b.location);

    return names.joinIntoString (",");
}

/** Writes a rack file that the tool stand-in lists. */
class FakeRack
{
public:
    FakeRack()
    {
        // mkdtemp: a name no other test process can be given at the same moment.
        char pattern[] = "/tmp/vesk-rack-XXXXXX";
        const char* made = mkdtemp (pattern);
        EXPECT_NE (made, nullptr);
        folder = juce::File (juce::String (made != nullptr ? made : "/tmp/vesk-rack-fallback"));
        path = folder.getChildFile ("rack.txt").getFullPathName().toStdString();
        setenv ("VESK_SIM_RACK", path.c_str(), 1);
        write ({});
    }

    ~FakeRack()
    {
        unsetenv ("VESK_SIM_RACK");
        folder.deleteRecursively();
    }

    void write (const std::vector<vesksim::RackBoard>& boards,
                std::optional<std::string> raw = {},
                int exitStatus = 0,
                int delayMs = 0)
    {
        vesksim::RackFile file;
        file.boards = boards;
        file.rawListing = std::move (raw);
        file.listExitStatus = exitStatus;
        file.listDelayMs = delayMs;
        std::string error;
        ASSERT_TRUE (file.writeAtomically (path, error)) << error;
    }

    // In sanitizer builds the tool's own leak check at exit takes longer than the
    // 100 ms a listing allows, so the tools this test starts skip it.
    vesktest::ScopedEnvironmentVariable sanitizerOptions { "ASAN_OPTIONS", vesktest::ScopedEnvironmentVariable::current ("ASAN_OPTIONS") + ":detect_leaks=0" };
    juce::File folder;
    std::string path;
};
} // namespace discovery
