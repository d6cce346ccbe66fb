/*
 * Tests the serial link: how SerialConnection sorts received lines into responses, logs, ignored
 * and unknown lines, what bytes its commands put on the wire, how connect and disconnect behave
 * with ports that fail or vanish, and how SerialManager's timer dispatches buffered lines. Most
 * tests let a pseudo-terminal play the board, connect to its path, then either call the manager's
 * timerCallback directly after waitForBuffered, or pump the message loop with runUntil. Results
 * are checked through the Received recorder and through lines in the log file that each fixture
 * keeps in its temporary home.
 */
#include "LogFile.h"
#include "support/PseudoTerminal.h"
#include "support/TestSupport.h"
#include "support/ThreadStartFailure.h"

#include "link/ProtocolWords.h"
#include "link/SerialConnection.h"
#include "link/SerialManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Collects what the callbacks deliver; parameters only counts, since the tests only check that
// none arrive.
struct Received
{
    std::vector<std::pair<juce::String, juce::String>> responses;
    juce::StringArray logs;
    int parameters = 0;
};

void record (vesk::SerialConnection& c, Received& r)
{
    // The lambdas capture r by reference, so they write straight into the caller's Received.
    c.onResponse = [&r] (juce::String k, juce::String v)
    { r.responses.emplace_back (k, v); };
    c.onLog = [&r] (juce::String t)
    { r.logs.add (t); };
    c.onParameter = [&r] (juce::String, juce::String)
    { ++r.parameters; };
}

/** Waits, without running the message loop (so no dispatch happens), until the
    reader has buffered the given number of bytes. */
bool waitForBuffered (const vesk::SerialConnection& c, int bytes)
{
    // Five-second limit, checked every millisecond, so a reader that never catches up fails the
    // test instead of hanging it.
    const auto end = juce::Time::getMillisecondCounter() + 5000;

    while (c.getBufferedByteCount() < bytes)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

class SerialConnectionTest : public ::testing::Test
{
protected:
    // Declared before log, so by member order the temporary home exists before the shared logger
    // is obtained and outlives it.
    vesktest::TempHome home;
    juce::SharedResourcePointer<SharedLogger> log; // the run's log lives in the temporary home

    // Searches the log file in the temporary home for the line.
    bool logged (const juce::String& line) const { return vesktest::logHasLine (home.getFolder(), line); }
};
} // namespace

//==============================================================================
TEST (ProtocolWords, TablesHoldEveryWordOnce)
{
    // Sets count distinct words, so 21 and 13 are the numbers of different commands and replies.
    const std::set<juce::String> commandSet (vesk::commands::all.begin(), vesk::commands::all.end());
    const std::set<juce::String> replySet (vesk::replies::all.begin(), vesk::replies::all.end());

    EXPECT_EQ (commandSet.size(), 21u);
    EXPECT_EQ (replySet.size(), 13u);
    EXPECT_EQ (vesk::commands::all.front(), "zdravo");
    EXPECT_EQ (vesk::commands::saveAll, "save_all");
    EXPECT_EQ (vesk::commands::param100, "100");
    EXPECT_EQ (vesk::commands::all.back(), "sendConfig");
    EXPECT_EQ (vesk::replies::all.front(), "hello");
    EXPECT_EQ (vesk::replies::all.back(), "eeprom");
}

//==============================================================================
struct LineCase
{
    const char* line;
    const char* kind; // "response", "log", "ignored" or "unknown"
    const char* key;
    const char* value;
};

// Lets gtest name a failing case by its input line.
void PrintTo (const LineCase& c, std::ostream* os)
{
    *os << '"' << c.line << '"';
}

class LineClassification : public SerialConnectionTest, public ::testing::WithParamInterface<LineCase>
{
};

TEST_P (LineClassification, LineReachesTheRightReceiver)
{
    const auto& c = GetParam();
    vesk::SerialConnection connection;
    Received r;
    record (connection, r);

    // Called directly, with no port, to test the sorting alone.
    connection.handleLine (c.line);

    const juce::String kind (c.kind);
    // Unknown lines are expected in the log with this prefix followed by the raw line.
    const auto unknownLine = "SerialConnection:: Unknown Response :" + juce::String (c.line);

    if (kind == "response")
    {
        ASSERT_EQ (r.responses.size(), 1u);
        EXPECT_EQ (r.responses[0].first, c.key);
        EXPECT_EQ (r.responses[0].second, c.value);
    }
    else
    {
        EXPECT_TRUE (r.responses.empty());
    }

    if (kind == "log")
    {
        ASSERT_EQ (r.logs.size(), 1);
        EXPECT_EQ (r.logs[0], c.value);
    }
    else
    {
        EXPECT_TRUE (r.logs.isEmpty());
    }

    // No case reaches onParameter: "@" lines count as ignored here.
    EXPECT_EQ (r.parameters, 0);
    // The unknown-line log entry must appear for unknown cases and for no other kind.
    EXPECT_EQ (logged (unknownLine), kind == "unknown");
}

// The cases show the splitting rule: after "!", a space divides key from value if there is one
// ("!a:b c" gives "a:b" and "c"), else the first colon does ("!eeprom:2:1" gives "eeprom" and
// "2:1"). Case is kept, ":MODEL" is ignored while ":model" is unknown, and the empty line is
// unknown.
INSTANTIATE_TEST_SUITE_P (
    Lines,
    LineClassification,
    ::testing::Values (LineCase { "!hello:kick_1", "response", "hello", "kick_1" },
                       LineCase { "!hello kick_1", "response", "hello", "kick_1" },
                       LineCase { "!eeprom 2:1", "response", "eeprom", "2:1" },
                       LineCase { "!eeprom:2:1", "response", "eeprom", "2:1" },
                       LineCase { "!a:b c", "response", "a:b", "c" },
                       LineCase { "!firmware", "response", "firmware", "" },
                       LineCase { "!", "response", "", "" },
                       LineCase { "!HeLLo:x y", "response", "HeLLo:x", "y" },
                       LineCase { "#booting", "log", "", "booting" },
                       LineCase { "#", "log", "", "" },
                       LineCase { "@100 3:0.5", "ignored", "", "" },
                       LineCase { ":MODEL kick", "ignored", "", "" },
                       LineCase { ":model kick", "unknown", "", "" },
                       LineCase { "hello", "unknown", "", "" },
                       LineCase { "", "unknown", "", "" }));

// With no onLog set, a "#" line is logged as unknown, while a reply with no onResponse is dropped
// without a log line.
TEST_F (SerialConnectionTest, LogLineWithoutReceiverIsUnknownAndReplyWithoutReceiverIsDropped)
{
    vesk::SerialConnection connection;

    connection.handleLine ("#booting");
    connection.handleLine ("!hello:kick_1");

    EXPECT_TRUE (logged ("SerialConnection:: Unknown Response :#booting"));
    EXPECT_FALSE (logged ("SerialConnection:: Unknown Response :!hello:kick_1"));
}

//==============================================================================
TEST_F (SerialConnectionTest, CommandsGoOutAsExactBytes)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    ASSERT_TRUE (connection.connect (pty.getPath()));

    // A command goes out as "!", the word, then a space and the argument if there is one, then a
    // newline.
    connection.sendCommand (vesk::commands::zdravo, {});
    EXPECT_EQ (pty.readUntil ("\n"), "!zdravo\n");

    connection.sendCommand (vesk::commands::eepromW, "2:7");
    EXPECT_EQ (pty.readUntil ("\n"), "!eepromW 2:7\n");

    connection.sendCommand (vesk::commands::save, "12");
    connection.sendCommand (vesk::commands::trigger, {});
    EXPECT_EQ (pty.readUntil ("!trigger\n"), "!save 12\n!trigger\n");

    // writeLine sends the text as given, with no "!" added, and non-ASCII UTF-8 bytes arrive
    // unchanged.
    vesk::SerialConnection::writeLine (connection.output.get(), juce::String::fromUTF8 ("@100 1:\xc3\xa9\xe2\x82\xac"));
    EXPECT_EQ (pty.readUntil ("\n"), "@100 1:\xc3\xa9\xe2\x82\xac\n");

    EXPECT_TRUE (logged ("SerialConnection::connect to " + pty.getPath()));
    EXPECT_TRUE (logged ("SerialConnection:: serial port created."));
    EXPECT_TRUE (logged ("SerialConnection::sendCommand zdravo : "));
    EXPECT_TRUE (logged ("SerialConnection::sendCommand eepromW : 2:7"));
}

TEST_F (SerialConnectionTest, WriteLineToNoStreamDoesNothing)
{
    vesk::SerialConnection::writeLine (nullptr, "!zdravo");
    SUCCEED();
}

TEST_F (SerialConnectionTest, FailedConnectOnlyLogsCommands)
{
    // Obtained so the test can see that a failed connect never starts the shared timer.
    juce::SharedResourcePointer<vesk::SerialManager> manager;
    vesk::SerialConnection connection;
    const auto path = home.getFolder().getChildFile ("no-such-port").getFullPathName();

    EXPECT_FALSE (connection.connect (path));
    connection.sendCommand (vesk::commands::trigger, {});

    EXPECT_EQ (connection.input, nullptr);
    EXPECT_EQ (connection.output, nullptr);
    EXPECT_FALSE (manager->isTimerRunning());
    EXPECT_TRUE (logged ("SerialConnection::connect to " + path));
    EXPECT_TRUE (logged ("SerialConnection:: serial port does not exist."));
    EXPECT_TRUE (logged ("SerialConnection::sendCommand trigger : "));
    EXPECT_FALSE (logged ("SerialConnection:: serial port created."));
}

namespace
{
/** A port that will not open, and the reason the system gives for it. */
struct UnopenablePortCase
{
    const char* name;
    bool needsUserWhoIsNotRoot; // root opens what a normal user may not
    juce::String reason;
    // Prepares the unopenable port and returns its path, or an empty string if that setup failed;
    // holder keeps a SerialPort open for the whole test where one is needed.
    std::function<juce::String (vesktest::PseudoTerminal& pty, std::unique_ptr<SerialPort>& holder, const juce::File& home)> make;
};

void PrintTo (const UnopenablePortCase& c, std::ostream* os) { *os << c.name; }

class UnopenablePort : public SerialConnectionTest, public ::testing::WithParamInterface<UnopenablePortCase>
{
};
} // namespace

TEST_P (UnopenablePort, LogsTheSystemsReasonBesideThePortMissingLine)
{
    // Root is not refused by permissions, so these cases only hold for a user who is not root.
    if (GetParam().needsUserWhoIsNotRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root opens this port; CI runs this program again as a user who is not root";

    vesktest::PseudoTerminal pty;
    std::unique_ptr<SerialPort> holder;
    const auto path = GetParam().make (pty, holder, home.getFolder());
    // An empty path means the case could not set up its port.
    ASSERT_TRUE (path.isNotEmpty());

    vesk::SerialConnection connection;
    EXPECT_FALSE (connection.connect (path));

    EXPECT_TRUE (logged ("SerialConnection:: serial port does not exist."));
    // The reasons are the standard strerror texts for ENOENT, EACCES and EBUSY; on failure the
    // whole log is printed.
    EXPECT_TRUE (logged ("SerialConnection:: open() failed for " + path + ": " + GetParam().reason)) << vesktest::readLogLines (home.getFolder()).joinIntoString ("\n");
}

namespace
{
juce::String missingPort (vesktest::PseudoTerminal&, std::unique_ptr<SerialPort>&, const juce::File& home)
{
    return home.getChildFile ("no-such-port").getFullPathName();
}

/** A port of another user's, as a board's is without a device rule. */
juce::String portOfNoAccess (vesktest::PseudoTerminal& pty, std::unique_ptr<SerialPort>&, const juce::File&)
{
    // Mode 0 removes every permission from the slave device.
    return ::chmod (pty.getPath().toRawUTF8(), 0) == 0 ? pty.getPath() : juce::String();
}

/** A port that another program holds, with exclusive access. */
juce::String portHeldElsewhere (vesktest::PseudoTerminal& pty, std::unique_ptr<SerialPort>& holder, const juce::File&)
{
    // Holds the port open first, so the connection's own open is refused as busy; a descriptor of
    // -1 means this holder did not open it.
    holder = std::make_unique<SerialPort> (pty.getPath(), nullptr);
    return holder->portDescriptor.load() != -1 ? pty.getPath() : juce::String();
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Reasons,
                          UnopenablePort,
                          ::testing::Values (UnopenablePortCase { "missing", false, "No such file or directory", missingPort },
                                             UnopenablePortCase { "noPermission", true, "Permission denied", portOfNoAccess },
                                             UnopenablePortCase { "heldByAnotherProgram", true, "Device or resource busy", portHeldElsewhere }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST_F (SerialConnectionTest, DisconnectStopsStreamsAndLaterSendsGoNowhere)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    ASSERT_TRUE (connection.connect (pty.getPath()));

    // disconnect clears both streams but keeps the port object, with its descriptor closed to -1.
    connection.disconnect();

    EXPECT_EQ (connection.input, nullptr);
    EXPECT_EQ (connection.output, nullptr);
    ASSERT_NE (connection.port, nullptr);
    EXPECT_EQ (connection.port->portDescriptor, -1);

    connection.sendCommand (vesk::commands::trigger, {});
    // 200 ms of silence shows the command went nowhere.
    EXPECT_EQ (pty.readFor (200), "");
    EXPECT_TRUE (logged ("SerialConnection::disconnect"));

    // And it can open again afterwards.
    ASSERT_TRUE (connection.connect (pty.getPath()));
    connection.sendCommand (vesk::commands::ping, {});
    EXPECT_EQ (pty.readUntil ("\n"), "!ping\n");
}

//==============================================================================
TEST_F (SerialConnectionTest, OneTickDispatchesEveryCompleteLineInOrderAndKeepsThePartialOne)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    Received r;
    record (connection, r);
    ASSERT_TRUE (connection.connect (pty.getPath()));

    // Four complete lines and the 5-byte tail "!vers": the two "!" lines become responses, "#boot"
    // a log, "@100 1:2" is ignored, and 5 bytes stay buffered.
    const std::string bytes = "!hello:kick_1\r\n#boot\n!firmware:5\r\n@100 1:2\n!vers";
    pty.send (bytes);
    ASSERT_TRUE (waitForBuffered (connection, (int) bytes.size()));

    // Calling the callback directly dispatches at once, without waiting for the timer.
    connection.serialManager->timerCallback();

    ASSERT_EQ (r.responses.size(), 2u);
    EXPECT_EQ (r.responses[0], std::make_pair (juce::String ("hello"), juce::String ("kick_1")));
    EXPECT_EQ (r.responses[1], std::make_pair (juce::String ("firmware"), juce::String ("5")));
    EXPECT_EQ (r.logs, juce::StringArray ("boot"));
    EXPECT_EQ (connection.getBufferedByteCount(), 5);

    // The rest of the partial line completes it at a later tick.
    pty.send ("ion:2\n");
    // runUntil pumps the message loop, so here the manager's own timer dispatches.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return r.responses.size() == 3; }));
    // The kept "!vers" and the new "ion:2" join into "!version:2".
    EXPECT_EQ (r.responses[2], std::make_pair (juce::String ("version"), juce::String ("2")));
    EXPECT_EQ (connection.getBufferedByteCount(), 0);
}

TEST_F (SerialConnectionTest, ReceivedLinesAreTrimmedAndLoseTheirNulBytes)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    Received r;
    record (connection, r);
    ASSERT_TRUE (connection.connect (pty.getPath()));

    // The length is given because the literal holds a NUL: 10 bytes "  !sd:1\t\r\n", 9 bytes
    // "!qu\0ad:3\n" and 2 bytes "\r\n" make 21. Trimming gives "!sd:1", dropping the NUL gives
    // "!quad:3", and the last line trims to empty.
    pty.send (std::string ("  !sd:1\t\r\n!qu\0ad:3\n\r\n", 21));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return r.responses.size() == 2 && logged ("SerialConnection:: Unknown Response :"); }));

    EXPECT_EQ (r.responses[0], std::make_pair (juce::String ("sd"), juce::String ("1")));
    EXPECT_EQ (r.responses[1], std::make_pair (juce::String ("quad"), juce::String ("3")));
}

TEST_F (SerialConnectionTest, LinesBufferedBeforeThePortClosedAreStillDispatched)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    Received r;
    record (connection, r);
    ASSERT_TRUE (connection.connect (pty.getPath()));

    const std::string bytes = "!hello:kick_1\n!firmware:5\n";
    pty.send (bytes);
    ASSERT_TRUE (waitForBuffered (connection, (int) bytes.size()));

    // The port closes while two lines are still buffered.
    connection.port->close(); // as the reader does after a read error
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return r.responses.size() == 2; }));
    // Further ticks show the buffered lines are not dispatched twice.
    vesktest::runFor (60);

    EXPECT_EQ (r.responses.size(), 2u);
    EXPECT_EQ (connection.getBufferedByteCount(), 0);
}

TEST_F (SerialConnectionTest, VanishedPeerEndsTheThreadsWithoutHangingTheDispatch)
{
    auto pty = std::make_unique<vesktest::PseudoTerminal>();
    vesk::SerialConnection connection;
    Received r;
    record (connection, r);
    ASSERT_TRUE (connection.connect (pty->getPath()));

    pty->send ("!hello:kick_1\n");
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return r.responses.size() == 1; }));

    // Destroying the pseudo-terminal closes its master, so the connection's reader sees the peer
    // gone.
    pty.reset();
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return connection.port->portDescriptor == -1; },
                                     10000));
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! connection.input->isThreadRunning() && ! connection.output->isThreadRunning(); },
                                     10000));

    connection.sendCommand (vesk::commands::trigger, {}); // queued, never sent
    vesktest::runFor (60);
    connection.disconnect();
    EXPECT_EQ (r.responses.size(), 1u);
}

TEST_F (SerialConnectionTest, TimerRunsWhileAnyConnectionIsRegistered)
{
    vesktest::PseudoTerminal ptyA, ptyB;
    juce::SharedResourcePointer<vesk::SerialManager> manager;
    vesk::SerialConnection a, b;

    EXPECT_FALSE (manager->isTimerRunning());
    ASSERT_TRUE (a.connect (ptyA.getPath()));
    EXPECT_TRUE (manager->isTimerRunning());
    // The shared timer ticks every 20 ms.
    EXPECT_EQ (manager->getTimerInterval(), 20);
    ASSERT_TRUE (b.connect (ptyB.getPath()));

    manager->registerConnection (&a); // a second registration changes nothing
    // Each connection appears once, in the order connect registered them.
    EXPECT_EQ (manager->connections, (std::vector<vesk::SerialConnection*> { &a, &b }));

    a.disconnect();
    EXPECT_TRUE (manager->isTimerRunning());
    b.disconnect();
    EXPECT_FALSE (manager->isTimerRunning());
    EXPECT_TRUE (manager->connections.empty());
}

TEST_F (SerialConnectionTest, ConnectionsAreServedInRegistrationOrder)
{
    vesktest::PseudoTerminal ptyA, ptyB;
    vesk::SerialConnection a, b;
    std::vector<juce::String> order;
    a.onResponse = [&] (juce::String k, juce::String)
    { order.push_back ("a" + k); };
    b.onResponse = [&] (juce::String k, juce::String)
    { order.push_back ("b" + k); };
    ASSERT_TRUE (a.connect (ptyA.getPath()));
    ASSERT_TRUE (b.connect (ptyB.getPath()));

    // B's lines arrive first, yet A is served first, because order follows registration, not
    // arrival.
    ptyB.send ("!1\n!2\n");
    ptyA.send ("!1\n!2\n");
    // "!1\n!2\n" is 6 bytes, so both lines are fully buffered before the tick.
    ASSERT_TRUE (waitForBuffered (a, 6) && waitForBuffered (b, 6));
    a.serialManager->timerCallback();

    EXPECT_EQ (order, (std::vector<juce::String> { "a1", "a2", "b1", "b2" }));
}

TEST_F (SerialConnectionTest, ConnectionDestroyedByACallbackIsNotServedFurther)
{
    vesktest::PseudoTerminal ptyA, ptyB;
    auto a = std::make_unique<vesk::SerialConnection>();
    vesk::SerialConnection b;
    int bReplies = 0;
    // Destroys a from inside its own dispatch, while a still has a second line buffered.
    a->onResponse = [&] (juce::String, juce::String)
    { a.reset(); };
    b.onResponse = [&] (juce::String, juce::String)
    { ++bReplies; };
    ASSERT_TRUE (a->connect (ptyA.getPath()));
    ASSERT_TRUE (b.connect (ptyB.getPath()));

    ptyA.send ("!1\n!2\n");
    ptyB.send ("!1\n");
    // b's single line "!1\n" is 3 bytes.
    ASSERT_TRUE (waitForBuffered (*a, 6) && waitForBuffered (b, 3));
    b.serialManager->timerCallback();

    EXPECT_EQ (a, nullptr);
    // a was destroyed after its first line, and b was still served within the same tick.
    EXPECT_EQ (bReplies, 1);
}

TEST_F (SerialConnectionTest, OneTickHandlesOnlyWhatWasBufferedWhenItBegan)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    ASSERT_TRUE (connection.connect (pty.getPath()));

    pty.send ("!1\n!2\n");
    ASSERT_TRUE (waitForBuffered (connection, 6));

    // A module that never pauses: each line handled finds another one behind it.
    int handled = 0;
    // Each handled line buffers another, so a tick that read until empty would never end.
    connection.onResponse = [&] (juce::String, juce::String)
    {
        // Past 1000 lines, nothing more is appended, so even an endless tick would stop and fail
        // the count.
        if (++handled > 1000)
            return;

        // Takes bufferLock, as the reader does, and raises bufferedBytes so the count matches the
        // buffer.
        const juce::ScopedLock sl (connection.input->bufferLock);
        connection.input->buffer.append ("!n\n", 3);
        connection.input->bufferedBytes += 3;
    };

    connection.serialManager->timerCallback();
    // First tick: the two lines buffered at its start are handled, and each appends "!n\n",
    // leaving 2 lines.
    EXPECT_EQ (handled, 2);

    // What arrived meanwhile waits for the next tick.
    connection.serialManager->timerCallback();
    // Second tick: those 2 lines are handled, giving 4.
    EXPECT_EQ (handled, 4);
}

TEST_F (SerialConnectionTest, OverlongLineIsDroppedWithOneLogLineAndLaterLinesAreRead)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    Received r;
    record (connection, r);
    ASSERT_TRUE (connection.connect (pty.getPath()));

    // Far more than a line may hold, and no line feed yet.
    const std::string head = "!hello:kick_1\r\n";
    std::atomic<bool> sent { false };
    // Sent from its own thread because send can wait while the pseudo-terminal is full, until the
    // connection's reader drains it.
    std::thread sender ([&]
                        {
                            pty.send (head + std::string (300 * 1024, 'x'));
                            sent = true; });

    // Bytes that reached the port and that its reader has not yet taken.
    auto pending = [&]
    {
        int n = 0;
        ::ioctl (connection.port->portDescriptor.load(), FIONREAD, &n);
        return n;
    };

    int most = 0;
    const auto end = juce::Time::getMillisecondCounter() + 20000;

    // Samples the buffer size until everything is sent and drained, or 20 seconds pass.
    while (! (sent && pending() == 0) && juce::Time::getMillisecondCounter() < end)
    {
        most = juce::jmax (most, connection.getBufferedByteCount());
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    sender.join();
    most = juce::jmax (most, connection.getBufferedByteCount());
    // At most the first line plus 65536 bytes may be held, which shows the overlong line is
    // dropped rather than buffered.
    EXPECT_LE (most, (int) head.size() + 65536) << "the unfinished line is held whole";

    // The line ends; the next one is read as usual, and so is a second long one.
    pty.send ("yyy\n!firmware:5\r\n" + std::string (70000, 'z') + "\n!sd:1\n");
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return r.responses.size() == 3; },
                                     20000));

    EXPECT_EQ (r.responses[0], std::make_pair (juce::String ("hello"), juce::String ("kick_1")));
    EXPECT_EQ (r.responses[1], std::make_pair (juce::String ("firmware"), juce::String ("5")));
    EXPECT_EQ (r.responses[2], std::make_pair (juce::String ("sd"), juce::String ("1")));
    EXPECT_EQ (vesktest::countLogLines (home.getFolder(), "SerialConnection:: Line longer than 65536 bytes dropped"), 2);

    // Each log line stays short, so no dropped text was written to the log.
    for (const auto& line : vesktest::readLogLines (home.getFolder()))
        EXPECT_LT (line.length(), 1000) << "a dropped line reached the log";
}

TEST_F (SerialConnectionTest, LostPortIsReportedOnceOnTheMessageThreadAfterItsLines)
{
    auto pty = std::make_unique<vesktest::PseudoTerminal>();
    vesk::SerialConnection connection;
    std::vector<juce::String> events;
    bool onMessageThread = false;
    connection.onResponse = [&] (juce::String k, juce::String)
    { events.push_back ("reply " + k); };
    connection.onPortLost = [&]
    {
        // Records whether onPortLost runs on the message thread.
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        events.push_back ("lost");
    };
    ASSERT_TRUE (connection.connect (pty->getPath()));

    pty->send ("!hello:kick_1\n");
    ASSERT_TRUE (waitForBuffered (connection, 14));
    // The pseudo-terminal is closed only after the reply is buffered, so the reply must be
    // dispatched before the loss.
    pty.reset(); // the board is unplugged

    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return ! events.empty() && events.back() == "lost"; },
                                     10000));
    // Extra time shows that "lost" is not reported a second time.
    vesktest::runFor (100);

    EXPECT_EQ (events, (std::vector<juce::String> { "reply hello", "lost" }));
    EXPECT_TRUE (onMessageThread);
    EXPECT_TRUE (logged ("SerialConnection:: serial port lost."));
    // A lost connection is removed from the manager.
    EXPECT_TRUE (connection.serialManager->connections.empty());
}

TEST_F (SerialConnectionTest, StreamsThatCannotStartAreReportedAsALostPort)
{
    // JUCE's timer thread, which the dispatcher runs on, exists before thread starts fail.
    bool timerRan = false;
    // Runs one timer callback so that the timer thread is started before thread starts are made to
    // fail.
    juce::Timer::callAfterDelay (1, [&]
                                 { timerRan = true; });
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return timerRan; }));

    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    int lost = 0;
    connection.onPortLost = [&]
    { ++lost; };

    {
        // Thread starts fail only while this object exists, so only connect's streams are
        // affected; connect's result is not checked.
        const vesktest::ThreadStartFailure failure;
        connection.connect (pty.getPath());
    }

    // The failure must be reported as a lost port exactly once.
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return lost == 1; },
                                     10000));
    EXPECT_TRUE (logged ("SerialConnection:: serial port lost."));
}

TEST_F (SerialConnectionTest, PortClosedByDisconnectIsNotReportedLost)
{
    vesktest::PseudoTerminal pty;
    vesk::SerialConnection connection;
    int lost = 0;
    connection.onPortLost = [&]
    { ++lost; };
    ASSERT_TRUE (connection.connect (pty.getPath()));

    connection.disconnect();
    // Time for any late loss report to arrive.
    vesktest::runFor (100);

    EXPECT_EQ (lost, 0);
    EXPECT_FALSE (logged ("SerialConnection:: serial port lost."));
}
