#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>
#include <vector>

namespace serialtest
{
/** Collects the port's diagnostics from every thread that reports them. */
class DiagnosticLog
{
public:
    using Entry = std::pair<juce::String, juce::String>;

    /** A debug callback that appends to this log; the log must outlive the port. */
    std::function<void (juce::String, juce::String)> callback();

    std::vector<Entry> entries() const;
    bool contains (const juce::String& tag, const juce::String& message) const;
    int count (const juce::String& tag, const juce::String& message) const;

    /** The first message of the tag that starts with the prefix, or an empty string. */
    juce::String findStartingWith (const juce::String& tag, const juce::String& prefix) const;

    /** Waits until the entry has been reported. */
    bool waitFor (const juce::String& tag, const juce::String& message, int timeoutMs = 10000) const;

private:
    mutable std::mutex lock;
    std::vector<Entry> log;
};
} // namespace serialtest
