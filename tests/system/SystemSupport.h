#pragma once

#include "link/SharedLogger.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace systemtest
{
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

/** The first of the texts that is missing from the log after the one before it,
    or "" when each follows the one before. */
inline juce::String firstOutOfOrder (const juce::StringArray& texts)
{
    const auto log = logText();
    int from = 0;

    for (const auto& t : texts)
    {
        const auto at = log.indexOf (from, t);

        if (at < 0)
            return t;

        from = at + t.length();
    }

    return {};
}

/** The names of this process's threads, as the system shows them. */
inline juce::StringArray threadNames()
{
    juce::StringArray names;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false, "*"))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());

    return names;
}
} // namespace systemtest
