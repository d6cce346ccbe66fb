// Several running instances saving the known-devices file in one home folder.
#include "DiscoverySupport.h"
#include "link/AppModel.h"
#include "support/TiedChild.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// An instance started with this variable takes the process id it names for its
// own: its getpid() answers it, as that of a process in a PID namespace answers 1
// like the other's. This program's getpid() stands in for the C library's; any
// other process of the program gets its real id, as the variable is read once, at
// its start.
constexpr const char* processIdVariable = "VESK_TEST_PROCESS_ID";

namespace
{
pid_t readGivenProcessId()
{
    const auto* given = std::getenv (processIdVariable);
    return given != nullptr ? (pid_t) std::atoi (given) : 0;
}

// Zero (the real id) until the program's start has read the variable.
pid_t givenProcessId = 0;
[[maybe_unused]] const bool givenProcessIdRead = (givenProcessId = readGivenProcessId(), true);
} // namespace

extern "C" pid_t getpid() noexcept
{
    return givenProcessId > 0 ? givenProcessId : static_cast<pid_t> (::syscall (SYS_getpid));
}

namespace
{
constexpr const char* instanceVariable = "VESK_TEST_SAVING_INSTANCE";
constexpr int instanceCount = 3;
constexpr int savesPerInstance = 400;
constexpr int entriesPerTable = 300;

/** The table one instance saves: its own serials, so that every instance's file differs. */
std::map<juce::String, juce::String> tableOf (int instance)
{
    std::map<juce::String, juce::String> table;

    for (int entry = 0; entry < entriesPerTable; ++entry)
        table["instance" + juce::String (instance) + "-board" + juce::String (entry)] = "snare";

    return table;
}

/** The file that holds exactly the table. */
std::string fileOf (const std::map<juce::String, juce::String>& table)
{
    std::string text;

    for (const auto& [serial, type] : table)
        text += (text.empty() ? "" : "\r\n") + (serial + ":" + type).toStdString();

    return text;
}

juce::File syncFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("sync");
}

/** Waits for the file to appear, polling; false when the time is up. */
bool waitForFile (const juce::File& file, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! file.exists())
    {
        if (std::chrono::steady_clock::now() >= end)
            return file.exists();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** The whole content of the file, or nothing when it cannot be opened. */
std::optional<std::string> readWhole (const std::string& path)
{
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    std::string text;
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    ::close (fd);
    return text;
}

// Not a test of its own: the test below starts this test program again to run it,
// as one more instance saving into the same home folder.
TEST (DevicesFileInstance, DISABLED_SavesItsTableOverAndOver)
{
    const auto instance = juce::String (std::getenv (instanceVariable)).getIntValue();
    ASSERT_GT (instance, 0) << instanceVariable << " names the instance";

    vesk::AppModel model;
    model.loadKnownDevices();
    model.knownDevices = tableOf (instance);

    // With the process id its temporary files are named after.
    ASSERT_TRUE (syncFolder().getChildFile ("ready-" + juce::String (instance)).replaceWithText (juce::String (::getpid())));
    ASSERT_TRUE (waitForFile (syncFolder().getChildFile ("go"), 120000));

    // Each save reaches the file before the next is made: a try that failed under
    // load was tried again, and only a save that never got there counts as failed.
    int neverSaved = 0;

    for (int save = 0; save < savesPerInstance; ++save)
    {
        model.saveKnownDevices();
        neverSaved += discovery::waitForSaves (model, 120000) ? 0 : 1;
    }

    EXPECT_EQ (neverSaved, 0) << "of " << savesPerInstance << " saves";
    EXPECT_TRUE (syncFolder().getChildFile ("done-" + juce::String (instance)).create());
}

/** Where an instance runs, and so which process id the name of its temporary file carries. */
enum class Place
{
    here, // beside the test, with a process id of its own
    ownPidNamespace, // process 1 of a new PID namespace
    withTheFirstInstancesProcessId, // beside the test, but its getpid() answers the first instance's id
};

/** Everything the child needs is made before fork; after it only async-signal-safe calls. */
struct NamespaceChild
{
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string outputFile = "/dev/null";
    std::string uidMap = std::to_string (::getuid()) + " " + std::to_string (::getuid()) + " 1";
    std::string gidMap = std::to_string (::getgid()) + " " + std::to_string (::getgid()) + " 1";
};

/** In a child: writes the whole text to the file, as for a /proc map. */
bool writeProcFile (const char* path, const std::string& text)
{
    const auto fd = ::open (path, O_WRONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const auto written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
    return ::close (fd) == 0 && written;
}

/** In a child: makes the process's next child process 1 of a new PID namespace;
    when only a user namespace of its own allows that (a user who is not root),
    with one, in which the user keeps its own ids. False when neither is allowed. */
bool enterNewPidNamespaceForChildren (const NamespaceChild& child)
{
    if (::unshare (CLONE_NEWPID) == 0)
        return true;

    if (::unshare (CLONE_NEWUSER | CLONE_NEWPID) != 0)
        return false;

    // setgroups must be refused before an unprivileged process may map its group.
    return writeProcFile ("/proc/self/uid_map", child.uidMap)
           && writeProcFile ("/proc/self/setgroups", "deny")
           && writeProcFile ("/proc/self/gid_map", child.gidMap);
}

constexpr int noNamespaceExitCode = 97;

/** Starts the program as process 1 of a PID namespace of its own: a child enters
    it and starts the program as its own child, waits for it and ends with its
    status. Both die with the thread that called this. The child's process id is
    returned; it ends with noNamespaceExitCode when no namespace could be made. */
pid_t startInOwnPidNamespace (const NamespaceChild& child)
{
    auto args = child.arguments;
    auto env = child.environment;
    std::vector<char*> argv, envp;

    for (auto& a : args)
        argv.push_back (a.data());

    for (auto& e : env)
        envp.push_back (e.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    const auto parent = ::getpid();
    const auto pid = ::fork();

    if (pid != 0)
        return pid;

    if (::prctl (PR_SET_PDEATHSIG, (unsigned long) SIGKILL) != 0 || ::getppid() != parent)
        ::_exit (127);

    if (! enterNewPidNamespaceForChildren (child))
        ::_exit (noNamespaceExitCode);

    const auto first = ::fork();

    if (first == 0)
    {
        // Process 1 of the namespace; it dies with the child that started it.
        if (::prctl (PR_SET_PDEATHSIG, (unsigned long) SIGKILL) != 0)
            ::_exit (127);

        const int input = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open (child.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

        if (input < 0 || out < 0 || ::dup2 (input, 0) != 0 || ::dup2 (out, 1) != 1 || ::dup2 (1, 2) != 2)
            ::_exit (127);

        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    if (first < 0)
        ::_exit (127);

    int status = 0;

    while (::waitpid (first, &status, 0) < 0)
        if (errno != EINTR)
            ::_exit (127);

    ::_exit (WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status));
}

/** Whether this user may start a process as process 1 of a PID namespace of its own. */
bool pidNamespacesAvailable()
{
    NamespaceChild probe;
    probe.arguments = { "/bin/sh", "-c", "test $$ -eq 1" };
    const auto pid = startInOwnPidNamespace (probe);

    if (pid < 0)
        return false;

    int status = 0;

    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** The instances started for a test; any still running at its end are stopped. */
struct Instances
{
    ~Instances()
    {
        for (const auto pid : running)
        {
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        }
    }

    /** Waits for the instance to end; its exit code, or -1 when it had to be stopped. */
    int waitFor (size_t index, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        auto& pid = running[index];

        for (;;)
        {
            int status = 0;
            const auto ended = ::waitpid (pid, &status, WNOHANG);

            if (ended == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }

            if (ended < 0 && errno != EINTR)
                return -1;

            if (std::chrono::steady_clock::now() >= end)
                return -1;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    std::vector<pid_t> running;
};

/** Waits for the instance to say it is ready; false when the time is up or it ended first. */
bool waitForReady (int instance, pid_t pid, int timeoutMs)
{
    const auto ready = syncFolder().getChildFile ("ready-" + juce::String (instance));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! ready.exists())
    {
        // Left to be reaped by Instances.
        siginfo_t info {};
        const auto ended = pid <= 0 || ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;

        if (ended || std::chrono::steady_clock::now() >= end)
            return ready.exists();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** What the file looked like while the instances saved. */
struct SavingRun
{
    int reads = 0;
    int partReads = 0;
    int emptyReads = 0;
    std::string firstPart;
};

/** The instance each line an instance writes belongs to (0: the file's first entries). */
std::map<std::string, int> linesOfInstances (int count)
{
    std::map<std::string, int> lines;

    for (int instance = 0; instance <= count; ++instance)
        for (const auto& [serial, type] : tableOf (instance))
            lines[(serial + ":" + type).toStdString()] = instance;

    return lines;
}

/** What is wrong with the file's text, empty when it is a whole table: every line
    one that an instance writes, in the stored format, no serial number twice, all
    the first entries there, and of each instance all its entries or none. */
std::string problemWith (const std::string& text, const std::map<std::string, int>& instanceOfLine, int count)
{
    if (text.empty())
        return "empty";

    std::map<juce::String, juce::String> table;
    std::vector<int> entries ((size_t) count + 1, 0);

    for (size_t start = 0;;)
    {
        const auto end = text.find ("\r\n", start);
        const auto line = text.substr (start, end == std::string::npos ? std::string::npos : end - start);
        const auto owner = instanceOfLine.find (line);

        if (owner == instanceOfLine.end())
            return "a line no instance writes: \"" + line.substr (0, 60) + "\"";

        const auto colon = line.find (':');

        if (! table.emplace (line.substr (0, colon), line.substr (colon + 1)).second)
            return "a serial number twice: " + line;

        ++entries[(size_t) owner->second];

        if (end == std::string::npos)
            break;

        start = end + 2;
    }

    if (fileOf (table) != text)
        return "not in the stored order and format";

    for (int instance = 0; instance <= count; ++instance)
    {
        const auto found = entries[(size_t) instance];

        if (found != (instance == 0 ? entriesPerTable : 0) && found != entriesPerTable)
            return std::to_string (found) + " of the " + std::to_string (entriesPerTable) + " entries of "
                   + (instance == 0 ? "the first table" : "instance " + std::to_string (instance));
    }

    return {};
}

/** How many entries of each instance the file's text holds, for a failure's message. */
std::string entriesByInstance (const std::string& text, const std::map<std::string, int>& instanceOfLine, int count)
{
    std::vector<int> entries ((size_t) count + 1, 0);
    int others = 0;

    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
    {
        const auto owner = instanceOfLine.find (line.toStdString());

        if (owner != instanceOfLine.end())
            ++entries[(size_t) owner->second];
        else if (line.isNotEmpty())
            ++others;
    }

    std::string summary = "first table: " + std::to_string (entries[0]);

    for (int instance = 1; instance <= count; ++instance)
        summary += ", instance " + std::to_string (instance) + ": " + std::to_string (entries[(size_t) instance]);

    return summary + ", other lines: " + std::to_string (others);
}

/** Starts an instance of this program for each place, all saving their own tables
    into one home folder at once over and over, while this process reads the file. */
SavingRun saveAtOnce (const std::vector<Place>& places)
{
    SavingRun run;
    vesktest::TempHome home;
    const auto folder = home.getFolder().getChildFile (".config/vesk");
    const auto file = folder.getChildFile ("devices.dat");
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (syncFolder().createDirectory());

    const auto count = (int) places.size();
    const auto instanceOfLine = linesOfInstances (count);

    // Each save keeps the entries of the others: the file ends with all of them.
    std::map<juce::String, juce::String> allTables;

    for (int instance = 0; instance <= count; ++instance)
        for (const auto& entry : tableOf (instance))
            allTables.insert (entry);

    EXPECT_TRUE (file.replaceWithText (fileOf (tableOf (0))));

    Instances instances;
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    std::vector<std::string> environment;

    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);

        if (entry.rfind (std::string (instanceVariable) + "=", 0) != 0 && entry.rfind (std::string (processIdVariable) + "=", 0) != 0)
            environment.push_back (entry);
    }

    // One after the other, so that each has a log file of its own.
    for (int instance = 1; instance <= count; ++instance)
    {
        const auto place = places[(size_t) instance - 1];
        NamespaceChild child;
        child.arguments = { program, "--gtest_also_run_disabled_tests", "--gtest_filter=DevicesFileInstance.DISABLED_SavesItsTableOverAndOver" };
        child.environment = environment;
        child.environment.push_back (std::string (instanceVariable) + "=" + std::to_string (instance));
        child.outputFile = syncFolder().getChildFile ("output-" + juce::String (instance)).getFullPathName().toStdString();

        if (place == Place::withTheFirstInstancesProcessId)
        {
            EXPECT_GT (instance, 1) << "the first instance has an id of its own";
            child.environment.push_back (std::string (processIdVariable) + "=" + std::to_string (instances.running.front()));
        }

        if (place == Place::ownPidNamespace)
        {
            instances.running.push_back (startInOwnPidNamespace (child));
        }
        else
        {
            vesktest::TiedChildOptions options;
            options.environment = child.environment;
            options.outputFile = child.outputFile;
            instances.running.push_back (vesktest::startTiedChild (child.arguments, options));
        }

        EXPECT_GT (instances.running.back(), 0) << "instance " << instance << " started";
        EXPECT_TRUE (waitForReady (instance, instances.running.back(), 120000)) << "instance " << instance << " got ready\n"
                                                                                << syncFolder().getChildFile ("output-" + juce::String (instance)).loadFileAsString();

        const auto processId = syncFolder().getChildFile ("ready-" + juce::String (instance)).loadFileAsString().getIntValue();

        if (place == Place::ownPidNamespace)
            EXPECT_EQ (processId, 1) << "instance " << instance << " is process 1 of its namespace";
        else if (place == Place::withTheFirstInstancesProcessId)
            EXPECT_EQ (processId, instances.running.front()) << "instance " << instance << " has the first one's process id";
        else
            EXPECT_EQ (processId, instances.running.back()) << "instance " << instance << " has its own process id";
    }

    // Every read while they save must find one whole table.
    std::atomic<bool> stop { false };

    std::thread reader ([&]
                        {
                            const auto path = file.getFullPathName().toStdString();

                            while (! stop.load())
                            {
                                const auto text = readWhole (path);
                                ++run.reads;
                                const auto problem = text.has_value() ? problemWith (*text, instanceOfLine, count) : "no file";

                                if (! problem.empty())
                                {
                                    if (text.has_value() && text->empty())
                                        ++run.emptyReads;

                                    if (run.partReads++ == 0)
                                        run.firstPart = problem + " (" + (text.has_value() ? std::to_string (text->size()) : "no") + " bytes; "
                                                        + (text.has_value() ? entriesByInstance (*text, instanceOfLine, count) : "") + ")";
                                }
                            } });

    EXPECT_TRUE (syncFolder().getChildFile ("go").create());

    for (int instance = 1; instance <= count; ++instance)
    {
        // Bounded only to tell a hang from a slow disk, within the tests' time-out.
        const auto exitCode = instances.waitFor ((size_t) instance - 1, 1700000);

        // Its exit code alone would not tell a crash.
        const auto output = syncFolder().getChildFile ("output-" + juce::String (instance)).loadFileAsString();
        EXPECT_TRUE (syncFolder().getChildFile ("done-" + juce::String (instance)).exists()) << output;
        EXPECT_EQ (exitCode, 0) << "instance " << instance << (exitCode < 0 ? " did not finish its saves" : "") << "\n"
                                << output;
    }

    stop = true;
    reader.join();

    EXPECT_GT (run.reads, 0);

    const auto last = readWhole (file.getFullPathName().toStdString()).value_or ("");
    EXPECT_TRUE (last == fileOf (allTables)) << "the file ends with " << entriesByInstance (last, instanceOfLine, count);

    // Beside the file only the lock file that the instances share may stay.
    juce::StringArray others;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f.getFileName() != "devices.dat" && f.getFileName() != "devices.lock")
            others.add (f.getFileName());

    EXPECT_TRUE (others.isEmpty()) << "left beside the file: " << others.joinIntoString (", ");
    return run;
}

/** Every save done is each instance's own check, which its exit code reports. */
void expectEveryReadWholeAndEverySaveDone (const SavingRun& run)
{
    EXPECT_EQ (run.partReads, 0) << "of " << run.reads << " reads (" << run.emptyReads << " empty); the first: " << run.firstPart;
}

TEST (DevicesFile, InstancesSavingAtOnceNeverFailNorShowAPartTable)
{
    expectEveryReadWholeAndEverySaveDone (saveAtOnce (std::vector<Place> (instanceCount, Place::here)));
}

/** Instances whose temporary files' names carry the same process id. */
struct SameProcessIdCase
{
    const char* name;
    std::vector<Place> places;
};

void PrintTo (const SameProcessIdCase& c, std::ostream* os)
{
    *os << c.name;
}

class DevicesFileOfInstancesWithOneProcessId : public ::testing::TestWithParam<SameProcessIdCase>
{
};

TEST_P (DevicesFileOfInstancesWithOneProcessId, NeverFailNorShowAPartTable)
{
    const auto& places = GetParam().places;

    // Containers and sandboxes: not every system lets every user make a PID namespace.
    if (std::find (places.begin(), places.end(), Place::ownPidNamespace) != places.end() && ! pidNamespacesAvailable())
        GTEST_SKIP() << "this user (uid " << ::getuid() << ") may not start a process in a PID namespace of its own here,"
                     << " not even with a user namespace; the case of instances given one process id runs instead";

    expectEveryReadWholeAndEverySaveDone (saveAtOnce (places));
}

INSTANTIATE_TEST_SUITE_P (
    Discovery,
    DevicesFileOfInstancesWithOneProcessId,
    ::testing::Values (SameProcessIdCase { "eachProcess1OfAPidNamespace", { Place::ownPidNamespace, Place::ownPidNamespace } },
                       SameProcessIdCase { "oneInAPidNamespaceOneBesideIt", { Place::here, Place::ownPidNamespace } },
                       SameProcessIdCase { "givenOneProcessId", { Place::here, Place::withTheFirstInstancesProcessId } }),
    [] (const ::testing::TestParamInfo<SameProcessIdCase>& p)
    { return std::string (p.param.name); });
} // namespace
