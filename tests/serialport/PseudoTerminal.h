#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace serialtest
{
/** A pseudo-terminal standing in for a module's serial port: the system opens
    getPath(), the test plays the module on the far side. */
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();

    juce::String getPath() const { return path; }
    int farSide() const { return master; }

    /** Sends bytes to the port, as the module would. */
    void send (const std::string& bytes);

    /** Collects what the port wrote until count bytes arrived or the time is up. */
    std::string receive (size_t count, int timeoutMs = 10000);

    /** Closes the far side, as an unplugged board does. */
    void closeFarSide();

private:
    int master = -1;
    juce::String path;

    JUCE_DECLARE_NON_COPYABLE (PseudoTerminal)
};
} // namespace serialtest
