/*
 * Tests a serial port wrapper against pseudo-terminals, a missing path and a plain file, checking
 * the messages it passes to its diagnostic callback, the terminal settings it applies and how it
 * gives its descriptor back. A DiagnosticLog gathers (tag, message) entries that each test
 * compares with an exact expected sequence. The helpers probe the port only from outside: one
 * reads the pseudo-terminal's far side to learn whether the port's side is still open, and one
 * opens the path anew to read the exclusive-access mark. The closing tests call close from several
 * threads at once, or while an output stream's writer is stuck inside a write.
 */
#include "DiagnosticLog.h"
#include "WaitFor.h"
#include "serialport/SerialPort.h"
#include "serialport/SerialPortOutputStream.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using serialtest::DiagnosticLog;
using vesktest::PseudoTerminal;
using Entry = DiagnosticLog::Entry;

namespace
{
// Each expected Entry pairs one of these tags with a message, so a message logged under the wrong
// tag fails the comparison.
const juce::String openTag ("SerialPort::open");
const juce::String closeTag ("SerialPort::close");
const juce::String configTag ("SerialPort::setConfig");

bool farSideSeesPortClosed (const PseudoTerminal& pty)
{
    // With no descriptor of the port's side left open, reading the far side fails at once.
    char c;
    // Any other result, such as a byte or another errno, counts as the port's side still being
    // open.
    return ::read (pty.farSide(), &c, 1) == -1 && errno == EIO;
}

/** What the next one to open the port finds: "free", "exclusive", or why its open failed. */
juce::String exclusiveMarkSeenByNextOpen (const juce::String& path)
{
    // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal, and
    // O_NONBLOCK keeps the open from waiting on the line.
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    // When the mark is set and the caller is not root, the open itself fails with EBUSY, so the
    // result is this strerror text rather than "exclusive".
    if (fd == -1)
        return "open() failed: " + juce::String (std::strerror (errno));

    int exclusive = 0;
    // TIOCGEXCL reads whether the terminal carries the exclusive mark, into exclusive as nonzero
    // or zero.
    const bool known = ioctl (fd, TIOCGEXCL, &exclusive) == 0;
    ::close (fd);

    if (! known)
        return "TIOCGEXCL failed";

    return exclusive != 0 ? "exclusive" : "free";
}

/** Closes the port while the writer thread holds its descriptor, and lets the writer go. */
void closeWhileTheWriterIsInAWrite (std::unique_ptr<SerialPort>& port)
{
    // inWrite tells the test that the writer has entered stalledWriter; writeMayEnd lets that call
    // return.
    std::atomic<bool> inWrite { false }, writeMayEnd { false };

    // Takes the bytes without sending them, so that the far side reads nothing.
    const auto stalledWriter = [&] (int, const void*, size_t size)
    {
        inWrite = true;
        serialtest::waitFor ([&]
                             { return writeMayEnd.load(); });
        // Reporting every byte as written gives the stream no partial write to retry.
        return (ssize_t) size;
    };

    // The stream is given stalledWriter in place of a real write, so its write blocks inside the
    // test's code.
    auto output = std::make_unique<SerialPortOutputStream> (port.get(), stalledWriter);
    output->write ("x", 1);
    EXPECT_TRUE (serialtest::waitFor ([&]
                                      { return inWrite.load(); }));

    // The close lands while stalledWriter still holds the descriptor it was passed.
    port->close();
    writeMayEnd = true;
    // The stream is destroyed here, before the caller's port, once its writer has been released.
    output.reset();
}
} // namespace

// Exactly three entries are expected: the open attempt, its ENOENT failure, and the close reported
// by the destructor.
TEST (SerialPort, MissingPathReportsOpenFailureAndSkipsConfiguration)
{
    DiagnosticLog log;
    const juce::String path ("/dev/vesk-no-such-port");

    {
        SerialPort port (path, log.callback());
        EXPECT_EQ (port.portDescriptor.load(), -1);
        // The expected text comes from strerror, so it matches whatever wording the C library
        // uses.
        EXPECT_EQ (log.entries(), (std::vector<Entry> { { openTag, "opening port:" + path }, { openTag, "open() failed: " + juce::String (std::strerror (ENOENT)) } }));
    }

    // The destructor still reports its close, and nothing of setConfig appears.
    EXPECT_EQ (log.entries().back(), Entry (closeTag, "closing port:" + path));
    EXPECT_EQ (log.entries().size(), 3u);
}

// A regular file opens but fails the terminal ioctl calls, so the port logs two errors and closes
// itself while still inside the scope.
TEST (SerialPort, FileThatIsNotATerminalIsClosedAgain)
{
    const auto file = juce::File::createTempFile (".port");
    ASSERT_TRUE (file.replaceWithText ("not a tty"));
    const auto path = file.getFullPathName();
    DiagnosticLog log;

    {
        SerialPort port (path, log.callback());
        EXPECT_EQ (port.portDescriptor.load(), -1);
        EXPECT_EQ (log.entries(),
                   (std::vector<Entry> { { openTag, "opening port:" + path },
                                         { openTag, "ioctl error, non critical" },
                                         { openTag, "can't get port settings to set timeouts" },
                                         { closeTag, "closing port:" + path } }));
    }

    // The temporary file is removed by hand, because createTempFile leaves it in place.
    file.deleteFile();
}

// Checks raw 8-N-1 settings at 19200 baud, read timeouts, non-blocking mode and the exclusive mark
// on a freshly opened pseudo-terminal.
TEST (SerialPort, OpensRawAt19200WithExclusiveAccess)
{
    PseudoTerminal pty;
    ASSERT_TRUE (pty.getPath().isNotEmpty());
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());

    const int fd = port.portDescriptor.load();
    ASSERT_NE (fd, -1);
    EXPECT_EQ (port.portPath, pty.getPath());
    // A successful open logs only its opening line.
    EXPECT_EQ (log.entries(), (std::vector<Entry> { { openTag, "opening port:" + pty.getPath() } }));

    termios t {};
    ASSERT_EQ (tcgetattr (fd, &t), 0);
    EXPECT_EQ (cfgetispeed (&t), (speed_t) B19200);
    EXPECT_EQ (cfgetospeed (&t), (speed_t) B19200);
    EXPECT_EQ (t.c_cc[VMIN], 0);
    // VMIN 0 with VTIME 5 lets a read return on the first byte or after 0.5 s, since VTIME counts
    // tenths of a second.
    EXPECT_EQ (t.c_cc[VTIME], 5);
    EXPECT_EQ (t.c_cflag & CSIZE, (tcflag_t) CS8);
    EXPECT_NE (t.c_cflag & CREAD, 0u);
    EXPECT_NE (t.c_cflag & CLOCAL, 0u);
    // No parity, one stop bit and no hardware flow control.
    EXPECT_EQ (t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // Non-canonical input with no echo, no signal characters and no extended processing.
    EXPECT_EQ (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Neither software flow control nor CR/NL translation nor stripping of the eighth bit is
    // applied, so input bytes arrive unchanged, and with OPOST clear output goes out unprocessed
    // too.
    EXPECT_EQ (t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ (t.c_oflag & OPOST, 0u);

    // The stream threads wait in poll(); no read or write ever waits in the system.
    EXPECT_NE (fcntl (fd, F_GETFL) & O_NONBLOCK, 0);

    int exclusive = 0;
    ASSERT_EQ (ioctl (fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ (exclusive, 1);
}

// The second close logs its message again but leaves the descriptor alone, so the log holds the
// open line and two close lines.
TEST (SerialPort, CloseReleasesTheDescriptorOnceAndRepeatsOnlyTheDiagnostic)
{
    PseudoTerminal pty;
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());
    ASSERT_NE (port.portDescriptor.load(), -1);

    port.close();
    EXPECT_EQ (port.portDescriptor.load(), -1);
    EXPECT_TRUE (farSideSeesPortClosed (pty));

    port.close();
    EXPECT_EQ (port.portDescriptor.load(), -1);
    EXPECT_EQ (log.count (closeTag, "closing port:" + pty.getPath()), 2);
    EXPECT_EQ (log.entries().size(), 3u);
}

TEST (SerialPort, CloseFromSeveralThreadsAtOnceClosesOnce)
{
    // Fifty rounds make it more likely that the three closes actually overlap in at least one of
    // them.
    for (int round = 0; round < 50; ++round)
    {
        PseudoTerminal pty;
        SerialPort port (pty.getPath(), {});
        ASSERT_NE (port.portDescriptor.load(), -1);

        std::atomic<bool> go { false };
        std::vector<std::thread> closers;

        for (int i = 0; i < 3; ++i)
            closers.emplace_back ([&]
                                  {
                                      // Each thread spins until go is set, so all three enter
                                      // close as close together as the scheduler allows.
                                      while (! go.load())
                                          std::this_thread::yield();
                                      port.close(); });

        go = true;

        for (auto& t : closers)
            t.join();

        EXPECT_EQ (port.portDescriptor.load(), -1);
        EXPECT_TRUE (farSideSeesPortClosed (pty));
    }
}

// Runs both the open-failure path and an explicit close with a default-constructed callback; the
// test needs only that neither one throws or crashes.
TEST (SerialPort, EmptyCallbackIsNeverCalled)
{
    SerialPort port ("/dev/vesk-no-such-port", {});
    EXPECT_EQ (port.portDescriptor.load(), -1);
    port.close();
}

// Each case lets the port go in a different way, then checks that the port's side is closed and
// that a fresh open finds the terminal free.
TEST (SerialPort, ClosedPortLeavesNoExclusiveMarkWhileTheFarSideStaysOpen)
{
    // On a pseudo-terminal the mark belongs to the terminal, not to the descriptor:
    // left behind while the far side stays open, it refuses the next open (a
    // reconnect) to everyone but root.
    struct Case
    {
        const char* name;
        std::function<void (std::unique_ptr<SerialPort>&)> letGo;
    };

    const Case cases[] = {
        { "close()", [] (std::unique_ptr<SerialPort>& port)
          { port->close(); } },
        { "destructor", [] (std::unique_ptr<SerialPort>& port)
          { port.reset(); } },
        { "close() while the writer is in a write, so that the writer closes it", closeWhileTheWriterIsInAWrite },
    };

    for (const auto& c : cases)
    {
        // SCOPED_TRACE adds the case name to every failure reported inside this iteration.
        SCOPED_TRACE (c.name);
        // A fresh pseudo-terminal per case keeps a mark left by one case from affecting the next.
        PseudoTerminal pty;
        // The callback type is named because make_unique cannot forward a bare braced initializer.
        auto port = std::make_unique<SerialPort> (pty.getPath(), SerialPort::DebugCallback {});
        ASSERT_NE (port->portDescriptor.load(), -1);

        c.letGo (port);

        EXPECT_TRUE (farSideSeesPortClosed (pty));
        EXPECT_EQ (exclusiveMarkSeenByNextOpen (pty.getPath()), juce::String ("free"));
    }
}

// Closing the first port by leaving its scope must leave nothing that makes the second open fail.
TEST (SerialPort, PortClosedWhileTheFarSideStaysOpenOpensAgain)
{
    // A reconnect, as any user makes it.
    PseudoTerminal pty;

    {
        SerialPort first (pty.getPath(), {});
        ASSERT_NE (first.portDescriptor.load(), -1);
    }

    DiagnosticLog log;
    SerialPort second (pty.getPath(), log.callback());
    EXPECT_NE (second.portDescriptor.load(), -1);
    // Only the opening line is logged, with no open() failure.
    EXPECT_EQ (log.entries(), (std::vector<Entry> { { openTag, "opening port:" + pty.getPath() } }));
}

TEST (SerialPort, PortHeldOpenIsReportedBusyToAUserWhoIsNotRoot)
{
    // Root opens the terminal despite the mark, so the expected EBUSY could not occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "exclusive access does not stop root";

    PseudoTerminal pty;
    SerialPort holder (pty.getPath(), {});
    ASSERT_NE (holder.portDescriptor.load(), -1);

    DiagnosticLog log;
    SerialPort second (pty.getPath(), log.callback());
    // The second port ends up without a descriptor and logs the EBUSY text from strerror.
    EXPECT_EQ (second.portDescriptor.load(), -1);
    EXPECT_EQ (log.entries(),
               (std::vector<Entry> { { openTag, "opening port:" + pty.getPath() },
                                     { openTag, "open() failed: " + juce::String (std::strerror (EBUSY)) } }));
}
