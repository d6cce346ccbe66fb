#pragma once

#include <juce_core/juce_core.h>

namespace vesktest
{
/** Sets an environment variable for its lifetime, then gives it back the value it
    had, or removes it when it had none. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* name, const juce::String& value);
    ~ScopedEnvironmentVariable();

    /** The variable's value now, or an empty text when it is not set. */
    static juce::String current (const char* name);

private:
    const char* name;
    juce::String previous;
    bool hadPrevious = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};
} // namespace vesktest
