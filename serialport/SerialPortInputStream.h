#pragma once

#include "serialport/SerialPort.h"

#include <juce_events/juce_events.h>

#include <atomic>

/** Reads a serial port on its own thread, one byte per system call, into a
    locked buffer, and hands the bytes out as an input stream that never waits.
    The thread waits for input in poll() with a short time-out, so that it hears a
    stop request in time, and drops any line longer than maxLineLength. */
class SerialPortInputStream : public juce::InputStream, public juce::ChangeBroadcaster, public juce::Thread
{
public:
    /** Starts the reader thread at once; the port is not owned. When the thread
        cannot start, this is reported and the port closed. */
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

    /** The longest line kept: a longer one is dropped whole, up to its line feed. */
    static constexpr int maxLineLength = 65536;

    /** How many over-long lines were dropped since the last call. */
    int takeDroppedLineCount();

    SerialPort* const port;

    // Guarded by bufferLock; the line dispatcher scans the buffer under it.
    int bufferedBytes = 0;
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;

    /** 0: never send a change message, 1: after a byte equal to notifyChar, 2: after every byte. */
    std::atomic<int> notifyMode { 0 };
    std::atomic<char> notifyChar { 0 };

private:
    /** Appends a received byte unless it belongs to an over-long line; true when kept. */
    bool store (unsigned char byte);

    // Guarded by bufferLock, like the buffer.
    int lineLength = 0; // bytes of the unfinished line received so far
    bool droppingLine = false;
    int droppedLines = 0;

    JUCE_DECLARE_NON_COPYABLE (SerialPortInputStream)
};
