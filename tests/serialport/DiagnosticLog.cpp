/*
 * Keeps a thread-safe record of (tag, message) pairs. callback() hands out a function that appends
 * under the mutex from whatever thread reports. Every query takes the same mutex and either copies
 * or scans the list.
 */
#include "DiagnosticLog.h"

#include "WaitFor.h"

namespace serialtest
{
std::function<void (juce::String, juce::String)> DiagnosticLog::callback()
{
    return [this] (juce::String tag, juce::String message)
    {
        const std::lock_guard<std::mutex> sl (lock);
        log.emplace_back (std::move (tag), std::move (message));
        };
}

std::vector<DiagnosticLog::Entry> DiagnosticLog::entries() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return log;
}

bool DiagnosticLog::contains (const juce::String& tag, const juce::String& message) const
{
    return count (tag, message) > 0;
}

int DiagnosticLog::count (const juce::String& tag, const juce::String& message) const
{
    const std::lock_guard<std::mutex> sl (lock);
    // Counts entries whose tag and message both match exactly.
    return (int) std::count (log.begin(), log.end(), Entry (tag, message));
}

juce::String DiagnosticLog::findStartingWith (const juce::String& tag, const juce::String& prefix) const
{
    const std::lock_guard<std::mutex> sl (lock);

    for (const auto& e : log)
        if (e.first == tag && e.second.startsWith (prefix))
            return e.second;

    return {};
}

bool DiagnosticLog::waitFor (const juce::String& tag, const juce::String& message, int timeoutMs) const
{
    // Polls contains, which takes the lock only per check, so reporting threads can still append
    // while this waits.
    return serialtest::waitFor ([&]
                                { return contains (tag, message); },
                                timeoutMs);
}
} // namespace serialtest
