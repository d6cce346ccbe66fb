#pragma once

#include "serialport/SerialPort.h"

#include <juce_events/juce_events.h>

#include <atomic>

/** Reads a serial port on its own thread, one byte per system call, into a
    locked buffer, and hands the bytes out as an input stream that never waits. */
class SerialPortInputStream : public juce::InputStream, public juce::ChangeBroadcaster, public juce::Thread
{
public:
    /** Starts the reader thread at once; the port is not owned. */
    explicit SerialPortInputStream (SerialPort* port);
    ~SerialPortInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;

    /** Takes up to maxBytesToRead buffered bytes; -1 once the port is closed. */
    int read (void* destBuffer, int maxBytesToRead) override;

    /** The buffered bytes up to the next line feed, NULs dropped, trimmed. */
    juce::String readNextLine() override;

    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    void run() override;

    /** Called by the destructor between asking the thread to stop and waiting for it. */
    virtual void cancel();

    SerialPort* const port;

    // Guarded by bufferLock; the line dispatcher scans the buffer under it.
    int bufferedBytes = 0;
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;

    /** 0: never send a change message, 1: after a byte equal to notifyChar, 2: after every byte. */
    std::atomic<int> notifyMode { 0 };
    std::atomic<char> notifyChar { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE (SerialPortInputStream)
};
