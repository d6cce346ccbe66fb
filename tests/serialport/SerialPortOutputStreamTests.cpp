/*
 * Tests SerialPortOutputStream against a pseudo-terminal. write() queues bytes in buffer, counted
 * by bufferedBytes, and the "SerialOutThread" thread hands them to a PortWriter in chunks. The
 * tests check chunk sizes and order, whole lines from several threads, and a thread that cannot
 * start. They also check write failures, a far side that goes away, and that destructors finish in
 * time even when the device stops taking output. ChunkRecorder wraps the PortWriter to see each
 * chunk, and DiagnosticLog confirms when each thread starts and stops.
 */
#include "DiagnosticLog.h"
#include "WaitFor.h"
#include "serialport/SerialPortInputStream.h"
#include "serialport/SerialPortOutputStream.h"
#include "support/PseudoTerminal.h"
#include "support/ThreadStartFailure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <termios.h>
#include <thread>
#include <unistd.h>

using serialtest::DiagnosticLog;
using serialtest::waitFor;
using vesktest::PseudoTerminal;

namespace
{
// These tags and the messages checked below must match the text the streams report, letter for
// letter.
const juce::String writerTag ("SerialPortOutputStream::run");
const juce::String readerTag ("SerialPortInputStream::run");

/** Sees every chunk the writer hands to the system, which the far side cannot. */
class ChunkRecorder
{
public:
    // asked is the size passed to the writer; written is what it returned, which is less on a
    // short write and 0 or below on failure.
    struct Chunk
    {
        size_t asked;
        ssize_t written;
    };

    /** Forwards to write(2), or fails every call with the given result and errno. */
    SerialPortOutputStream::PortWriter writer (ssize_t failWith = 1, int failErrno = 0)
    {
        // A positive failWith forwards to write(2). Otherwise the call returns failWith with errno
        // set to failErrno, without touching fd; writer(-1, EIO) fails every call with -1 and EIO.
        // errno is saved before the lock and restored after it, so the locking and push_back
        // cannot change what the stream reads.
        return [this, failWith, failErrno] (int fd, const void* data, size_t size)
        {
            ssize_t written = failWith;

            if (failWith > 0)
                written = ::write (fd, data, size);
            else
                errno = failErrno;

            const int error = errno;
            {
                const std::lock_guard<std::mutex> sl (lock);
                chunks.push_back ({ size, written });
            }
            errno = error;
            return written;
            };
    }

    std::vector<Chunk> get() const
    {
        const std::lock_guard<std::mutex> sl (lock);
        return chunks;
    }

private:
    mutable std::mutex lock;
    std::vector<Chunk> chunks;
};

// Byte i is i % 251, which includes zero bytes. The sequence repeats every 251 bytes, out of step
// with 128-byte chunks, so a repeated or misplaced chunk changes the bytes compared.
std::string pattern (size_t size)
{
    std::string s;

    for (size_t i = 0; i < size; ++i)
        s += (char) (i % 251);

    return s;
}
} // namespace

TEST (SerialPortOutputStream, WriterThreadIsNamedAndReportsItsStart)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    SerialPortOutputStream output (&port);

    EXPECT_EQ (output.getThreadName(), "SerialOutThread");
    EXPECT_TRUE (log.waitFor (writerTag, "starting thread"));
    EXPECT_TRUE (output.isThreadRunning());
}

TEST (SerialPortOutputStream, WriterThatCannotStartClosesThePortSoTheLossIsNoticed)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    ASSERT_NE (port.portDescriptor.load(), -1);
    std::unique_ptr<SerialPortOutputStream> output;

    {
        // The stream is built while a ThreadStartFailure is in scope. The checks below expect no
        // running thread, a logged start failure and a closed port.
        const vesktest::ThreadStartFailure failure;
        output = std::make_unique<SerialPortOutputStream> (&port);
    }

    EXPECT_FALSE (output->isThreadRunning());
    EXPECT_TRUE (log.contains (writerTag, "could not start thread"));
    EXPECT_EQ (port.portDescriptor.load(), -1) << "a port nobody writes must not look connected";
}

TEST (SerialPortOutputStream, LongWriteGoesOutWholeInOrderInChunksOfAtMost128)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    ChunkRecorder recorder;
    SerialPort port (pty.getPath(), log.callback());
    SerialPortOutputStream output (&port, recorder.writer());

    const auto sent = pattern (300);
    // 300 bytes with no short write split as 128 + 128 + 44. If the pty takes less than asked,
    // later chunk sizes shift, so only the total and the 128 limit are checked then.
    EXPECT_TRUE (output.write (sent.data(), sent.size()));
    EXPECT_EQ (pty.receive (sent.size()), sent);
    // The far side can see every byte before the counter reaches 0, so the test waits for it.
    ASSERT_TRUE (waitFor ([&]
                          { return output.bufferedBytes.load() == 0; }));

    size_t total = 0;
    bool shortWrite = false;
    std::vector<size_t> sizes;

    for (const auto& c : recorder.get())
    {
        EXPECT_LE (c.asked, 128u);
        ASSERT_GT (c.written, 0);
        total += (size_t) c.written;
        shortWrite = shortWrite || (size_t) c.written != c.asked;
        sizes.push_back (c.asked);
    }

    EXPECT_EQ (total, sent.size());

    if (! shortWrite)
    {
        EXPECT_EQ (sizes, (std::vector<size_t> { 128, 128, 44 }));
    }

    EXPECT_TRUE (output.buffer.isEmpty());
}

TEST (SerialPortOutputStream, WritesFromSeveralThreadsEachArriveWhole)
{
    PseudoTerminal pty;
    // An empty debug callback: this port reports nothing.
    SerialPort port (pty.getPath(), {});
    SerialPortOutputStream output (&port);

    // Each line is one write; the far side must see whole lines, in each thread's order.
    constexpr int threads = 4;
    constexpr int linesEach = 50;
    std::vector<std::thread> writers;

    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&output, t]
                              {
                                  for (int i = 0; i < linesEach; ++i)
                                  {
                                      const auto line = "@100 " + std::to_string (t) + " " + std::to_string (i) + "\n";
                                      output.write (line.data(), line.size());
                                  } });

    for (auto& w : writers)
        w.join();

    std::string all;
    std::vector<int> next (threads, 0);
    int lines = 0;

    while (lines < threads * linesEach)
    {
        // Reads one byte at a time so each line is checked as soon as its newline arrives. An
        // empty chunk means nothing came within receive's default 10 s.
        const auto chunk = pty.receive (1);
        ASSERT_EQ (chunk.size(), 1u) << "after " << lines << " lines";
        all += chunk;

        if (chunk == "\n")
        {
            const auto parts = juce::StringArray::fromTokens (juce::String (all).trim(), " ", "");
            // Three tokens means no other line was mixed into this one. The index must equal the
            // next one expected for that thread, so each thread's lines arrive in order.
            ASSERT_EQ (parts.size(), 3) << all;
            EXPECT_EQ (parts[0], "@100");
            const int t = parts[1].getIntValue();
            ASSERT_TRUE (t >= 0 && t < threads);
            EXPECT_EQ (parts[2].getIntValue(), next[(size_t) t]++);
            all.clear();
            ++lines;
        }
    }
}

TEST (SerialPortOutputStream, WriteAfterTheWriterEndedIsQueuedAndNeverSent)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    ChunkRecorder recorder;
    SerialPort port (pty.getPath(), log.callback());
    SerialPortOutputStream output (&port, recorder.writer());

    // Closing the port ends the writer thread. Later writes still return true and queue their
    // bytes, an empty write adds none, and the writer function is never called.
    port.close();
    ASSERT_TRUE (log.waitFor (writerTag, "stoping thread"));
    ASSERT_TRUE (waitFor ([&]
                          { return ! output.isThreadRunning(); }));

    EXPECT_TRUE (output.write ("zdravo\n", 7));
    EXPECT_TRUE (output.write ("", 0));
    EXPECT_EQ (output.bufferedBytes.load(), 7);
    EXPECT_EQ (output.buffer.getSize(), 7u);
    EXPECT_TRUE (recorder.get().empty());
}

TEST (SerialPortOutputStream, WriteFailureClosesThePortAndEndsBothThreads)
{
    struct Case
    {
        const char* name;
        ssize_t result;
        int error;
    };

    // A write returning 0 is treated like one returning -1, and the logged errno is whatever the
    // writer left, 0 here.
    for (const auto& c : { Case { "write returns -1", -1, EIO }, Case { "write returns 0", 0, 0 } })
    {
        SCOPED_TRACE (c.name);
        PseudoTerminal pty;
        DiagnosticLog log;
        ChunkRecorder recorder;
        SerialPort port (pty.getPath(), log.callback());
        SerialPortOutputStream output (&port, recorder.writer (c.result, c.error));
        SerialPortInputStream input (&port);

        // The first chunk fails. The writer logs it and closes the port, and the reader then stops
        // too. Exactly one call is recorded, and all 8 bytes stay counted.
        output.write ("trigger\n", 8);

        ASSERT_TRUE (log.waitFor (writerTag, "stoping thread"));
        EXPECT_TRUE (log.contains (writerTag, "::write() couldn't write anything, errno: " + juce::String (c.error)));
        EXPECT_EQ (port.portDescriptor.load(), -1);
        EXPECT_TRUE (log.waitFor (readerTag, "stoping thread"));
        EXPECT_EQ (recorder.get().size(), 1u);

        // Unsent bytes stay queued.
        EXPECT_EQ (output.bufferedBytes.load(), 8);
    }
}

TEST (SerialPortOutputStream, FarSideGoneEndsBothThreadsAndClosesThePort)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    SerialPortOutputStream output (&port);
    SerialPortInputStream input (&port);
    ASSERT_TRUE (log.waitFor (readerTag, "starting thread"));
    ASSERT_TRUE (log.waitFor (writerTag, "starting thread"));

    // Either thread may meet the error first. The test therefore accepts a read or a write error
    // and at least one close of the port.
    pty.closeFarSide();

    ASSERT_TRUE (log.waitFor (readerTag, "stoping thread"));
    ASSERT_TRUE (log.waitFor (writerTag, "stoping thread"));
    EXPECT_EQ (port.portDescriptor.load(), -1);
    EXPECT_TRUE (waitFor ([&]
                          { return ! input.isThreadRunning() && ! output.isThreadRunning(); }));

    // One of the threads found the error and closed the port; the other saw it closed.
    const bool readError = log.findStartingWith (readerTag, "::read() returned ").isNotEmpty();
    const bool writeError = log.findStartingWith (writerTag, "::write()").isNotEmpty();
    EXPECT_TRUE (readError || writeError);
    EXPECT_GE (log.count ("SerialPort::close", "closing port:" + pty.getPath()), 1);

    // Later writes are accepted and dropped.
    EXPECT_TRUE (output.write ("zdravo\n", 7));
}

TEST (SerialPortOutputStream, PositionIsFixedAndFlushDoesNothing)
{
    PseudoTerminal pty;
    SerialPort port (pty.getPath(), {});
    SerialPortOutputStream output (&port);

    // The position is always -1, setPosition always fails, and flush changes neither.
    EXPECT_EQ (output.getPosition(), -1);
    EXPECT_FALSE (output.setPosition (0));
    EXPECT_FALSE (output.setPosition (10));
    output.flush();
    EXPECT_EQ (output.getPosition(), -1);
}

TEST (SerialPortOutputStream, DestructorsReturnWithinTheirBound)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    auto output = std::make_unique<SerialPortOutputStream> (&port);
    auto input = std::make_unique<SerialPortInputStream> (&port);
    ASSERT_TRUE (log.waitFor (readerTag, "starting thread"));
    ASSERT_TRUE (log.waitFor (writerTag, "starting thread"));

    // The owner's order: output, input, then the port.
    const auto start = std::chrono::steady_clock::now();
    output.reset();
    const auto outputTook = std::chrono::steady_clock::now() - start;
    input.reset();
    const auto bothTook = std::chrono::steady_clock::now() - start;

    EXPECT_LT (outputTook, std::chrono::milliseconds (5000));
    EXPECT_LT (bothTook, std::chrono::milliseconds (10000));
    EXPECT_TRUE (log.contains (writerTag, "stoping thread"));
    EXPECT_TRUE (log.contains (readerTag, "stoping thread"));
    EXPECT_NE (port.portDescriptor.load(), -1);
}

TEST (SerialPortOutputStream, DeviceThatStopsReadingDoesNotHoldTheWriterForever)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    auto output = std::make_unique<SerialPortOutputStream> (&port);

    // Far more than the pty holds while nobody reads the far side.
    const auto bytes = pattern (1 << 18);
    output->write (bytes.data(), bytes.size());

    // Wait until the pty is full and the writer makes no more headway.
    int previous = -1;
    // waitFor calls this repeatedly, and each call sleeps 300 ms, so stuck means two readings 300
    // ms apart were equal. previous starts at -1, so the first call never counts as stuck.
    ASSERT_TRUE (waitFor ([&]
                          {
                              const int now = output->bufferedBytes.load();
                              const bool stuck = now == previous;
                              previous = now;
                              std::this_thread::sleep_for (std::chrono::milliseconds (300));
                              return stuck; },
                          30000));
    ASSERT_GT (output->bufferedBytes.load(), 0);

    const auto start = std::chrono::steady_clock::now();
    output.reset();

    // The writer must stop within 5 s, and a full pty must not be logged as a write error.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (5000));
    EXPECT_TRUE (log.contains (writerTag, "stoping thread"));
    EXPECT_TRUE (log.findStartingWith (writerTag, "::write()").isEmpty());
}

TEST (SerialPortOutputStream, DeviceThatStopsAfterPollSaidWritableDoesNotHoldTheWriter)
{
    // The device stops taking output between poll() and write(): a write that
    // waits for room would wait for good, and with it the destructor.
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    ASSERT_NE (port.portDescriptor.load(), -1);
    std::atomic<int> writes { 0 };

    auto output = std::make_unique<SerialPortOutputStream> (&port, [&] (int fd, const void* data, size_t size)
                                                            {
                                                                ++writes;
                                                                ::tcflow (fd, TCOOFF);
                                                                return ::write (fd, data, size); });
    // The stream is destroyed on another thread so the test can time it and still end if it hangs.
    output->write ("trigger\n", 8);
    ASSERT_TRUE (waitFor ([&]
                          { return writes.load() > 0; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    std::atomic<bool> stopped { false };
    std::thread stopper ([&]
                         {
                             output.reset();
                             stopped = true; });

    const bool stoppedInTime = waitFor ([&]
                                        { return stopped.load(); },
                                        3000);

    // Let a stuck write go on, so that the test ends either way.
    ::tcflow (port.portDescriptor.load(), TCOON);
    stopper.join();

    EXPECT_TRUE (stoppedInTime);
    EXPECT_TRUE (log.contains (writerTag, "stoping thread"));

    // Waiting for room is no write error: the port stays open.
    EXPECT_TRUE (log.findStartingWith (writerTag, "::write()").isEmpty());
    EXPECT_NE (port.portDescriptor.load(), -1);
}

TEST (SerialPortOutputStream, WriterLateToStopIsWaitedForBeforeTheStreamGoes)
{
    // The writer thread is held in one write for longer than the destructor ever
    // waited, as a late scheduler could hold it: the stream, its writer function
    // among its fields, must still be there when the thread goes on.
    struct Hold
    {
        juce::WaitableEvent entered;
        std::atomic<bool> writerGone { false };
        std::atomic<bool> writerGoneDuringTheWrite { false };
    };

    /** Destroyed with the last copy of the writer function, which the stream keeps. */
    struct WriterMark
    {
        // Holds the shared Hold, so the flag can still be set after the lambda that owns this mark
        // is gone.
        explicit WriterMark (std::shared_ptr<Hold> h)
            : hold (std::move (h))
        {
        }
        ~WriterMark() { hold->writerGone = true; }
        std::shared_ptr<Hold> hold;
    };

    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    ASSERT_NE (port.portDescriptor.load(), -1);
    const auto hold = std::make_shared<Hold>();

    // The writer sleeps 7 s inside the first write, then records whether its own function had
    // already been destroyed, and fails with EAGAIN. The test expects false for that flag, showing
    // the destructor waited for the write. It expects true for writerGone after reset, showing the
    // stream dropped the function.
    auto output = std::make_unique<SerialPortOutputStream> (&port, [hold, mark = std::make_shared<WriterMark> (hold)] (int, const void*, size_t) -> ssize_t
                                                            {
                                                                // A copy: this function may be destroyed during the hold.
                                                                const auto h = hold;
                                                                h->entered.signal();
                                                                juce::Thread::sleep (7000);
                                                                h->writerGoneDuringTheWrite = h->writerGone.load();
                                                                errno = EAGAIN;
                                                                return -1; });
    output->write ("x", 1);
    ASSERT_TRUE (hold->entered.wait (10000));

    output.reset();

    EXPECT_FALSE (hold->writerGoneDuringTheWrite) << "the stream was destroyed while its thread was still in a write";
    EXPECT_TRUE (hold->writerGone);
    EXPECT_TRUE (log.contains (writerTag, "stoping thread"));
}
