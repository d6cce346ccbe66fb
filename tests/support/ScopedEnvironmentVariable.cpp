/*
 * Saves the variable's value, or the fact that it was unset, before overwriting it with setenv;
 * the destructor restores exactly that state.
 */
#include "support/ScopedEnvironmentVariable.h"

#include <cstdlib>

namespace vesktest
{
ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
    : name (variableName)
{
    if (const char* old = std::getenv (name))
    {
        hadPrevious = true;
        // The value is copied at once, because setenv below may invalidate the pointer that getenv
        // returned.
        previous = juce::String::fromUTF8 (old);
    }

    setenv (name, value.toRawUTF8(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (hadPrevious)
        setenv (name, previous.toRawUTF8(), 1);
    else
        unsetenv (name);
}

juce::String ScopedEnvironmentVariable::current (const char* variableName)
{
    const char* value = std::getenv (variableName);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}
} // namespace vesktest
