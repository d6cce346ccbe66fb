/*
 * Sends each message to the calling thread's innermost Hold, or to the date-stamped file logger
 * when there is none. Holds stack per thread through outer, and a destroyed Hold replays its lines
 * through logMessage.
 */
#include "link/SharedLogger.h"

namespace
{
// The innermost hold of each thread.
thread_local SharedLogger::Hold* currentHold = nullptr;
} // namespace

SharedLogger::SharedLogger()
    : logger (juce::FileLogger::createDateStampedLogger ("Vesk", "VeskModularLog_", ".log", "Vesk Modular Manager"))
{
}

void SharedLogger::logMessage (const juce::String& message) const
{
    if (auto* hold = currentHold)
    {
        if (! hold->discarded)
            hold->lines.add (message);

        return;
    }

    if (logger != nullptr)
        logger->logMessage (message);
}

//==============================================================================
SharedLogger::Hold::Hold (const SharedLogger& logToUse)
    : log (logToUse)
    , outer (currentHold)
{
    currentHold = this;
}

SharedLogger::Hold::~Hold()
{
    jassert (currentHold == this);
    // Restored before replaying, so the held lines go one level out rather than back into this
    // Hold.
    currentHold = outer;

    if (! discarded)
        for (const auto& line : lines)
            log.logMessage (line);
}

void SharedLogger::Hold::discard() noexcept
{
    discarded = true;
    lines.clear();
}
