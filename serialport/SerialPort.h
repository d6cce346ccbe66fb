#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

/** One serial port, opened raw at 19200 baud for the two stream threads. Every
    diagnostic goes to the debug callback as a tag and a message. */
class SerialPort
{
public:
    using DebugCallback = std::function<void (juce::String tag, juce::String message)>;

    /** Opens and configures the port; the object exists either way, so test
        portDescriptor to learn whether the port opened. */
    SerialPort (juce::String path, DebugCallback callback);
    virtual ~SerialPort();

    void open();
    void setConfig();

    /** Safe to call at once from the reader, the writer and the owner's thread. */
    void close();

    /** Passes a diagnostic to the debug callback when one is set. */
    void report (const juce::String& tag, const juce::String& message) const;

    /** The open descriptor, or -1 once the port is closed. */
    std::atomic<int> portDescriptor { -1 };
    juce::String portPath;
    DebugCallback debugCallback;

    /** The system's reason the last open() failed ("Permission denied", say);
        empty after one that succeeded. */
    juce::String openError;

private:
    friend class SerialPortInputStream;
    friend class SerialPortOutputStream;

    // A stream thread holds the descriptor for the length of one system call, so
    // that a close on another thread cannot hand the number to a newly opened file
    // in the middle of that call; the last user closes it.
    int acquireDescriptor();
    void releaseDescriptor();

    std::mutex descriptorLock;
    int descriptorUsers = 0;
    int descriptorToClose = -1;

    JUCE_DECLARE_NON_COPYABLE (SerialPort)
};
