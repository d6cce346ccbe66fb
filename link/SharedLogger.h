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

    /** Holds back what its own thread logs while it exists; the lines then go on
        (to the file, or to a Hold made before it) unless discarded. Other threads
        log as before. Made and destroyed on one thread, innermost first. */
    class Hold
    {
    public:
        explicit Hold (const SharedLogger& log);
        ~Hold();

        /** Drops the lines held so far and those still to come. */
        void discard() noexcept;

    private:
        friend class SharedLogger;

        const SharedLogger& log;
        Hold* const outer;
        juce::StringArray lines;
        bool discarded = false;

        JUCE_DECLARE_NON_COPYABLE (Hold)
    };

    std::unique_ptr<juce::FileLogger> logger;

private:
    JUCE_DECLARE_NON_COPYABLE (SharedLogger)
};
