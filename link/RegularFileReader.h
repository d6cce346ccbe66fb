#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace vesk
{
/** Reads a file that the user's machine may hold in any form: only a regular
    file (after following links) is read, and only up to a bound, so that a named
    pipe, a device or a huge file can neither block the reader nor fill memory. */
class RegularFileReader
{
public:
    enum class Status
    {
        ok,
        missing, // nothing of that name
        notRegularFile, // a folder, pipe, device or socket
        tooLarge, // more than the bound
        failed // could not be opened or read (see error)
    };

    struct Result
    {
        Status status = Status::failed;
        std::string bytes; // the whole file, when status is ok
        juce::String error; // why it was not read, for the log
    };

    /** Any thread. The file's bytes when it is a regular file of at most maxBytes. */
    static Result read (const juce::String& path, size_t maxBytes);
};
} // namespace vesk
