/*
 * File and string helpers: readWholeFile pulls a file's bytes in through raw POSIX calls, and
 * splitOn cuts text at each separator.
 */
#include "common/TextFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vesktools
{
ReadResult readWholeFile (const std::string& path, std::string& text, std::string& reason)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
    {
        reason = std::strerror (errno);
        return ReadResult::cannotOpen;
    }

    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        // A read cut short by a signal is retried rather than reported as a failure.
        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
        {
            reason = std::strerror (errno);
            ::close (fd);
            return ReadResult::cannotRead;
        }

        if (n == 0)
            break;

        // Bytes are appended to text, which is never cleared here, so anything the caller left in
        // it stays in front.
        text.append (buffer, static_cast<size_t> (n));
    }

    ::close (fd);
    return ReadResult::ok;
}

std::vector<std::string> splitOn (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;

    for (;;)
    {
        const auto end = text.find (separator, start);
        // When no separator is left, the rest of text becomes the last part, so "a,,b" gives "a",
        // "" and "b", and a trailing separator adds an empty part.
        parts.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));

        if (end == std::string::npos)
            return parts;

        start = end + 1;
    }
}
} // namespace vesktools
