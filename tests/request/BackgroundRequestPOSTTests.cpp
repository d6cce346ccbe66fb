/*
 * Drives vesk::BackgroundRequestPOST against a LocalHttpServer on the loopback address and checks
 * the form it posts, how it judges replies, and how it behaves on refused connections, time-outs,
 * deadlines, overlapping requests and destruction. A request goes through RequestTest::start,
 * whose completion fills a shared Outcome; request() then waits through vesktest::runUntil until
 * the outcome is set and checks it came once, on the message thread. Log checks read the files
 * written under the test's TempHome folder. The last test swaps a HoldingLogger into the shared
 * logger to stall the worker's thread and confirm the destructor waits for it.
 */
#include "jobs/BackgroundRequestPOST.h"
#include "jobs/RequestSettings.h"
#include "request/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace
{
using vesk::BackgroundRequestPOST;
using vesktest::LocalHttpServer;
using Framing = LocalHttpServer::Framing;

// Only bounds a wait for a result that never comes; expected failures come from the much shorter
// time-outs and deadlines some tests give the worker.
constexpr int resultTimeoutMs = 30000;
// The reply cases probe this size exactly and one byte past it.
constexpr auto bufferSize = (size_t) BackgroundRequestPOST::bufferSize;
// Checked for in posted bodies and checked to be absent from the log.
const juce::String testKey ("abcdefghijklmnopqrstuvw");

/** A bound socket that never listens, so that connecting to its port is refused. */
class RefusingPort
{
public:
    // sin_port stays 0 from the value-initialised address, so bind picks a free port and
    // getsockname reads it back; the socket never listens, so connecting to that port is refused.
    // If any call fails, port stays 0, which the refused-connection test asserts against.
    RefusingPort()
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (fd >= 0
            && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~RefusingPort()
    {
        // fd is -1 when socket() failed, so there is nothing to close.
        if (fd >= 0)
            ::close (fd);
    }

    juce::String getAddress() const { return "http://127.0.0.1:" + juce::String (port); }

    int fd = -1;
    int port = 0;
};

/** What a completion saw; shared with the completion so that a late call never writes to a dead frame. */
struct Outcome
{
    // Empty until the completion runs; waitFor polls for it.
    std::optional<bool> accepted;
    bool onMessageThread = false;
    // Counts completion calls, so a test can prove there was exactly one, or none.
    int calls = 0;
};

std::string toStd (const juce::String& s)
{
    return s.toStdString();
}

juce::StringPairArray makeFields (const juce::String& email)
{
    vesk::RequestSettings settings;
    settings.accessKey = testKey;
    return settings.createVcvRequestFields (email, { { "123", "kick" } });
}

std::string repeated (size_t size, const std::string& tail = {}, const std::string& head = {})
{
    // Fills 'x' between head and tail to reach exactly size bytes; repeated (6, "ok") is "xxxxok".
    return head + std::string (size - head.size() - tail.size(), 'x') + tail;
}

class RequestTest : public ::testing::Test
{
protected:
    /** Starts a request whose completion fills the returned outcome. */
    static std::shared_ptr<Outcome> start (BackgroundRequestPOST& worker,
                                           const juce::String& url,
                                           const juce::StringPairArray& fields,
                                           bool* started = nullptr)
    {
        // The outcome is returned even when startRequest refuses, so a caller can later check that
        // its completion never ran.
        auto outcome = std::make_shared<Outcome>();
        const auto ok = worker.startRequest (url, fields, [outcome] (bool accepted)
                                             {
                                                 outcome->accepted = accepted;
                                                 // Records the thread as well, since request()
                                                 // expects every completion on the message thread.
                                                 outcome->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                                                 ++outcome->calls; });

        if (started != nullptr)
            *started = ok;

        return outcome;
    }

    static bool waitFor (const Outcome& outcome)
    {
        // Returns false if accepted is still unset once resultTimeoutMs has passed.
        return vesktest::runUntil ([&]
                                   { return outcome.accepted.has_value(); },
                                   resultTimeoutMs);
    }

    /** Runs one request to its end and returns what was reported (nothing on time-out). */
    static std::optional<bool> request (BackgroundRequestPOST& worker, const juce::String& url, const juce::StringPairArray& fields)
    {
        bool started = false;
        const auto outcome = start (worker, url, fields, &started);
        EXPECT_TRUE (started);

        // A refused start and a time-out both give nullopt, which compares unequal to both true
        // and false in the callers' EXPECT_EQ.
        if (! started || ! waitFor (*outcome))
            return {};

        EXPECT_TRUE (outcome->onMessageThread);
        EXPECT_EQ (outcome->calls, 1);
        return outcome->accepted;
    }

    /** Runs everything posted to the message loop so far. */
    static void drainMessageLoop()
    {
        // Messages run in posting order, so once this one has run every message posted before it
        // has too; done is shared so a late run after a failed wait writes to live memory.
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done]
                                         { *done = true; });
        ASSERT_TRUE (vesktest::runUntil ([&]
                                         { return *done; },
                                         resultTimeoutMs));
    }

    juce::String readLog() const
    {
        juce::String text;

        // Searches the home folder recursively and joins every matching log file, so a check does
        // not depend on which file a line went to.
        for (const auto& file : home.getFolder().findChildFiles (juce::File::findFiles, true, "VeskModularLog_*.log"))
            text << file.loadFileAsString();

        return text;
    }

    vesktest::TempHome home;
};

//==============================================================================
struct FormCase
{
    const char* name;
    juce::String email;
    // A std::map, so devices are ordered as strings of their ids.
    std::map<juce::String, juce::String> knownDevices;
    // Appended to the server address to show that a trailing '/' leaves the request path
    // unchanged.
    juce::String addressSuffix;
    std::string expectedBody;
};

void PrintTo (const FormCase& formCase, std::ostream* os)
{
    *os << formCase.name;
}

class FormBodyTest : public RequestTest, public ::testing::WithParamInterface<FormCase>
{
};

TEST_P (FormBodyTest, PostsTheFieldsAsAFormToTheRequestPath)
{
    const auto& param = GetParam();
    LocalHttpServer server ({ 200, "ok" });
    BackgroundRequestPOST worker ("vcvPostRequest");

    vesk::RequestSettings settings;
    settings.serverAddress = server.getAddress() + param.addressSuffix;
    settings.accessKey = testKey;

    EXPECT_EQ (request (worker, settings.getVcvRequestUrl(), settings.createVcvRequestFields (param.email, param.knownDevices)), true);

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    const auto& sent = requests.front();
    // The + 2 keeps the CR LF ending the last header, so each header check below can demand a CR
    // LF on both sides of its line.
    const auto head = juce::String (sent.substr (0, sent.find ("\r\n\r\n") + 2));

    EXPECT_TRUE (head.startsWith ("POST /collect/quenmar_vcv.php HTTP/1.1\r\n")) << head;
    EXPECT_TRUE (head.containsIgnoreCase ("\r\nContent-Type: application/x-www-form-urlencoded\r\n")) << head;
    // The declared length must equal the byte count of the encoded body.
    EXPECT_TRUE (head.containsIgnoreCase ("\r\nContent-Length: " + juce::String ((int) param.expectedBody.size()) + "\r\n")) << head;
    EXPECT_EQ (LocalHttpServer::getBody (sent), param.expectedBody);
}

// As strings "123" sorts before "99", so it is posted first; each device is id, ':', name and a
// line feed, sent as %3A and %0A. The email goes exactly as typed: spaces become %20, '+' becomes
// %2B, each UTF-8 byte of a non-ASCII letter is percent-encoded and '~' is left as it is.
INSTANTIATE_TEST_SUITE_P (
    Request,
    FormBodyTest,
    ::testing::Values (
        FormCase { "TwoDevicesInStringOrder",
                   "owner@example.com",
                   { { "99", "snare" }, { "123", "kick" } },
                   "",
                   "email=owner%40example.com&devices=123%3Akick%0A99%3Asnare%0A&key=abcdefghijklmnopqrstuvw" },
        FormCase { "NoDevicesAndAddressWithSlash",
                   "owner@example.com",
                   {},
                   "/",
                   "email=owner%40example.com&devices=&key=abcdefghijklmnopqrstuvw" },
        FormCase { "EmailExactlyAsTyped",
                   " first last+vcv@example.com ",
                   { { "7", "clap" } },
                   "",
                   "email=%20first%20last%2Bvcv%40example.com%20&devices=7%3Aclap%0A&key=abcdefghijklmnopqrstuvw" },
        FormCase { "ReservedAndNonAsciiCharacters",
                   juce::String::fromUTF8 ("j\xc3\xb6rg&co=1~x@example.com"),
                   { { "4490640", "hihat" } },
                   "",
                   "email=j%C3%B6rg%26co%3D1~x%40example.com&devices=4490640%3Ahihat%0A&key=abcdefghijklmnopqrstuvw" }),
    [] (const ::testing::TestParamInfo<FormCase>& caseInfo)
    { return std::string (caseInfo.param.name); });

//==============================================================================
struct ReplyCase
{
    const char* name;
    int status;
    std::string body;
    // How the server marks the end of the body: by length, in chunks, by closing, or cut off
    // early.
    Framing framing;
    bool accepted;
    // What getResponse() must hold afterwards; empty when the reply was dropped.
    std::string expectedResponse;
};

void PrintTo (const ReplyCase& replyCase, std::ostream* os)
{
    *os << replyCase.name;
}

class ReplyTest : public RequestTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P (ReplyTest, JudgesTheReply)
{
    const auto& param = GetParam();
    LocalHttpServer server ({ param.status, param.body, param.framing });
    BackgroundRequestPOST worker ("vcvPostRequest");

    EXPECT_EQ (request (worker, server.getAddress() + "/collect/quenmar_vcv.php", makeFields ("owner@example.com")), param.accepted);
    EXPECT_EQ (toStd (worker.getResponse()), param.expectedResponse);
}

// Ends with "ok", so acceptance shows the last bytes of a reply that fills the buffer were kept.
const std::string fullBuffer = repeated (bufferSize, "ok");
// Starts with "ok", so a reply cut to bufferSize bytes would still be accepted; expecting false
// and an empty response shows an overlong reply is dropped whole.
const std::string oneByteTooLong = repeated (bufferSize + 1, {}, "ok");

// A status 200 body holding "ok" in any case is accepted, even inside another word such as
// "token"; an empty, cut-short or error reply without it is not. Text after a zero byte is not
// looked at, so "yes\0ok" is judged and kept as "yes".
INSTANTIATE_TEST_SUITE_P (
    Request,
    ReplyTest,
    ::testing::Values (
        ReplyCase { "UpperCaseOk", 200, "OK", Framing::contentLength, true, "OK" },
        ReplyCase { "OkInsideAWordOfAFailureText", 200, "Error: token expired", Framing::contentLength, true, "Error: token expired" },
        ReplyCase { "MixedCaseChunked", 200, "Thanks, all oK", Framing::chunked, true, "Thanks, all oK" },
        ReplyCase { "WithoutLength", 200, "ok", Framing::closeDelimited, true, "ok" },
        ReplyCase { "Empty", 200, "", Framing::contentLength, false, "" },
        ReplyCase { "ServerErrorWithoutOk", 500, "Internal Server Error", Framing::contentLength, false, "Internal Server Error" },
        ReplyCase { "NotFoundWithoutOk", 404, "Not Found", Framing::contentLength, false, "Not Found" },
        ReplyCase { "CutShort", 200, "ok", Framing::cutShort, false, "" },
        ReplyCase { "TextEndsAtAZeroByte", 200, std::string ("yes\0ok", 6), Framing::contentLength, false, "yes" },
        ReplyCase { "FillsTheBuffer", 200, fullBuffer, Framing::contentLength, true, fullBuffer },
        ReplyCase { "FillsTheBufferWithoutLength", 200, fullBuffer, Framing::closeDelimited, true, fullBuffer },
        ReplyCase { "OneByteTooLong", 200, oneByteTooLong, Framing::contentLength, false, "" },
        ReplyCase { "OneByteTooLongChunked", 200, oneByteTooLong, Framing::chunked, false, "" },
        ReplyCase { "OneByteTooLongWithoutLength", 200, oneByteTooLong, Framing::closeDelimited, false, "" },
        ReplyCase { "FarTooLongChunked", 200, repeated (4 * bufferSize, {}, "ok"), Framing::chunked, false, "" }),
    [] (const ::testing::TestParamInfo<ReplyCase>& caseInfo)
    { return std::string (caseInfo.param.name); });

//==============================================================================
TEST_F (RequestTest, RefusedConnectionFails)
{
    RefusingPort refusing;
    ASSERT_NE (refusing.port, 0);
    BackgroundRequestPOST worker ("vcvPostRequest");

    // A refused connection fails without leaving any response text.
    EXPECT_EQ (request (worker, refusing.getAddress() + "/collect/quenmar_vcv.php", makeFields ("owner@example.com")), false);
    EXPECT_TRUE (worker.getResponse().isEmpty());
}

TEST_F (RequestTest, SilentServerFailsAfterTheTimeout)
{
    // The last field makes the server hold its answer until released, so only the worker's 1000 ms
    // time-out can end the request.
    LocalHttpServer server ({ 200, "ok", Framing::contentLength, true });
    BackgroundRequestPOST worker ("vcvPostRequest");
    worker.timeoutMs = 1000;

    EXPECT_EQ (request (worker, server.getAddress() + "/collect/quenmar_vcv.php", makeFields ("owner@example.com")), false);
    server.release();
}

struct TrickleCase
{
    const char* name;
    size_t paddingHeaderBytes; // a long head: the server trickles before the body is reached
};

void PrintTo (const TrickleCase& c, std::ostream* os)
{
    *os << c.name;
}

class TricklingServer : public RequestTest, public ::testing::WithParamInterface<TrickleCase>
{
};

TEST_P (TricklingServer, FailsAtTheDeadlineAndTheNextRequestIsTaken)
{
    // 200 bytes a second: fast enough for any low-speed limit, some 500 s for the whole reply.
    LocalHttpServer::Reply reply;
    reply.body = repeated (100000, "ok");
    reply.trickleBytesPerSecond = 200;
    // With 100000 padding header bytes the deadline falls while the head is still arriving; with 0
    // it falls inside the body.
    reply.paddingHeaderBytes = GetParam().paddingHeaderBytes;
    LocalHttpServer server (reply);

    BackgroundRequestPOST worker ("vcvPostRequest");
    // Bytes keep arriving, so only this deadline on the whole reply, not an idle time-out, can end
    // the request.
    worker.deadlineMs = 2000;
    const auto url = server.getAddress() + "/collect/quenmar_vcv.php";

    EXPECT_EQ (request (worker, url, makeFields ("owner@example.com")), false);
    EXPECT_TRUE (worker.getResponse().isEmpty());
    // The log line names the deadline in milliseconds.
    EXPECT_TRUE (readLog().contains ("BackgroundRequestPOST::No complete reply within 2000 ms")) << readLog();

    // The worker is free again.
    bool started = false;
    // This outcome is not awaited; the server seeing a second request shows the worker took it
    // once the deadline had freed it.
    start (worker, url, makeFields ("again@example.com"), &started);
    EXPECT_TRUE (started);
    EXPECT_TRUE (server.waitForRequests (2));
}

INSTANTIATE_TEST_SUITE_P (Replies,
                          TricklingServer,
                          ::testing::Values (TrickleCase { "slowBody", 0 }, TrickleCase { "slowHead", 100000 }),
                          [] (const ::testing::TestParamInfo<TrickleCase>& p)
                          { return std::string (p.param.name); });

TEST_F (RequestTest, DeadlineIsAMinuteUnlessSet)
{
    BackgroundRequestPOST worker ("vcvPostRequest");
    // Without a set value the whole-reply deadline is 60000 ms.
    EXPECT_EQ (worker.deadlineMs, 60000);
}

TEST_F (RequestTest, SecondRequestWhileOneRunsIsRefusedAndLeavesItUntouched)
{
    LocalHttpServer server ({ 200, "ok", Framing::contentLength, true });
    BackgroundRequestPOST worker ("vcvPostRequest");
    const auto url = server.getAddress() + "/collect/quenmar_vcv.php";

    bool started = false;
    const auto first = start (worker, url, makeFields ("first@example.com"), &started);
    ASSERT_TRUE (started);
    // Waiting until the server holds the first request makes sure it is still running when the
    // second is tried.
    ASSERT_TRUE (server.waitForRequests (1));

    const auto second = start (worker, url, makeFields ("second@example.com"), &started);
    EXPECT_FALSE (started);

    server.release();
    ASSERT_TRUE (waitFor (*first));
    EXPECT_EQ (first->accepted, true);
    // Any completion the refused request had posted would have run by now, so a count of 0 shows
    // it had none.
    drainMessageLoop();
    EXPECT_EQ (second->calls, 0);

    auto requests = server.getRequests();
    // Only one request reached the server, so the refused one was never sent.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_NE (LocalHttpServer::getBody (requests[0]).find ("email=first%40example.com&"), std::string::npos);

    // Once the first has reported, the next request is taken.
    EXPECT_EQ (request (worker, url, makeFields ("third@example.com")), true);
    requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_NE (LocalHttpServer::getBody (requests[1]).find ("email=third%40example.com&"), std::string::npos);

    const auto log = readLog();
    EXPECT_TRUE (log.contains ("BackgroundRequestPOST::Request still running, new request refused")) << log;
    // The access key must never be written to the log.
    EXPECT_FALSE (log.contains (testKey));
}

TEST_F (RequestTest, DestructionCancelsASlowRequestWithinTheBound)
{
    // The server answers only when it stops, after the worker is gone.
    LocalHttpServer server ({ 200, "ok", Framing::contentLength, true });
    // Held by pointer so the worker can be destroyed while its request is still open.
    auto worker = std::make_unique<BackgroundRequestPOST> ("vcvPostRequest");

    bool started = false;
    const auto outcome = start (*worker, server.getAddress() + "/collect/quenmar_vcv.php", makeFields ("owner@example.com"), &started);
    ASSERT_TRUE (started);
    ASSERT_TRUE (server.waitForRequests (1));

    const auto before = std::chrono::steady_clock::now();
    // The server still holds its answer, so the destructor can return only by cancelling the
    // request; 5 s bounds how long that may take.
    worker.reset();
    const auto took = std::chrono::steady_clock::now() - before;

    EXPECT_LT (took, std::chrono::seconds (5));
    drainMessageLoop();
    // The completion never runs once the worker is gone.
    EXPECT_EQ (outcome->calls, 0);
}

//==============================================================================
/** The run's log, made to keep the thread that writes a given line there for a
    while, as a late scheduler would. */
class HoldingLogger : public juce::FileLogger
{
public:
    // Wraps the run's file logger; the line to hold is matched as a substring of each message.
    HoldingLogger (const juce::File& file, const juce::String& lineToHold, int holdMilliseconds)
        : juce::FileLogger (file, {})
        , held (lineToHold)
        , holdMs (holdMilliseconds)
    {
    }

    void logMessage (const juce::String& message) override
    {
        // The message is written before the hold, so it is in the file even while the thread
        // waits.
        juce::FileLogger::logMessage (message);

        if (message.contains (held))
        {
            // entered tells the test the thread is now held; left is set only after the full hold,
            // and is atomic because the test thread reads it.
            entered.signal();
            juce::Thread::sleep (holdMs);
            left = true;
        }
    }

    juce::WaitableEvent entered;
    std::atomic<bool> left { false };

private:
    const juce::String held;
    const int holdMs;
};

/** Destroys the worker while its thread is held past the end of its request for
    longer than a request's cancel takes; returns what went wrong. */
std::string destroyWhileTheRequestThreadIsLate()
{
    vesktest::TempHome home;
    LocalHttpServer server ({ 200, "ok", Framing::contentLength, true });
    juce::SharedResourcePointer<SharedLogger> log;
    // Holding on the deadline line stops the worker's own thread just after its request ends;
    // 12000 ms is well past the 5 s the destruction test allows for a cancel.
    auto* holding = new HoldingLogger (home.getFolder().getChildFile ("held.log"), "BackgroundRequestPOST::No complete reply within", 12000);
    // After the exchange the shared logger owns holding; original is kept so it can be put back at
    // the end.
    auto original = std::exchange (log->logger, std::unique_ptr<juce::FileLogger> (holding));

    auto worker = std::make_unique<BackgroundRequestPOST> ("vcvPostRequest");
    // A 200 ms deadline brings the request to its end, and the held log line, quickly.
    worker->deadlineMs = 200;
    auto calls = std::make_shared<int> (0);
    std::string problems;

    if (! worker->startRequest (server.getAddress() + "/collect/quenmar_vcv.php", makeFields ("owner@example.com"), [calls] (bool)
                                { ++*calls; }))
        return "the request did not start";

    // Waiting for entered puts the worker's thread inside the hold before the destructor runs.
    if (! holding->entered.wait (30000))
        problems += "the request never reached its deadline\n";

    worker.reset();

    // left still false means the destructor returned while its thread slept in the logger.
    if (! holding->left)
        problems += "the destructor returned while its thread was still held\n";

    vesktest::settle();

    if (*calls != 0)
        problems += "the completion ran after the destructor\n";

    server.release();
    log->logger = std::move (original);
    // An empty string means nothing went wrong.
    return problems;
}

TEST (LateRequestThread, IsWaitedForByTheDestructorAndNeverKilled)
{
    // Run apart: a thread killed by force ends the whole program.
    vesktest::expectCleanEndInChildRun (destroyWhileTheRequestThreadIsLate);
}
} // namespace
