#pragma once

#include "link/RegularFileReader.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{
/** The known-devices file "devices.dat": "serial:type" entries in serial order,
    CR LF between them, no line end after the last.

    Several instances may share the file. A save merges what it holds with what the
    file holds at that moment, under a lock file beside it ("devices.lock"), so that
    no instance loses another's entries; the file is replaced whole, through a
    temporary file of the save's own, so that a reader never sees part of a table.
    No other process can make a save wait for long: the folder's lock is waited on
    for lockWaitMs at most, and a temporary file whose lock another process took is
    left to it for another name. Other users cannot open a temporary file at all.

    Not thread-safe: one object is used by one thread at a time. */
class KnownDevicesFile
{
public:
    using Table = std::map<juce::String, juce::String>;
    using Entries = std::vector<std::pair<juce::String, juce::String>>;

    /** Far more than the file of any rack: one short line per board ever seen. */
    static constexpr size_t maxBytes = 1024 * 1024;

    /** The longest a save waits for another instance's save to end. */
    static constexpr int lockWaitMs = 500;

    explicit KnownDevicesFile (const juce::File& file);

    const juce::File& getFile() const noexcept { return file; }

    struct Reading
    {
        RegularFileReader::Status status = RegularFileReader::Status::failed;
        Entries entries; // in file order; a later entry of a serial replaces an earlier one
        juce::String error; // why it was not read, for the log
    };

    /** The file as it is now. Only a regular file, and only up to maxBytes: a pipe or
        a device in its place must neither block nor fill memory. */
    Reading read() const;

    /** The type the file holds for the serial number now; nothing when it holds none
        or cannot be read. */
    std::optional<juce::String> lookUp (const juce::String& serial) const;

    /** Writes the held table merged with what the file holds at this moment: entries
        of serial numbers the table does not hold are kept. For the serial numbers in
        firstRecords (types this instance is about to record for the first time) a type
        the file already holds stays rather than the table's. Creates the folder.
        Returns the table the file now holds, or nothing when it was not written (the
        file could not be read, another save held the lock too long, giveUp said so
        while the lock was waited for, or a write failed): then the file is as it was. */
    std::optional<Table> save (const Table& held,
                               const std::set<juce::String>& firstRecords,
                               const std::function<bool()>& giveUp = {}) const;

    /** The lines of a file's text that hold one entry: exactly one ":", either side
        taken as it is. */
    static Entries parse (const juce::String& text);

    /** The table as the file holds it: every LF written as CR LF, as
        OutputStream::writeText does (line breaks inside an entry too). */
    static std::string textOf (const Table& table);

private:
    bool replaceWith (const std::string& bytes) const;

    juce::File file;
    juce::File folder;
};
} // namespace vesk
