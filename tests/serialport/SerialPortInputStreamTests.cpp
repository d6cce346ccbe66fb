#include "DiagnosticLog.h"
#include "WaitFor.h"
#include "serialport/SerialPortInputStream.h"
#include "support/PseudoTerminal.h"
#include "support/ThreadStartFailure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using serialtest::DiagnosticLog;
using serialtest::waitFor;
using vesktest::PseudoTerminal;

namespace
{
const juce::String readerTag ("SerialPortInputStream::run");

/** A port on a fresh pty with its reader running. */
struct ReaderFixture
{
    ReaderFixture()
        : port (std::make_unique<SerialPort> (pty.getPath(), log.callback()))
        , input (std::make_unique<SerialPortInputStream> (port.get()))
    {
    }

    bool receive (const std::string& bytes)
    {
        const auto before = input->getTotalLength();
        pty.send (bytes);
        return waitFor ([&]
                        { return input->getTotalLength() == before + (juce::int64) bytes.size(); });
    }

    PseudoTerminal pty;
    DiagnosticLog log;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<SerialPortInputStream> input;
};
} // namespace

TEST (SerialPortInputStream, ReaderThreadIsNamedAndReportsItsStart)
{
    ReaderFixture f;
    EXPECT_EQ (f.input->getThreadName(), "SerialInThread");
    EXPECT_TRUE (f.log.waitFor (readerTag, "starting thread"));
    EXPECT_TRUE (f.input->isThreadRunning());
}

TEST (SerialPortInputStream, ReadsLines)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<juce::String> lines;
        int left;
    };

    const std::vector<Case> cases {
        { "CR LF ends a line, the rest stays", std::string ("ab\r\ncd"), { "ab" }, 2 },
        { "NUL is dropped", std::string ("a\0b\n", 4), { "ab" }, 0 },
        { "blanks and CR only", std::string ("  \t \r\n"), { "" }, 0 },
        { "a lone LF", std::string ("\n"), { "" }, 0 },
        { "two replies", std::string ("!hello kick_7\r\n!sd 1\r\n"), { "!hello kick_7", "!sd 1" }, 0 },
        { "surrounding blanks trimmed", std::string ("\t !firmware:7 \r\n"), { "!firmware:7" }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReaderFixture f;
        ASSERT_TRUE (f.receive (c.bytes));

        for (const auto& expected : c.lines)
            EXPECT_EQ (f.input->readNextLine(), expected);

        EXPECT_EQ (f.input->getTotalLength(), c.left);
    }
}

TEST (SerialPortInputStream, BytesAboveAsciiAreOneCharacterEach)
{
    ReaderFixture f;
    ASSERT_TRUE (f.receive ("x\xc3\xa9y\n"));

    const auto line = f.input->readNextLine();
    EXPECT_EQ (line.length(), 4);
    EXPECT_EQ (line[0], 'x');
    EXPECT_EQ (line[1], (juce::juce_wchar) 0xc3);
    EXPECT_EQ (line[2], (juce::juce_wchar) 0xa9);
    EXPECT_EQ (line[3], 'y');
}

TEST (SerialPortInputStream, PartialLineStaysBufferedUntilItsEndArrives)
{
    ReaderFixture f;
    ASSERT_TRUE (f.receive ("!quadSta"));

    // Without a line end the call takes what is there and does not wait.
    EXPECT_EQ (f.input->readNextLine(), "!quadSta");
    EXPECT_TRUE (f.input->isExhausted());

    ASSERT_TRUE (f.receive ("!quadState 1\r\n!q"));
    EXPECT_EQ (f.input->readNextLine(), "!quadState 1");
    EXPECT_EQ (f.input->getTotalLength(), 2);
}

TEST (SerialPortInputStream, ReadTakesWhatIsBufferedAndNeverWaits)
{
    ReaderFixture f;
    char out[10] = {};

    EXPECT_TRUE (f.input->isExhausted());
    EXPECT_EQ (f.input->read (out, 10), 0);

    ASSERT_TRUE (f.receive ("wxyz"));
    EXPECT_FALSE (f.input->isExhausted());
    EXPECT_EQ (f.input->read (out, 10), 4);
    EXPECT_EQ (std::string (out, 4), "wxyz");
    EXPECT_TRUE (f.input->isExhausted());
    EXPECT_EQ (f.input->getTotalLength(), 0);

    ASSERT_TRUE (f.receive ("12345"));
    EXPECT_EQ (f.input->read (out, 2), 2);
    EXPECT_EQ (std::string (out, 2), "12");
    EXPECT_EQ (f.input->read (out, 0), 0);
    EXPECT_EQ (f.input->getTotalLength(), 3);
    EXPECT_EQ (f.input->read (out, 10), 3);
    EXPECT_EQ (std::string (out, 3), "345");
}

TEST (SerialPortInputStream, ManyBytesArriveWholeAndInOrder)
{
    ReaderFixture f;
    std::string sent;

    for (int i = 0; i < 4000; ++i)
        sent += (char) ('a' + i % 26);

    ASSERT_TRUE (f.receive (sent));

    std::string got (sent.size(), '\0');
    EXPECT_EQ (f.input->read (got.data(), (int) got.size()), (int) sent.size());
    EXPECT_EQ (got, sent);
}

TEST (SerialPortInputStream, ClosedPortReadsNothingEvenWithBytesBuffered)
{
    ReaderFixture f;
    ASSERT_TRUE (f.receive ("!sd 1\n"));
    f.port->close();

    char out[4];
    EXPECT_EQ (f.input->read (out, 4), -1);
    EXPECT_EQ (f.input->readNextLine(), "");
    EXPECT_EQ (f.input->getTotalLength(), 6);
}

TEST (SerialPortInputStream, NullPortReadsNothing)
{
    SerialPortInputStream input (nullptr);
    char out[4];
    EXPECT_EQ (input.read (out, 4), -1);
    EXPECT_EQ (input.readNextLine(), "");
    EXPECT_TRUE (input.isExhausted());
}

TEST (SerialPortInputStream, PositionIsFixed)
{
    ReaderFixture f;
    ASSERT_TRUE (f.receive ("abc"));
    EXPECT_EQ (f.input->getPosition(), 0);
    EXPECT_FALSE (f.input->setPosition (2));
    EXPECT_FALSE (f.input->setPosition (0));
    EXPECT_EQ (f.input->getPosition(), 0);
    EXPECT_EQ (f.input->getTotalLength(), 3);
}

TEST (SerialPortInputStream, ClosedPortEndsTheReader)
{
    ReaderFixture f;
    ASSERT_TRUE (f.log.waitFor (readerTag, "starting thread"));
    f.port->close();

    // The reader notices within its read time-out.
    EXPECT_TRUE (f.log.waitFor (readerTag, "stoping thread"));
    EXPECT_TRUE (waitFor ([&]
                          { return ! f.input->isThreadRunning(); }));
    EXPECT_TRUE (f.log.findStartingWith (readerTag, "::read()").isEmpty());
}

TEST (SerialPortInputStream, ReaderThatCannotStartClosesThePortSoTheLossIsNoticed)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    ASSERT_NE (port.portDescriptor.load(), -1);
    std::unique_ptr<SerialPortInputStream> input;

    {
        const vesktest::ThreadStartFailure failure;
        input = std::make_unique<SerialPortInputStream> (&port);
    }

    EXPECT_FALSE (input->isThreadRunning());
    EXPECT_TRUE (log.contains (readerTag, "could not start thread"));
    EXPECT_EQ (port.portDescriptor.load(), -1) << "a port nobody reads must not look connected";
}

TEST (SerialPortInputStream, FarSideGoneIsAReadErrorThatClosesThePort)
{
    ReaderFixture f;
    ASSERT_TRUE (f.receive ("!hello"));
    ASSERT_TRUE (f.log.waitFor (readerTag, "starting thread"));

    f.pty.closeFarSide();

    // Generous wait for a slow machine; a reader that took the hang-up for its
    // time-out would spin here and never stop.
    ASSERT_TRUE (f.log.waitFor (readerTag, "stoping thread"));

    // A read in progress fails with EIO; one that starts after the hang-up returns 0.
    const auto error = f.log.findStartingWith (readerTag, "::read() returned ");
    EXPECT_TRUE (error == "::read() returned -1, errno: " + juce::String (EIO) || error == "::read() returned 0, errno: 0") << error;
    EXPECT_TRUE (f.log.contains ("SerialPort::close", "closing port:" + f.pty.getPath()));
    EXPECT_EQ (f.port->portDescriptor.load(), -1);
    EXPECT_TRUE (waitFor ([&]
                          { return ! f.input->isThreadRunning(); }));

    // What arrived before stays counted, though the closed port no longer hands it out.
    EXPECT_EQ (f.input->getTotalLength(), 6);
}

TEST (SerialPortInputStream, HungUpPortIsTakenForAReadErrorNotATimeOut)
{
    // A hung-up tty answers every read with 0 at once, as the read time-out does.
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    ASSERT_NE (port.portDescriptor.load(), -1);
    pty.closeFarSide();

    SerialPortInputStream input (&port);

    ASSERT_TRUE (log.waitFor (readerTag, "stoping thread"));
    EXPECT_TRUE (log.contains (readerTag, "::read() returned 0, errno: 0"));
    EXPECT_EQ (log.count ("SerialPort::close", "closing port:" + pty.getPath()), 1);
    EXPECT_EQ (port.portDescriptor.load(), -1);
    EXPECT_TRUE (waitFor ([&]
                          { return ! input.isThreadRunning(); }));
}

TEST (SerialPortInputStream, DestructorStopsTheReaderWithinItsBound)
{
    ReaderFixture f;
    ASSERT_TRUE (f.log.waitFor (readerTag, "starting thread"));

    const auto start = std::chrono::steady_clock::now();
    f.input.reset();
    const auto took = std::chrono::steady_clock::now() - start;

    // The destructor waits for its thread, which hears the stop within its read time-out.
    EXPECT_LT (took, std::chrono::milliseconds (5000));
    EXPECT_TRUE (f.log.contains (readerTag, "stoping thread"));
    EXPECT_NE (f.port->portDescriptor.load(), -1);
}

TEST (SerialPortInputStream, ReaderOnAPortWhoseReadNeverReturnsStillStops)
{
    // A fresh pty master with no far side: its reads ignore VTIME and wait for good.
    DiagnosticLog log;
    auto port = std::make_unique<SerialPort> ("/dev/ptmx", log.callback());
    ASSERT_NE (port->portDescriptor.load(), -1);

    auto input = std::make_unique<SerialPortInputStream> (port.get());
    ASSERT_TRUE (log.waitFor (readerTag, "starting thread"));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    std::atomic<bool> stopped { false };
    std::thread stopper ([&]
                         {
                             input.reset();
                             stopped = true; });

    // The destructor waits for its thread: a stuck read would hold it for good.
    const bool stoppedInTime = waitFor ([&]
                                        { return stopped.load(); },
                                        3000);

    if (! stoppedInTime)
    {
        // Free the stuck read, so that the test ends either way.
        const int fd = port->portDescriptor.load();
        ::unlockpt (fd);
        const int slave = ::open (::ptsname (fd), O_RDWR | O_NOCTTY);
        [[maybe_unused]] const auto n = ::write (slave, "x", 1);
        stopper.join();
        ::close (slave);
    }
    else
    {
        stopper.join();
    }

    EXPECT_TRUE (stoppedInTime);
    EXPECT_TRUE (log.contains (readerTag, "stoping thread"));
}

TEST (SerialPortInputStream, ReaderLateToStopIsWaitedForBeforeTheStreamGoes)
{
    // The reader is held with a byte in hand for longer than the destructor ever
    // waited, as a late scheduler could hold it: the buffer it then stores into,
    // a field of the stream, must still be there (a sanitizer build sees a buffer
    // used after it went, or its lock destroyed while held).
    ReaderFixture f;
    ASSERT_TRUE (f.receive ("a"));

    juce::WaitableEvent locked;
    std::thread holder ([&]
                        {
                            const juce::ScopedLock sl (f.input->bufferLock);
                            locked.signal();
                            juce::Thread::sleep (7000); });
    ASSERT_TRUE (locked.wait (10000));

    // Two bytes: once one of them is left on the port, the reader holds the other
    // and waits for the buffer's lock.
    f.pty.send ("bc");
    const bool readerHoldsAByte = waitFor ([&]
                                           {
                                               int pending = -1;
                                               return ::ioctl (f.port->portDescriptor.load(), FIONREAD, &pending) == 0 && pending == 1; });

    f.input.reset();
    holder.join();

    EXPECT_TRUE (readerHoldsAByte);
    EXPECT_TRUE (f.log.contains (readerTag, "stoping thread"));
}
