#include "DiagnosticLog.h"
#include "serialport/SerialPort.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using serialtest::DiagnosticLog;
using vesktest::PseudoTerminal;
using Entry = DiagnosticLog::Entry;

namespace
{
const juce::String openTag ("SerialPort::open");
const juce::String closeTag ("SerialPort::close");
const juce::String configTag ("SerialPort::setConfig");

bool farSideSeesPortClosed (const PseudoTerminal& pty)
{
    // With no descriptor of the port's side left open, reading the far side fails at once.
    char c;
    return ::read (pty.farSide(), &c, 1) == -1 && errno == EIO;
}
} // namespace

TEST (SerialPort, MissingPathReportsOpenFailureAndSkipsConfiguration)
{
    DiagnosticLog log;
    const juce::String path ("/dev/vesk-no-such-port");

    {
        SerialPort port (path, log.callback());
        EXPECT_EQ (port.portDescriptor.load(), -1);
        EXPECT_EQ (log.entries(), (std::vector<Entry> { { openTag, "opening port:" + path }, { openTag, "open() failed" } }));
    }

    // The destructor still reports its close, and nothing of setConfig appears.
    EXPECT_EQ (log.entries().back(), Entry (closeTag, "closing port:" + path));
    EXPECT_EQ (log.entries().size(), 3u);
}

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

    file.deleteFile();
}

TEST (SerialPort, OpensRawAt19200WithExclusiveAccess)
{
    PseudoTerminal pty;
    ASSERT_TRUE (pty.getPath().isNotEmpty());
    DiagnosticLog log;
    SerialPort port (pty.getPath(), log.callback());

    const int fd = port.portDescriptor.load();
    ASSERT_NE (fd, -1);
    EXPECT_EQ (port.portPath, pty.getPath());
    EXPECT_EQ (log.entries(), (std::vector<Entry> { { openTag, "opening port:" + pty.getPath() } }));

    termios t {};
    ASSERT_EQ (tcgetattr (fd, &t), 0);
    EXPECT_EQ (cfgetispeed (&t), (speed_t) B19200);
    EXPECT_EQ (cfgetospeed (&t), (speed_t) B19200);
    EXPECT_EQ (t.c_cc[VMIN], 0);
    EXPECT_EQ (t.c_cc[VTIME], 5);
    EXPECT_EQ (t.c_cflag & CSIZE, (tcflag_t) CS8);
    EXPECT_NE (t.c_cflag & CREAD, 0u);
    EXPECT_NE (t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ (t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ (t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ (t.c_oflag & OPOST, 0u);

    // The stream threads wait in poll(); no read or write ever waits in the system.
    EXPECT_NE (fcntl (fd, F_GETFL) & O_NONBLOCK, 0);

    int exclusive = 0;
    ASSERT_EQ (ioctl (fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ (exclusive, 1);
}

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

TEST (SerialPort, EmptyCallbackIsNeverCalled)
{
    SerialPort port ("/dev/vesk-no-such-port", {});
    EXPECT_EQ (port.portDescriptor.load(), -1);
    port.close();
}
