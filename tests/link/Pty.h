#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace vesktest
{
/** A pseudo-terminal whose far end the test holds: the connection opens
    getPortPath() as its serial port, the test writes and reads the master. */
class Pty
{
public:
    Pty();
    ~Pty();

    juce::String getPortPath() const { return portPath; }

    /** Writes all the bytes to the port's reader. */
    void send (const std::string& bytes) const;

    /** Reads what the port's writer sent until the text ends with the expected
        tail or the time is up; returns everything read. */
    std::string readUntil (const std::string& tail, int timeoutMs = 5000);

    /** Reads whatever arrives within the time. */
    std::string readFor (int milliseconds);

    /** Closes the master end, as when the board vanishes. */
    void close();

    int getMasterDescriptor() const noexcept { return master; }

private:
    int master = -1;
    juce::String portPath;

    JUCE_DECLARE_NON_COPYABLE (Pty)
};
} // namespace vesktest
