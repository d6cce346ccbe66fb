#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace vesktest
{
/** A pseudo-terminal standing in for a module's serial port: the system opens
    getPath() as its port, the test plays the module on the far side (the
    master), raw so that bytes pass unchanged. The port's side is left to the
    system: once its last descriptor closes, reading the far side fails (EIO). */
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();

    /** The port's path; empty when no pseudo-terminal could be made. */
    juce::String getPath() const { return path; }

    /** The far side's descriptor, -1 once closed. */
    int farSide() const noexcept { return master; }

    /** Sends all the bytes to the port, as the module would. */
    void send (const std::string& bytes) const;

    /** Collects what the port wrote until count bytes arrived or the time is up;
        never reads past count. */
    std::string receive (size_t count, int timeoutMs = 10000);

    /** Collects what the port wrote until the text ends with the expected tail or
        the time is up; returns everything read. */
    std::string readUntil (const std::string& tail, int timeoutMs = 5000);

    /** Collects whatever the port writes within the time. */
    std::string readFor (int milliseconds);

    /** Closes the far side, as an unplugged board does. */
    void closeFarSide();

private:
    /** Appends what one read of at most maxBytes brings within waitMs; false on a
        read error other than an interruption. */
    bool readSome (std::string& text, size_t maxBytes, int waitMs);

    int master = -1;
    juce::String path;

    JUCE_DECLARE_NON_COPYABLE (PseudoTerminal)
};
} // namespace vesktest
