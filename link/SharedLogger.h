#pragma once

#include <juce_core/juce_core.h>

/** The one log file of a run, shared by every part that logs. Hold it through
    juce::SharedResourcePointer<SharedLogger>: the first holder creates the file,
    the last one deletes the logger. */
class SharedLogger
{
public:
    SharedLogger();

    /** Appends the message and CR LF to the file. Safe from any thread. */
    void logMessage (const juce::String& message) const;

    std::unique_ptr<juce::FileLogger> logger;

private:
    JUCE_DECLARE_NON_COPYABLE (SharedLogger)
};
