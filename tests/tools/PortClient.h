#pragma once

#include <string>
#include <vector>

namespace vesktest
{
/** The system's side of a simulated module's port: opened like the serial
    port (raw, exclusive access), written to and read line by line. */
class PortClient
{
public:
    explicit PortClient (const std::string& path);
    ~PortClient();

    PortClient (const PortClient&) = delete;
    PortClient& operator= (const PortClient&) = delete;

    bool isOpen() const { return fd >= 0; }
    int getError() const { return error; }

    bool write (const std::string& bytes);

    /** The next line without its CR LF; false when none came in time. */
    bool readLine (std::string& line, int timeoutMs = 5000);

    /** Lines until none comes for quietMs. */
    std::vector<std::string> readLinesUntilQuiet (int quietMs = 300);

    /** Every byte that arrives until none comes for quietMs. */
    std::string readUntilQuiet (int quietMs = 300);

    void close();

private:
    bool fill (int timeoutMs);

    int fd = -1;
    int error = 0;
    std::string buffer;
};
} // namespace vesktest
