// Throughput of the serial line dispatch with eight modules sending at once.
//
// Eight pseudo-terminals stand in for eight modules; a thread per module writes
// reply lines into its master as fast as the pty takes them, while the
// application's connections read the slaves and the message loop dispatches.
// Every line must arrive, in order. For reference the same lines are then taken
// off the same kind of pty by a plain reader (block reads, one thread per pty).
//
// Usage: DispatchBench [lines per module]

#include "link/SerialConnection.h"
#include "link/SerialManager.h"
#include "support/PseudoTerminal.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int numModules = 8;

// Line i carries the value i, so a receiver can check order by comparing each value with how many
// lines it has already had. A count of 3 gives values 0, 1 and 2.
std::string makeLines (int count)
{
    std::string text;

    for (int i = 0; i < count; ++i)
        text += "!quadState:" + std::to_string (i) + "\r\n";

    return text;
}

// Writes at most 4096 bytes per call. EINTR and EAGAIN are retried. Any other error stops
// silently, so the reader sees fewer lines and reports the run incomplete.
void writeAll (int fd, const std::string& text)
{
    size_t done = 0;

    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, std::min<size_t> (4096, text.size() - done));

        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

struct Result
{
    double seconds = 0;
    bool complete = false;
    int outOfOrder = 0;
};

/** The application's path: SerialConnection, its reader thread, the 20 ms dispatch. */
Result runConnections (int linesPerModule, const std::string& text)
{
    std::vector<std::unique_ptr<vesktest::PseudoTerminal>> ptys;
    std::vector<std::unique_ptr<vesk::SerialConnection>> connections;
    std::vector<int> next (numModules, 0);
    int outOfOrder = 0;
    int modulesDone = 0;

    for (int m = 0; m < numModules; ++m)
    {
        ptys.push_back (std::make_unique<vesktest::PseudoTerminal>());
        auto c = std::make_unique<vesk::SerialConnection>();

        // The expected index advances on every line, whether or not it matched. One lost line
        // therefore shifts every later value, and each of them counts as out of order: expecting 5
        // and getting 6, then expecting 6 and getting 7. A module counts as done once its line
        // count reaches linesPerModule, in order or not.
        c->onResponse = [m, &next, &outOfOrder, &modulesDone, linesPerModule] (juce::String key, juce::String value)
        {
            if (key != "quadState" || value.getIntValue() != next[(size_t) m])
                ++outOfOrder;

            if (++next[(size_t) m] == linesPerModule)
                ++modulesDone;
        };

        // Returns a default Result, with complete false.
        if (! c->connect (ptys.back()->getPath()))
        {
            std::fprintf (stderr, "cannot open %s\n", ptys.back()->getPath().toRawUTF8());
            return {};
        }

        connections.push_back (std::move (c));
    }

    // The clock starts before the writer threads are created, so their start-up is included in the
    // time.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::thread> writers;

    for (auto& p : ptys)
        writers.emplace_back ([fd = p->farSide(), &text]
                              { writeAll (fd, text); });

    const auto deadline = start + 120000.0;

    // Completion is checked between 5 ms slices of the message loop, so the end time is accurate
    // to about one slice. The run stops at the 120 s deadline even if lines are missing.
    while (modulesDone < numModules && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    const auto end = juce::Time::getMillisecondCounterHiRes();

    // The end time is taken before joining, so joining adds nothing to the measured time.
    for (auto& t : writers)
        t.join();

    for (auto& c : connections)
        c->disconnect();

    return { (end - start) / 1000.0, modulesDone == numModules, outOfOrder };
}

/** The reference: reads straight off the slave, counting line ends, in blocks or,
    like the port's reader thread, one byte per system call. */
Result runPlainReaders (int linesPerModule, const std::string& text, bool oneByteAtATime)
{
    std::vector<std::unique_ptr<vesktest::PseudoTerminal>> ptys;
    std::vector<int> slaves;

    for (int m = 0; m < numModules; ++m)
    {
        ptys.push_back (std::make_unique<vesktest::PseudoTerminal>());
        // The slave is opened directly and set raw with VMIN 1 and VTIME 0. Each read blocks for
        // at least one byte and then returns what is there, and line ends pass unchanged.
        const int fd = ::open (ptys.back()->getPath().toRawUTF8(), O_RDWR | O_NOCTTY);
        termios t {};
        tcgetattr (fd, &t);
        cfmakeraw (&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr (fd, TCSANOW, &t);
        slaves.push_back (fd);
    }

    std::atomic<int> done { 0 };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::thread> threads;

    for (int m = 0; m < numModules; ++m)
    {
        // Each module gets two threads, one writer and one reader, so sixteen run at once.
        threads.emplace_back ([fd = ptys[(size_t) m]->farSide(), &text]
                              { writeAll (fd, text); });
        threads.emplace_back ([fd = slaves[(size_t) m], linesPerModule, oneByteAtATime, &done]
                              {
                                  int lines = 0;
                                  char buffer[4096];

                                  while (lines < linesPerModule)
                                  {
                                      const auto n = ::read (fd, buffer, oneByteAtATime ? 1 : sizeof (buffer));

                                      // An error or end of file ends the reader early, and that
                                      // module is not counted as done.
                                      if (n <= 0)
                                          break;

                                      for (ssize_t i = 0; i < n; ++i)
                                          lines += buffer[i] == '\n' ? 1 : 0;
                                  }

                                  if (lines >= linesPerModule)
                                      ++done; });
    }

    // The end time follows the join, so it is when the slowest reader finished.
    for (auto& t : threads)
        t.join();

    const auto end = juce::Time::getMillisecondCounterHiRes();

    for (const int fd : slaves)
        ::close (fd);

    // Contents are not checked here, only line ends counted, so outOfOrder is always 0.
    return { (end - start) / 1000.0, done == numModules, 0 };
}

/** How long one dispatcher tick takes to drain a burst already buffered. */
void measureOneTick (int linesPerModule)
{
    std::vector<std::unique_ptr<vesktest::PseudoTerminal>> ptys;
    std::vector<std::unique_ptr<vesk::SerialConnection>> connections;
    int delivered = 0;
    const auto text = makeLines (linesPerModule);

    for (int m = 0; m < numModules; ++m)
    {
        ptys.push_back (std::make_unique<vesktest::PseudoTerminal>());
        auto c = std::make_unique<vesk::SerialConnection>();
        c->onResponse = [&delivered] (juce::String, juce::String)
        { ++delivered; };
        c->connect (ptys.back()->getPath());
        connections.push_back (std::move (c));
    }

    // No message loop runs meanwhile, so nothing is dispatched before the tick.
    for (auto& p : ptys)
        writeAll (p->farSide(), text);

    // Waits, with one shared 30 s limit, until each connection reports holding the whole text. The
    // timed tick then only has to drain the buffered lines.
    const auto waitEnd = juce::Time::getMillisecondCounter() + 30000;

    for (auto& c : connections)
        while (c->getBufferedByteCount() < (int) text.size() && juce::Time::getMillisecondCounter() < waitEnd)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // A single direct call, timed alone. delivered counts callbacks from all eight connections, so
    // "all drained" means every connection's lines came out of this one call.
    connections.front()->serialManager->timerCallback();
    const auto ms = juce::Time::getMillisecondCounterHiRes() - start;

    std::printf ("one tick, %d buffered lines x %d modules: %d delivered in %.2f ms (%s): dispatch alone %.0f lines/s per module\n",
                 linesPerModule,
                 numModules,
                 delivered,
                 ms,
                 delivered == linesPerModule * numModules ? "all drained" : "NOT all drained",
                 linesPerModule / (ms / 1000.0));

    for (auto& c : connections)
        c->disconnect();
}
} // namespace

int main (int argc, char** argv)
{
    // Defaults to 50 000 lines per module. A non-numeric argument becomes 1.
    const int linesPerModule = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 50000;

    juce::ScopedJuceInitialiser_GUI juce;
    {
        // Keep the bench's log out of the user's folders.
        char pattern[] = "/tmp/vesk-bench-XXXXXX";

        if (const char* home = mkdtemp (pattern))
            setenv ("HOME", home, 1);
    }

    // All three measurements move the same bytes, so their times compare directly.
    const auto text = makeLines (linesPerModule);
    const auto app = runConnections (linesPerModule, text);
    const auto plain = runPlainReaders (linesPerModule, text, false);
    const auto bytewise = runPlainReaders (linesPerModule, text, true);

    std::printf ("%d modules, %d reply lines each (%zu bytes)\n", numModules, linesPerModule, text.size());
    std::printf ("dispatch:     %s in %.3f s, %d out of order: %.0f lines/s per module\n",
                 app.complete ? "all delivered" : "NOT all delivered",
                 app.seconds,
                 app.outOfOrder,
                 linesPerModule / app.seconds);
    std::printf ("plain reader: %s in %.3f s: %.0f lines/s per module\n",
                 plain.complete ? "all read" : "NOT all read",
                 plain.seconds,
                 linesPerModule / plain.seconds);
    std::printf ("plain reader, one byte per read: %s in %.3f s: %.0f lines/s per module\n",
                 bytewise.complete ? "all read" : "NOT all read",
                 bytewise.seconds,
                 linesPerModule / bytewise.seconds);
    // Each ratio is the plain reader's time over dispatch time. A value below 1 means dispatch was
    // slower: 0.5 s against 1 s gives 0.5.
    std::printf ("ratio dispatch / plain reader: %.3f (to the byte-wise reader: %.3f)\n", plain.seconds / app.seconds, bytewise.seconds / app.seconds);
    std::printf ("goal 10000 lines/s per module: %s\n", app.complete && app.outOfOrder == 0 && linesPerModule / app.seconds >= 10000 ? "met" : "NOT met");

    // The burst is capped at 200 lines per module.
    measureOneTick (juce::jmin (linesPerModule, 200));
    // The exit code depends only on every line arriving in order, not on the 10 000 lines/s goal.
    return app.complete && app.outOfOrder == 0 ? 0 : 1;
}
