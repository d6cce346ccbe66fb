// Saves of the known-devices file while another process locks every file that appears beside it.
#include "DiscoverySupport.h"
#include "link/AppModel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The ids of user "nobody" and group "nogroup".
constexpr uid_t nobodyUserId = 65534;
constexpr gid_t nobodyGroupId = 65534;

// Far longer than a save may take, so that a save that waits on one lock shows.
constexpr int holdMs = 3000;

constexpr int saveCount = 40;
constexpr double longestSaveMs = 1000.0;

/** Pins the calling thread to one processor, the one it runs on, and gives it back
    the processors it had when it goes. Another process or thread on the same
    processor is woken by a file's creation while the saver still runs there. */
class PinnedToOneProcessor
{
public:
    PinnedToOneProcessor()
    {
        CPU_ZERO (&before);

        if (::sched_getaffinity (0, sizeof (before), &before) != 0)
            return;

        processor = ::sched_getcpu();

        for (int cpu = 0; cpu < CPU_SETSIZE && (processor < 0 || ! CPU_ISSET ((size_t) processor, &before)); ++cpu)
            if (CPU_ISSET ((size_t) cpu, &before))
                processor = cpu;

        pinned = processor >= 0 && pinTo (processor);
    }

    ~PinnedToOneProcessor()
    {
        if (pinned)
            ::sched_setaffinity (0, sizeof (before), &before);
    }

    /** Pins the calling thread to the processor; safe after fork. */
    static bool pinTo (int cpu)
    {
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET ((size_t) cpu, &one);
        return ::sched_setaffinity (0, sizeof (one), &one) == 0;
    }

    int processor = -1;
    bool pinned = false;

private:
    cpu_set_t before;

    JUCE_DECLARE_NON_COPYABLE (PinnedToOneProcessor)
};

/** What the interferer did with the files that appeared. */
struct Interference
{
    int seen = 0; // files that appeared
    int locked = 0; // opened and locked, then held
    int notOpened = 0; // the open was refused (another user's file, gone already)
    int notLocked = 0; // opened, but someone else held its lock
};

/** Reads exactly the bytes, waiting up to the time-out; false when they did not come. */
bool readWithin (int fd, void* data, size_t size, int timeoutMs)
{
    pollfd waitFor { fd, POLLIN, 0 };

    if (::poll (&waitFor, 1, timeoutMs) <= 0)
        return false;

    return ::read (fd, data, size) == (ssize_t) size;
}

int64_t nowMs()
{
    timespec now {};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    return (int64_t) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/** Watches the folder and, for every file that appears in it, opens it as any
    reader may and takes its lock without waiting, holding it for holdMs (many at
    once). Writes one byte to readyFd once it watches ('+', or the reason it
    cannot), ends when stopFd hangs up, closing every descriptor it opened, and
    then writes what it did to resultFd. System calls only, so that it can also
    run in a child forked from this threaded program. */
void lockWhatAppears (const char* folder, int readyFd, int stopFd, int resultFd)
{
    Interference done;
    const auto watch = ::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
    const auto folderFd = ::open (folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (watch < 0 || folderFd < 0 || ::inotify_add_watch (watch, folder, IN_CREATE | IN_MOVED_TO) < 0)
    {
        [[maybe_unused]] const auto told = ::write (readyFd, "w", 1);
        return;
    }

    [[maybe_unused]] const auto told = ::write (readyFd, "+", 1);

    struct Held
    {
        int fd;
        int64_t untilMs;
    };

    constexpr int maxHeld = 1024;
    Held held[maxHeld];
    int heldCount = 0;
    alignas (inotify_event) char events[8192];

    for (;;)
    {
        const auto now = nowMs();
        int kept = 0;
        int64_t nextEnd = now + 1000;

        for (int i = 0; i < heldCount; ++i)
        {
            if (held[i].untilMs <= now)
            {
                ::close (held[i].fd);
                continue;
            }

            nextEnd = std::min (nextEnd, held[i].untilMs);
            held[kept++] = held[i];
        }

        heldCount = kept;

        pollfd waitFor[2] { { watch, POLLIN, 0 }, { stopFd, POLLIN, 0 } };

        if (::poll (waitFor, 2, (int) (nextEnd - now)) < 0 && errno != EINTR)
            break;

        if (waitFor[1].revents != 0)
            break;

        if ((waitFor[0].revents & POLLIN) == 0)
            continue;

        const auto length = ::read (watch, events, sizeof (events));

        for (ssize_t offset = 0; offset < length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + offset);
            offset += (ssize_t) (sizeof (inotify_event) + event->len);

            if (event->len == 0)
                continue;

            ++done.seen;
            const auto fd = ::openat (folderFd, event->name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

            if (fd < 0)
            {
                ++done.notOpened;
                continue;
            }

            if (heldCount == maxHeld || ::flock (fd, LOCK_EX | LOCK_NB) != 0)
            {
                ++done.notLocked;
                ::close (fd);
                continue;
            }

            ++done.locked;
            held[heldCount++] = { fd, nowMs() + holdMs };
        }
    }

    for (int i = 0; i < heldCount; ++i)
        ::close (held[i].fd);

    ::close (watch);
    ::close (folderFd);
    [[maybe_unused]] const auto reported = ::write (resultFd, &done, sizeof (done));
}

enum class Interferer
{
    threadOfThisProgram, // the same user, in this very process
    processOfNobody // another user's process
};

struct LockCase
{
    const char* name;
    Interferer interferer;
};

void PrintTo (const LockCase& c, std::ostream* os)
{
    *os << c.name;
}

/** The interferer, on the given processor, from its start until stop() or its end;
    its thread is joined and its process killed and reaped whatever happens. */
class FileLocker
{
public:
    FileLocker (const juce::File& folder, Interferer kind, int processor)
        : path (folder.getFullPathName().toStdString())
    {
        if (::pipe2 (ready, O_CLOEXEC) != 0 || ::pipe2 (stopper, O_CLOEXEC) != 0 || ::pipe2 (result, O_CLOEXEC) != 0)
        {
            problem = "no pipes";
            return;
        }

        if (kind == Interferer::threadOfThisProgram)
        {
            thread = std::thread ([this, processor]
                                  {
                                      PinnedToOneProcessor::pinTo (processor);
                                      lockWhatAppears (path.c_str(), ready[1], stopper[0], result[1]); });
        }
        else
        {
            startProcessOfNobody (processor);
        }

        char answer = 0;

        if (problem.empty() && ! readWithin (ready[0], &answer, 1, 10000))
            problem = "the interferer never got ready";
        else if (answer == 'w')
            problem = "the interferer could not watch " + path;
        else if (answer == 'u')
            problem = "the interferer could not become user nobody";
        else if (answer == 'p')
            problem = "the interferer could not be tied to this process or pinned";
    }

    ~FileLocker()
    {
        stop();

        for (auto* pipe : { ready, stopper, result })
            for (int end = 0; end < 2; ++end)
                if (pipe[end] >= 0)
                    ::close (pipe[end]);
    }

    /** Tells it to stop and waits until it has closed every descriptor it opened. */
    Interference stop()
    {
        if (stopper[1] >= 0)
        {
            ::close (stopper[1]);
            stopper[1] = -1;

            if (! readWithin (result[0], &done, sizeof (done), 10000))
                problem = "the interferer did not say what it did";
        }

        if (thread.joinable())
            thread.join();

        if (child > 0)
        {
            // Its report came once it had closed its locks; a process that never
            // reported ends all the same, and with it every descriptor it held.
            int status = 0;
            const auto end = nowMs() + 10000;

            while (::waitpid (child, &status, WNOHANG) == 0 && nowMs() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            child = -1;
        }

        return done;
    }

    std::string problem;

private:
    void startProcessOfNobody (int processor)
    {
        const auto parent = ::getpid();
        child = ::fork();

        if (child < 0)
        {
            problem = "no fork";
            return;
        }

        if (child > 0)
            return;

        // Only system calls from here on. A change of user clears the parent-death
        // signal, so it is asked for afterwards.
        if (::setgroups (0, nullptr) != 0 || ::setgid (nobodyGroupId) != 0 || ::setuid (nobodyUserId) != 0)
        {
            [[maybe_unused]] const auto told = ::write (ready[1], "u", 1);
            ::_exit (1);
        }

        if (::prctl (PR_SET_PDEATHSIG, (unsigned long) SIGKILL) != 0 || ::getppid() != parent || ! PinnedToOneProcessor::pinTo (processor))
        {
            [[maybe_unused]] const auto told = ::write (ready[1], "p", 1);
            ::_exit (1);
        }

        // Its own end only: the parent closing its end is what stops it.
        ::close (stopper[1]);
        lockWhatAppears (path.c_str(), ready[1], stopper[0], result[1]);
        ::_exit (0);
    }

    const std::string path;
    int ready[2] { -1, -1 };
    int stopper[2] { -1, -1 };
    int result[2] { -1, -1 };
    std::thread thread;
    pid_t child = -1;
    Interference done;

    JUCE_DECLARE_NON_COPYABLE (FileLocker)
};

std::string fileOf (const std::map<juce::String, juce::String>& table)
{
    std::string text;

    for (const auto& [serial, type] : table)
        text += (text.empty() ? "" : "\r\n") + (serial + ":" + type).toStdString();

    return text;
}

class DevicesFileBesideALocker : public ::testing::TestWithParam<LockCase>
{
};

TEST_P (DevicesFileBesideALocker, SaveNeverWaitsOnItAndTheNextSaveWritesTheWholeTable)
{
    const auto kind = GetParam().interferer;

    if (kind == Interferer::processOfNobody && ::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process of user nobody (this is uid " << ::geteuid()
                     << "); the same-user case runs here, and CI runs these tests as root too";

    vesktest::TempHome home;
    vesk::AppModel model;
    model.loadKnownDevices();
    ASSERT_TRUE (model.devicesFolder.createDirectory());

    // Another user must reach the folder to meet the files in it.
    if (kind == Interferer::processOfNobody)
    {
        for (const auto& folder : { home.getFolder(), home.getFolder().getChildFile (".config"), model.devicesFolder })
        {
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0) << folder.getFullPathName();
        }
    }

    PinnedToOneProcessor pinned;
    ASSERT_TRUE (pinned.pinned) << "could not pin this thread to one processor";

    FileLocker locker (model.devicesFolder, kind, pinned.processor);
    ASSERT_TRUE (locker.problem.empty()) << locker.problem;

    std::vector<double> durations;

    for (int save = 0; save < saveCount; ++save)
    {
        model.knownDevices[juce::String (4490640 + save)] = save % 2 == 0 ? "kick" : "snare";
        const auto start = std::chrono::steady_clock::now();
        model.saveKnownDevices();
        durations.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());

        // Written while the interferer runs, so that it meets every save's files.
        ASSERT_TRUE (discovery::waitForSaves (model)) << "save #" << save << " never reached the file";
    }

    const auto interference = locker.stop();
    ASSERT_TRUE (locker.problem.empty()) << locker.problem;

    model.knownDevices[juce::String (4490640 + saveCount)] = "hihat";
    model.saveKnownDevices();
    ASSERT_TRUE (discovery::waitForSaves (model)) << "the table never reached the file";

    std::ostringstream slow;
    int slowCount = 0;

    for (size_t save = 0; save < durations.size(); ++save)
    {
        if (durations[save] > longestSaveMs)
        {
            ++slowCount;
            slow << " #" << save << ": " << (int) durations[save] << " ms";
        }
    }

    const auto failedSaves = discovery::countInLog ("AppModel::Devices file not updated");
    const auto summary = "the interferer saw " + std::to_string (interference.seen) + " files appear, locked "
                         + std::to_string (interference.locked) + ", could not open " + std::to_string (interference.notOpened)
                         + ", could not lock " + std::to_string (interference.notLocked) + "; saves logged as failed: "
                         + std::to_string (failedSaves);

    EXPECT_EQ (slowCount, 0) << slowCount << " of " << saveCount << " saves took over " << longestSaveMs << " ms:"
                             << slow.str() << "\n"
                             << summary;

    // Else it never met the saves' files, and the bound above says nothing.
    EXPECT_GE (interference.seen, saveCount) << summary;

    EXPECT_TRUE (model.devicesFile.loadFileAsString().toStdString() == fileOf (model.knownDevices))
        << "the file holds " << juce::StringArray::fromLines (model.devicesFile.loadFileAsString()).size() << " lines of a table of "
        << model.knownDevices.size() << " entries\n"
        << summary;

    juce::StringArray leftovers;

    for (const auto& f : model.devicesFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "devices_temp*"))
        leftovers.add (f.getFileName());

    EXPECT_TRUE (leftovers.isEmpty()) << "left in the folder: " << leftovers.joinIntoString (", ");

    // Another user who could lock the instances' lock file would make their saves fail.
    struct stat lockFile = {};

    if (::lstat (model.devicesFolder.getChildFile ("devices.lock").getFullPathName().toRawUTF8(), &lockFile) == 0)
    {
        EXPECT_EQ (lockFile.st_mode & 0077, 0u) << "devices.lock has mode " << std::oct << (lockFile.st_mode & 07777);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Discovery,
    DevicesFileBesideALocker,
    ::testing::Values (LockCase { "threadOfTheSameUser", Interferer::threadOfThisProgram },
                       LockCase { "processOfUserNobody", Interferer::processOfNobody }),
    [] (const ::testing::TestParamInfo<LockCase>& p)
    { return std::string (p.param.name); });
} // namespace
