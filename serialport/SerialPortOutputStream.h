#pragma once

#include "serialport/SerialPort.h"

#include <atomic>
#include <functional>
#include <sys/types.h>

/** Queues bytes handed in as an output stream and writes them to a serial port on
    its own thread, at most 128 bytes per system call, so writers never wait on the
    device. */
class SerialPortOutputStream : public juce::OutputStream, public juce::Thread
{
public:
    /** Writes to the descriptor as write(2) does; tests pass one that also records
        the chunks, since the far side of a port cannot see them. */
    using PortWriter = std::function<ssize_t (int descriptor, const void* data, size_t numBytes)>;

    /** Starts the writer thread at once; the port is not owned. When the thread
        cannot start, this is reported and the port closed. */
    explicit SerialPortOutputStream (SerialPort* port, PortWriter writer = {});
    ~SerialPortOutputStream() override;

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;

    /** Queues the bytes; true always, also once the port is closed and nothing will be sent. */
    bool write (const void* dataToWrite, size_t numberOfBytes) override;

    void run() override;

    /** Called by the destructor between asking the thread to stop and waiting for it. */
    virtual void cancel();

    SerialPort* const port;

    // Changed under bufferLock; the writer tests it for zero without the lock.
    std::atomic<int> bufferedBytes { 0 };
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;
    juce::WaitableEvent dataWaiting;

private:
    const PortWriter portWriter;

    JUCE_DECLARE_NON_COPYABLE (SerialPortOutputStream)
};
