#include "link/SharedLogger.h"

SharedLogger::SharedLogger()
    : logger (juce::FileLogger::createDateStampedLogger ("Vesk", "VeskModularLog_", ".log", "Vesk Modular Manager"))
{
}

void SharedLogger::logMessage (const juce::String& message) const
{
    if (logger != nullptr)
        logger->logMessage (message);
}
