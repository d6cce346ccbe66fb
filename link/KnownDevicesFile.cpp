#include "link/KnownDevicesFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk
{
namespace
{
    // Each save writes a temporary file of its own, "devices_temp-<process id>-<random
    // hex>.dat", and holds an flock on it until it has been renamed. The process id alone
    // is not enough: instances in separate PID namespaces (containers, sandboxes) sharing
    // one home may have the same one, each process 1.
    constexpr const char* tempPrefix = "devices_temp-";
    constexpr const char* tempSuffix = ".dat";
    constexpr int randomHexDigits = 16;

    // Held while a save reads, merges and writes, so that two saves never lose each
    // other's entries. Only this user can open it, so no other user can hold it.
    constexpr const char* lockFileName = "devices.lock";

    // A save takes moments: a temporary file this old is no longer being written.
    constexpr time_t abandonedAfterSeconds = 10 * 60;

    // Another name is tried when a name is taken (by a file of another writer, which
    // stays), or when another process opened this save's file and took its lock first.
    constexpr int maxNameTries = 16;

    // How often a wait for the folder's lock looks again when no release can be heard of.
    constexpr int lockRecheckMs = 5;

    // How soon a wait for the folder's lock that may be given up sees that it is.
    constexpr int giveUpCheckMs = 20;

    /** True for a name this version gives its temporary files. Earlier versions used
        "devices_temp.dat", "devices_temp<random>.dat" and "devices_temp-<process id>.dat"
        and take no lock on them. */
    bool isOfThisVersion (const juce::String& fileName)
    {
        if (! fileName.startsWith (tempPrefix) || ! fileName.endsWith (tempSuffix))
            return false;

        const auto middle = fileName.substring ((int) std::strlen (tempPrefix), fileName.length() - (int) std::strlen (tempSuffix));
        const auto dash = middle.indexOfChar ('-');

        if (dash <= 0)
            return false;

        const auto digits = middle.substring (0, dash);
        const auto hex = middle.substring (dash + 1);

        return digits.length() <= 10 && digits.containsOnly ("0123456789")
               && hex.length() == randomHexDigits && hex.containsOnly ("0123456789abcdef");
    }

    /** Random bits for a name; from the system's source, else from the clock and a
        count, which still differ between the tries of one save. */
    uint64_t randomPart()
    {
        uint64_t bits = 0;

        if (::getentropy (&bits, sizeof (bits)) == 0)
            return bits;

        static std::atomic<uint64_t> count { 0 };
        const uint64_t tries = count.fetch_add (1) + 1;
        const auto now = (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
        return (now * uint64_t { 0x9e3779b97f4a7c15 }) ^ (tries * uint64_t { 0xbf58476d1ce4e5b9 }) ^ static_cast<uint64_t> (::getpid());
    }

    juce::String randomHex()
    {
        char hex[randomHexDigits + 1];
        std::snprintf (hex, sizeof (hex), "%016llx", (unsigned long long) randomPart());
        return hex;
    }

    bool isSameFile (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    /** True when the path still names the open file. */
    bool pathNames (const char* path, int fd)
    {
        struct stat atPath = {};
        struct stat open = {};
        return ::lstat (path, &atPath) == 0 && ::fstat (fd, &open) == 0 && isSameFile (atPath, open);
    }

    /** Takes the lock on a file without waiting; false when not taken (see errno). */
    bool tryLock (int fd)
    {
        int result = 0;

        do
            result = ::flock (fd, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);

        return result == 0;
    }

    /** The file system offers no flock: a name of one's own is all there is. */
    bool isLockMissing (int error)
    {
        return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
    }

    /** Closes a descriptor when it goes out of scope. */
    class ScopedDescriptor
    {
    public:
        explicit ScopedDescriptor (int descriptor = -1) noexcept
            : fd (descriptor)
        {
        }
        ~ScopedDescriptor() { reset(); }

        void reset (int descriptor = -1) noexcept
        {
            if (fd >= 0)
                ::close (fd);

            fd = descriptor;
        }

        int get() const noexcept { return fd; }

    private:
        int fd;

        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };

    /** Hears of every close of the file by any process, which is when an flock held
        on it can have been released; without inotify, only time passes. */
    class CloseWatch
    {
    public:
        explicit CloseWatch (const char* path)
            : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
        {
            if (fd.get() >= 0 && ::inotify_add_watch (fd.get(), path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
                fd.reset();
        }

        /** Waits until a close is heard of or the time is up. */
        void wait (int milliseconds) const
        {
            if (fd.get() < 0)
            {
                ::usleep ((useconds_t) std::min (milliseconds, lockRecheckMs) * 1000);
                return;
            }

            pollfd watch { fd.get(), POLLIN, 0 };

            if (::poll (&watch, 1, std::max (milliseconds, 0)) > 0)
            {
                char events[4096];

                while (::read (fd.get(), events, sizeof (events)) > 0)
                {
                }
            }
        }

    private:
        ScopedDescriptor fd;
    };

    enum class LockOutcome
    {
        taken,
        heldByAnother, // for longer than a save waits
        unavailable // no lock file can be had here: the save goes on without it
    };

    /** Takes the folder's lock, waiting at most waitMs for another save to end, or
        until giveUp says so. A holder releases it by closing its file, which wakes
        the wait at once. */
    LockOutcome takeFolderLock (const juce::String& path, ScopedDescriptor& held, int waitMs, const std::function<bool()>& giveUp)
    {
        const auto* rawPath = path.toRawUTF8();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
        std::unique_ptr<CloseWatch> watch;

        for (;;)
        {
            // Never through a link, nor blocking on what may stand at that name.
            held.reset (::open (rawPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
            struct stat info = {};

            if (held.get() < 0 || ::fstat (held.get(), &info) != 0 || ! S_ISREG (info.st_mode))
            {
                held.reset();
                return LockOutcome::unavailable;
            }

            for (;;)
            {
                if (tryLock (held.get()))
                    break;

                if (isLockMissing (errno))
                    return LockOutcome::unavailable;

                const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

                if (left <= 0 || (giveUp && giveUp()))
                {
                    held.reset();
                    return LockOutcome::heldByAnother;
                }

                // Watching from the first failure on, then trying once more before
                // waiting, so that a release in between is not missed.
                if (watch == nullptr)
                {
                    watch = std::make_unique<CloseWatch> (rawPath);
                    continue;
                }

                // In slices when it may be given up, so that giving up is seen soon.
                watch->wait (giveUp ? std::min ((int) left, giveUpCheckMs) : (int) left);
            }

            // The lock file was replaced while this waited: the lock of the new one counts.
            if (pathNames (rawPath, held.get()))
                return LockOutcome::taken;

            watch.reset();
        }
    }

    /** Removes the leftover when no running instance can be writing it any more: one
        of this version whose writer no longer holds its lock (or that is no file a
        writer makes), or any that is old. The names of earlier versions, whose
        writers take no lock, only go when old: an earlier version may be writing one
        now, maybe in another PID namespace, where the process id in its name tells
        nothing here. */
    void removeIfAbandoned (const juce::File& leftover)
    {
        const auto path = leftover.getFullPathName();
        const auto* rawPath = path.toRawUTF8();
        struct stat info = {};

        if (::lstat (rawPath, &info) != 0)
            return;

        if (::time (nullptr) - info.st_mtime > abandonedAfterSeconds)
        {
            ::unlink (rawPath);
            return;
        }

        if (! isOfThisVersion (leftover.getFileName()))
            return;

        // A writer's file is always a regular file it made itself.
        if (! S_ISREG (info.st_mode))
        {
            ::unlink (rawPath);
            return;
        }

        // Never blocking on what may have replaced it meanwhile, nor following a link.
        const ScopedDescriptor fd (::open (rawPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));

        // Held while it is removed, so that a writer that has just made the file and
        // not locked it yet finds it gone once it has, and tries another name.
        if (fd.get() >= 0 && tryLock (fd.get()) && pathNames (rawPath, fd.get()))
            ::unlink (rawPath);
    }

    /** The process's file mode mask, read without changing it (umask() would, for
        every thread, for a moment). */
    mode_t currentUmask()
    {
        const ScopedDescriptor fd (::open ("/proc/self/status", O_RDONLY | O_CLOEXEC));
        char text[4096] = {};
        ssize_t got = 0;

        // A /proc file has no size to go by: read until its end.
        while (fd.get() >= 0 && got < (ssize_t) sizeof (text) - 1)
        {
            const auto n = ::read (fd.get(), text + got, sizeof (text) - 1 - (size_t) got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            got += n;
        }

        if (const auto* line = std::strstr (text, "\nUmask:"))
            return (mode_t) std::strtol (line + std::strlen ("\nUmask:"), nullptr, 8) & 0777;

        return 022;
    }

    /** The mode the file gets: the one it has, or what a new file gets. */
    mode_t modeFor (const char* path)
    {
        struct stat info = {};

        if (::stat (path, &info) == 0 && S_ISREG (info.st_mode))
            return info.st_mode & 07777;

        return 0644 & ~currentUmask();
    }
} // namespace

KnownDevicesFile::KnownDevicesFile (const juce::File& f)
    : file (f)
    , folder (f.getParentDirectory())
{
}

KnownDevicesFile::Reading KnownDevicesFile::read() const
{
    const auto bytes = RegularFileReader::read (file.getFullPathName(), maxBytes);
    Reading reading;
    reading.status = bytes.status;
    reading.error = bytes.error;

    if (bytes.status == RegularFileReader::Status::ok)
        reading.entries = parse (juce::String::createStringFromData (bytes.bytes.data(), (int) bytes.bytes.size()));

    return reading;
}

std::optional<juce::String> KnownDevicesFile::lookUp (const juce::String& serial) const
{
    const auto reading = read();
    std::optional<juce::String> type;

    for (const auto& [s, t] : reading.entries)
        if (s == serial)
            type = t;

    return type;
}

KnownDevicesFile::Entries KnownDevicesFile::parse (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    Entries entries;

    for (const auto& line : lines)
    {
        if (! line.containsChar (':'))
            continue;

        juce::StringArray parts;
        parts.addTokens (line, ":", "");

        if (parts.size() == 2)
            entries.emplace_back (parts[0], parts[1]);
    }

    return entries;
}

std::string KnownDevicesFile::textOf (const Table& table)
{
    std::string text;

    const auto append = [&text] (const char* utf8)
    {
        for (auto* c = utf8; *c != 0; ++c)
        {
            if (*c == '\n' && (text.empty() || text.back() != '\r'))
                text += '\r';

            text += *c;
        }
    };

    for (const auto& [serial, type] : table)
    {
        // Not empty after the first entry: each holds at least its colon.
        if (! text.empty())
            append ("\n");

        append (serial.toRawUTF8());
        append (":");
        append (type.toRawUTF8());
    }

    return text;
}

std::optional<KnownDevicesFile::Table> KnownDevicesFile::save (const Table& held,
                                                               const std::set<juce::String>& firstRecords,
                                                               const std::function<bool()>& giveUp) const
{
    if (file == juce::File())
        return std::nullopt;

    // Nothing else creates this folder where names are case-sensitive.
    folder.createDirectory();

    ScopedDescriptor lock;

    if (takeFolderLock (folder.getChildFile (lockFileName).getFullPathName(), lock, lockWaitMs, giveUp) == LockOutcome::heldByAnother)
        return std::nullopt;

    // Other instances may be saving at this moment: only what a kill during an
    // earlier write left behind goes.
    for (const auto& leftover : folder.findChildFiles (juce::File::findFiles, false, "devices_temp*.dat"))
        removeIfAbandoned (leftover);

    const auto current = read();

    // What cannot be read may hold entries that matter: it is not replaced.
    if (current.status != RegularFileReader::Status::ok && current.status != RegularFileReader::Status::missing)
        return std::nullopt;

    Table merged;

    for (const auto& [serial, type] : current.entries)
        merged[serial] = type;

    for (const auto& [serial, type] : held)
        if (firstRecords.count (serial) == 0 || merged.count (serial) == 0)
            merged[serial] = type;

    if (! replaceWith (textOf (merged)))
        return std::nullopt;

    // The rename itself reaches the disk with the folder. Other instances need not
    // wait for that: they read the new file already.
    lock.reset();
    const ScopedDescriptor folderFd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (folderFd.get() >= 0)
        ::fsync (folderFd.get());

    return merged;
}

bool KnownDevicesFile::replaceWith (const std::string& bytes) const
{
    const auto targetPath = file.getFullPathName();
    const auto mode = modeFor (targetPath.toRawUTF8());

    // A name of this save's own, locked: no other writer uses it, and no instance
    // cleaning up removes it while it is locked. A name that is taken belongs to
    // another writer, and stays; so does one whose lock another process took first.
    juce::String tempPath;
    ScopedDescriptor fd;

    for (int attempt = 0; attempt < maxNameTries && fd.get() < 0; ++attempt)
    {
        tempPath = file.getSiblingFile (tempPrefix + juce::String (::getpid()) + "-" + randomHex() + tempSuffix).getFullPathName();

        // Never through a link someone left under that name; no other user can open it.
        fd.reset (::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

        if (fd.get() < 0)
        {
            if (errno == EEXIST)
                continue;

            return false;
        }

        // Never waited on: whoever holds it may hold it for ever. Between making the
        // file and locking it, another instance may also have removed it.
        const auto locked = tryLock (fd.get()) || isLockMissing (errno);

        if (! locked || ! pathNames (tempPath.toRawUTF8(), fd.get()))
            fd.reset();
    }

    if (fd.get() < 0)
        return false;

    size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = ::write (fd.get(), bytes.data() + done, bytes.size() - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        done += (size_t) n;
    }

    // On disk before the rename, so that a crash leaves the old file or the new one,
    // whole; still locked while renamed, so that no other instance removes it first.
    const auto complete = done == bytes.size() && ::fchmod (fd.get(), mode) == 0 && ::fsync (fd.get()) == 0;

    if (! complete || ::rename (tempPath.toRawUTF8(), targetPath.toRawUTF8()) != 0)
    {
        ::unlink (tempPath.toRawUTF8());
        return false;
    }

    // The data reached the disk with fsync; closing releases the lock.
    fd.reset();
    return true;
}
} // namespace vesk
