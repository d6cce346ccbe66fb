#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vesksim
{
/**
    A pseudo-terminal whose slave side plays a USB serial port.

    The master side is what the module writes to and reads from. The object
    also keeps a descriptor of the slave side open for its whole life: the pair
    (and so the slave's path) then survives the system closing and reopening
    the port, and that descriptor is the one exclusive access is cleared on.
    Opens and closes of the slave by anyone are watched with inotify.

    When the object goes the master closes: the port hangs up and its path goes.
    Its slave descriptor is kept among the last few retired in this process, so
    that the kernel does not hand the number to the next terminal opened: a
    program sent to the old path finds no port there.
*/
class PseudoTerminal
{
public:
    /** Opens a pair; isOpen() tells whether it worked. */
    explicit PseudoTerminal (mode_t slaveMode = 0);
    ~PseudoTerminal();

    PseudoTerminal (const PseudoTerminal&) = delete;
    PseudoTerminal& operator= (const PseudoTerminal&) = delete;

    bool isOpen() const { return master >= 0; }
    const std::string& getError() const { return error; }

    int getMaster() const { return master; }
    int getWatch() const { return watch; }
    const std::string& getSlavePath() const { return slavePath; }

    /** Reads pending inotify events on the slave, in order: +1 for each open
        and -1 for each close by someone other than this object. */
    std::vector<int> readOpenCloseEvents();

    /** Lets the next open of the slave succeed for users who are not root. */
    void clearExclusiveAccess();

    /** Drops bytes written by the module that nobody has read yet. */
    void discardUnreadOutput();

private:
    int master = -1;
    int slave = -1;
    int watch = -1;
    std::string slavePath;
    std::string error;
};
} // namespace vesksim
