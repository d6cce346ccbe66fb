/*
 * Exercises `SharedLogger` inside a temporary home folder. The tests cover the log file's
 * date-stamped name and header, the choice of a free name when one is taken, the CRLF ending after
 * each message, whole lines under concurrent writers, one instance shared through
 * `juce::SharedResourcePointer`, silent loss when the folder cannot be made, and the per-thread
 * buffering of `SharedLogger::Hold`. The helpers read the raw bytes of the log file and split the
 * body off at the header's closing blank line.
 */
#include "link/SharedLogger.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

namespace
{
const juce::String crlf ("\r\n");

// The folder where the logger is expected to write under the temporary home; the first test also
// checks it against `juce::FileLogger::getSystemLogFileFolder()`.
juce::File logFolder (const vesktest::TempHome& home)
{
    return home.getFolder().getChildFile (".config").getChildFile ("Vesk");
}

juce::Array<juce::File> logFiles (const vesktest::TempHome& home)
{
    auto files = logFolder (home).findChildFiles (juce::File::findFiles, false, "*.log");
    files.sort();
    return files;
}

// Same layout as the stamp in the file name that the regex in the first test accepts.
juce::String stampOf (juce::Time t)
{
    return t.formatted ("%Y-%m-%d_%H-%M-%S");
}

/** Every whole second from a to b, both included. */
std::vector<juce::Time> secondsBetween (juce::Time a, juce::Time b)
{
    std::vector<juce::Time> result;

    // The start is truncated to a whole second so that each value matches a file-name stamp. For
    // example, a = 12:00:01.700 and b = 12:00:03.100 yield 12:00:01, 12:00:02 and 12:00:03.
    for (auto t = juce::Time ((a.toMilliseconds() / 1000) * 1000); t <= b; t += juce::RelativeTime::seconds (1))
        result.push_back (t);

    return result;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

std::string textOf (const juce::File& f)
{
    const auto m = bytesOf (f);
    return std::string (static_cast<const char*> (m.getData()), m.getSize());
}

/** The file's text after the header, which ends with its empty line. */
std::string bodyOf (const juce::File& f)
{
    const auto text = textOf (f);
    // The header ends with two CRLFs in a row, and the first such pair marks its end.
    const auto headerEnd = text.find ("\r\n\r\n");
    // With no header end found, the body reads as empty, so any test expecting logged lines fails
    // instead of comparing header text.
    return headerEnd == std::string::npos ? std::string() : text.substr (headerEnd + 4);
}
} // namespace

TEST (SharedLogger, CreatesADateStampedFileWithTheHeader)
{
    vesktest::TempHome home;
    // `before` and `after` bracket the construction, so the second the logger started in lies
    // within the range they span.
    const auto before = juce::Time::getCurrentTime();
    SharedLogger log;
    const auto after = juce::Time::getCurrentTime();

    ASSERT_NE (log.logger, nullptr);
    // Creating a `SharedLogger` must not install it as JUCE's global current logger.
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);

    const auto files = logFiles (home);
    ASSERT_EQ (files.size(), 1);
    const auto file = files[0];
    EXPECT_EQ (file, log.logger->getLogFile());
    EXPECT_EQ (file.getParentDirectory(), juce::FileLogger::getSystemLogFileFolder().getChildFile ("Vesk"));

    const auto name = file.getFileName().toStdString();
    ASSERT_TRUE (std::regex_match (name, std::regex (R"(VeskModularLog_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)"))) << name;

    bool nameMatchesStartTime = false;
    bool headerMatches = false;
    const auto text = textOf (file);

    // Every second in the range is tried, because the clock may tick over while the logger starts.
    for (auto t : secondsBetween (before, after))
    {
        nameMatchesStartTime = nameMatchesStartTime || name == ("VeskModularLog_" + stampOf (t) + ".log").toStdString();
        // Nothing has been logged yet, so the whole file must equal this header: a blank line, a
        // row of asterisks, the title, the start time, and a closing blank line.
        const auto header = crlf + juce::String::repeatedString ("*", 58) + crlf + "Vesk Modular Manager" + crlf + "Log started: " + t.toString (true, true) + crlf + crlf;
        headerMatches = headerMatches || text == header.toStdString();
    }

    EXPECT_TRUE (nameMatchesStartTime) << name;
    EXPECT_TRUE (headerMatches) << text;
}

TEST (SharedLogger, TakesTheNextFreeNameWhenTheSecondIsTaken)
{
    struct Case
    {
        const char* name;
        std::vector<juce::String> taken; // suffixes already on disk for every candidate second
        juce::String expected;
    };

    // Each case lists the suffixes already on disk and the suffix the new file must take; with ""
    // and "(2)" taken, the logger must use "(3)".
    const std::vector<Case> cases {
        { "plain name taken", { "" }, "(2)" },
        { "plain and (2) taken", { "", "(2)" }, "(3)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vesktest::TempHome home;
        ASSERT_TRUE (logFolder (home).createDirectory());

        // Another start in the same second left its file; cover the next seconds too,
        // so the test does not depend on when the second turns.
        const auto now = juce::Time::getCurrentTime();
        std::vector<juce::String> stamps;

        // Six consecutive seconds are covered, so the taken names exist for whichever second the
        // logger starts in.
        for (auto t : secondsBetween (now, now + juce::RelativeTime::seconds (5)))
        {
            stamps.push_back (stampOf (t));

            for (const auto& suffix : c.taken)
                ASSERT_TRUE (logFolder (home).getChildFile ("VeskModularLog_" + stamps.back() + suffix + ".log").replaceWithText ("earlier run"));
        }

        SharedLogger log;
        const auto name = log.logger->getLogFile().getFileName();
        EXPECT_TRUE (std::any_of (stamps.begin(), stamps.end(), [&] (const juce::String& s)
                                  { return name == "VeskModularLog_" + s + c.expected + ".log"; }))
            << name;

        // The earlier files are untouched.
        for (const auto& f : logFiles (home))
        {
            // Every file except the one just created must still hold its earlier content.
            if (f != log.logger->getLogFile())
            {
                EXPECT_EQ (f.loadFileAsString(), "earlier run");
            }
        }
    }
}

TEST (SharedLogger, WritesEachMessageWholeFollowedByCrLf)
{
    vesktest::TempHome home;
    SharedLogger log;

    // Each message is paired with its exact bytes in the file. The empty message still yields a
    // CRLF, line feeds inside a message stay bare, only a CRLF is added at the end, and non-ASCII
    // text is written as UTF-8.
    const std::vector<std::pair<juce::String, std::string>> messages {
        { "SerialConnection::Connected", "SerialConnection::Connected\r\n" },
        { "", "\r\n" },
        { "TyCmd::board\n  tag: 1-Teensy\n  model: Teensy 3.1", "TyCmd::board\n  tag: 1-Teensy\n  model: Teensy 3.1\r\n" },
        { juce::String (juce::CharPointer_UTF8 ("Größe \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac")), "Gr\xc3\xb6\xc3\x9f"
                                                                                                 "e \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac\r\n" },
    };

    std::string expected;

    for (const auto& [message, bytes] : messages)
    {
        log.logMessage (message);
        expected += bytes;
    }

    // Through the logger itself, as holders do.
    log.logger->logMessage ("--- Shutdown ---");
    expected += "--- Shutdown ---\r\n";

    // The messages must appear in call order, with nothing added beyond the header.
    EXPECT_EQ (bodyOf (log.logger->getLogFile()), expected);
}

TEST (SharedLogger, MessagesFromSeveralThreadsStayWhole)
{
    vesktest::TempHome home;
    SharedLogger log;
    // 8 writers each log 200 messages, and each message carries 300 bytes of padding so that any
    // interleaving inside a message would show in the file.
    constexpr int threads = 8;
    constexpr int perThread = 200;
    const auto padding = juce::String::repeatedString ("x", 300);

    std::vector<std::thread> writers;

    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&, t]
                              {
                                  for (int i = 0; i < perThread; ++i)
                                      log.logMessage ("Writer::" + juce::String (t) + " " + juce::String (i) + " " + padding); });

    for (auto& w : writers)
        w.join();

    // The tokens break on either CR or LF, so each CRLF produces an empty token, which the loop
    // skips.
    const auto lines = juce::StringArray::fromTokens (juce::String (bodyOf (log.logger->getLogFile())), "\r\n", "");
    std::map<int, int> next;
    int count = 0;

    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;

        // A whole line splits into exactly three pieces: writer, sequence number and padding. A
        // torn or merged line fails this count or the padding check.
        const auto parts = juce::StringArray::fromTokens (line, " ", "");
        ASSERT_EQ (parts.size(), 3) << line;
        ASSERT_TRUE (parts[0].startsWith ("Writer::"));
        EXPECT_EQ (parts[2], padding);
        const int t = parts[0].fromFirstOccurrenceOf ("::", false, false).getIntValue();
        // `next[t]` starts at 0 for each writer and must match that writer's numbers in turn, so
        // lost, repeated or reordered lines fail.
        EXPECT_EQ (parts[1].getIntValue(), next[t]++);
        ++count;
    }

    // The total proves that no message went missing across all writers.
    EXPECT_EQ (count, threads * perThread);
    // CRLF framing never puts two line feeds side by side, so finding one means a message's ending
    // was split.
    EXPECT_TRUE (bodyOf (log.logger->getLogFile()).find ("\n\n") == std::string::npos);
}

TEST (SharedLogger, HoldersShareOneLoggerUntilTheLastLetsGo)
{
    vesktest::TempHome home;
    juce::File firstFile;

    {
        // Both pointers resolve to the same instance while either is alive, which the equal
        // `logger` addresses show.
        juce::SharedResourcePointer<SharedLogger> app;
        juce::SharedResourcePointer<SharedLogger> module;
        EXPECT_EQ (&app->logger, &module->logger);
        firstFile = app->logger->getLogFile();

        app->logMessage ("--- Initialise ---");
        module->logMessage ("HardwareModule::connect");
        EXPECT_EQ (bodyOf (firstFile), "--- Initialise ---\r\nHardwareModule::connect\r\n");
        // Both holders write into one file; no second log is started.
        EXPECT_EQ (logFiles (home).size(), 1);
    }

    // With every holder gone, the next one starts a new file.
    juce::SharedResourcePointer<SharedLogger> later;
    // Once the scope ends, no holder remains, so this holder creates a fresh instance and a new
    // file.
    EXPECT_NE (later->logger->getLogFile(), firstFile);
    EXPECT_EQ (logFiles (home).size(), 2);
    // The earlier file keeps its content after its logger has gone.
    EXPECT_EQ (bodyOf (firstFile), "--- Initialise ---\r\nHardwareModule::connect\r\n");
}

TEST (SharedLogger, UnwritableFolderLosesMessagesQuietly)
{
    vesktest::TempHome home;

    // A plain file where the log folder belongs: nothing can be created there.
    ASSERT_TRUE (home.getFolder().getChildFile (".config").createDirectory());
    // A plain file occupies the log folder's path, so no directory or log file can be created
    // there.
    ASSERT_TRUE (logFolder (home).replaceWithText ("in the way"));

    SharedLogger log;
    // This must not throw; the message is simply lost.
    log.logMessage ("TyCmd::Start device monitor");
    // The blocking file is left exactly as it was.
    EXPECT_EQ (logFolder (home).loadFileAsString(), "in the way");
}

TEST (SharedLogger, AHoldWritesItsThreadsLinesWhenItEndsOrDropsThemWhenDiscarded)
{
    vesktest::TempHome home;
    SharedLogger log;
    const auto file = log.logger->getLogFile();

    log.logMessage ("before");

    {
        // While this hold lives, messages logged on this thread are kept back instead of written.
        SharedLogger::Hold kept (log);
        log.logMessage ("kept 1");

        // Another thread logs at once, past the hold.
        std::thread ([&log]
                     { log.logMessage ("other thread"); })
            .join();

        {
            // Discarding drops this hold's lines, both those logged before `discard()` and those
            // logged after it.
            SharedLogger::Hold dropped (log);
            log.logMessage ("dropped 1");
            dropped.discard();
            log.logMessage ("dropped 2");
        }

        {
            // When an inner hold ends normally, its lines pass to the enclosing hold rather than
            // to the file, as the next check shows.
            SharedLogger::Hold inner (log);
            log.logMessage ("kept 2");
        }

        // Only the unheld line and the other thread's line have reached the file so far.
        EXPECT_EQ (bodyOf (file), "before\r\nother thread\r\n");
        log.logMessage ("kept 3");
    }

    log.logMessage ("after");
    // When the outer hold ends, its lines are written in the order they were logged, after the
    // other thread's line, which was written earlier.
    EXPECT_EQ (bodyOf (file), "before\r\nother thread\r\nkept 1\r\nkept 2\r\nkept 3\r\nafter\r\n");
}
