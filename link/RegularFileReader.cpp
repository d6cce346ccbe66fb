/*
 * Reads a file's bytes only when it is a regular file of at most maxBytes, and otherwise returns a
 * Result whose status and error say why. The path is checked with stat, opened read-only without
 * blocking, checked again through fstat, then read in chunks of at most 64 KiB. failure builds
 * each non-ok Result, and once open succeeds every path reaches the single close.
 */
#include "link/RegularFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk
{
namespace
{
    RegularFileReader::Result failure (RegularFileReader::Status status, const juce::String& error)
    {
        RegularFileReader::Result result;
        result.status = status;
        result.error = error;
        return result;
    }

    juce::String systemError (int code)
    {
        return juce::String (std::strerror (code));
    }

    juce::String tooLargeText (size_t maxBytes)
    {
        return "larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
    }
} // namespace

RegularFileReader::Result RegularFileReader::read (const juce::String& path, size_t maxBytes)
{
    using S = Status;
    struct stat info = {};

    // Checked before opening too: opening some devices already does something.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return failure (errno == ENOENT || errno == ENOTDIR ? S::missing : S::failed, systemError (errno));

    if (! S_ISREG (info.st_mode))
        return failure (S::notRegularFile, "not a regular file");

    // Without O_NONBLOCK a pipe put in its place meanwhile would block the open.
    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return failure (errno == ENOENT ? S::missing : S::failed, systemError (errno));

    Result result;
    result.status = S::ok;

    // The descriptor is checked again because the file at the path may have been replaced between
    // stat and open.
    if (::fstat (fd, &info) != 0)
        result = failure (S::failed, systemError (errno));
    else if (! S_ISREG (info.st_mode))
        result = failure (S::notRegularFile, "not a regular file");
    else if ((juce::uint64) info.st_size > (juce::uint64) maxBytes)
        result = failure (S::tooLarge, tooLargeText (maxBytes));

    if (result.status == S::ok)
    {
        result.bytes.reserve ((size_t) info.st_size);
        char buffer[65536];

        // Up to one byte more than allowed: a file that grew since fstat is caught too.
        while (result.bytes.size() <= maxBytes)
        {
            // Never asks for more than the bytes left up to maxBytes + 1: with maxBytes 100 and 40
            // bytes read, wanted is min(65536, 61) = 61.
            const auto wanted = std::min (sizeof (buffer), maxBytes + 1 - result.bytes.size());
            const auto n = ::read (fd, buffer, wanted);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                result = failure (S::failed, systemError (errno));
                break;
            }

            if (n == 0)
                break;

            result.bytes.append (buffer, (size_t) n);
        }

        // Reaching maxBytes + 1 bytes ends the loop and fails here; a file of exactly maxBytes
        // reads once more, gets 0 and stays ok.
        if (result.status == S::ok && result.bytes.size() > maxBytes)
            result = failure (S::tooLarge, tooLargeText (maxBytes));
    }

    ::close (fd);
    return result;
}
} // namespace vesk
