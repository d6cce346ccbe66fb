#pragma once

#include "support/ScopedEnvironmentVariable.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <string>

namespace vesktest
{
/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool runUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for the given time. */
void runFor (int milliseconds);

/** Lets every message posted so far run, and what those post in turn, a few rounds deep. */
void settle();

/** How often the text stands in the log files under the given home folder. */
int countInLog (const juce::File& home, const juce::String& text);

/** How many descriptors this process has open (the entries of /proc/self/fd). */
int countOpenDescriptors();

/** Runs the scenario in a child run of this test program and expects it to end
    there normally. A scenario that aborts the program (a thread killed by force,
    say), is still running after hangLimitMs, or returns a problem fails the
    calling test, and the program running the tests goes on. The scenario returns
    what it found wrong, empty when nothing; it is shown with the child's output. */
void expectCleanEndInChildRun (const std::function<std::string()>& scenario, int hangLimitMs = 120000);

/** Points HOME at a fresh temporary folder for its lifetime, so that logs, data
    folders and documents never touch the user's files. */
class TempHome
{
public:
    TempHome();
    ~TempHome();

    juce::File getFolder() const { return folder; }

private:
    juce::File folder;
    ScopedEnvironmentVariable homeVariable;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};
} // namespace vesktest
