/*
 * A simulated drum module behind a pseudo-terminal. Each SimModule owns an Impl whose state sits
 * behind one mutex. A background thread (run) polls a wake pipe, the pty master and the pty's
 * open/close watch descriptor. It splits incoming bytes into lines, answers the "!" commands and
 * writes queued replies once they are due. Public methods lock, change state, then wake that
 * thread through the pipe. Waiters block on the condition variable `changed`, which every state
 * change notifies. Listing changes (plug, unplug, bootloader, flash) end by calling listingChanged
 * outside the lock.
 */
#include "sim/SimModule.h"

#include "sim/PseudoTerminal.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace vesksim
{
namespace
{
    using Clock = std::chrono::steady_clock;

    // Default reply order for "!zdravo"; setHandshakeKeys replaces it per module, and a key not
    // handled by handshakeValue answers "0".
    const std::vector<std::string> handshakeOrder { "hello", "firmware", "version", "sd", "size", "quadState", "quad" };

    // Shared by all modules so each gets its own bootloader path number, counted from 100 in
    // construction order.
    std::atomic<int> nextBootloaderNumber { 0 };

    std::string garbageLine()
    {
        // Starts with no marker the system knows; NUL and bytes that are not UTF-8.
        static const char bytes[] = "\x7f\xfe\xff noise \x00\x01\x02 \xc3\x28 ~";
        // Taking sizeof minus one drops only the terminating NUL and keeps the embedded NUL, which
        // constructing from the bare char pointer would cut at.
        return std::string (bytes, sizeof (bytes) - 1) + "\r\n";
    }

    // 64 KiB of 'x' followed by CRLF.
    std::string overlongLine() { return std::string (64 * 1024, 'x') + "\r\n"; }
} // namespace

// All module state, guarded by lock; the module thread and the public methods of SimModule share
// it.
struct SimModule::Impl
{
    // One queued write: the bytes go out no earlier than due.
    struct Outgoing
    {
        Clock::time_point due;
        std::string bytes;
    };

    // Mutable so const getters and waiters can lock and wait.
    mutable std::mutex lock;
    mutable std::condition_variable changed;

    ModuleSettings settings;
    std::string serial, location, bootloaderPath;
    std::function<void()> listingChanged;

    std::unique_ptr<PseudoTerminal> pty;
    bool pluggedIn = false;
    bool wantUnplug = false;
    bool stopping = false;
    // Both ends of the non-blocking wake pipe; -1 until the constructor creates it.
    int wakeRead = -1, wakeWrite = -1;

    bool silent = false;
    std::vector<std::string> handshakeKeys = handshakeOrder;
    Noise noise = Noise::none;
    // Number of saves answered before the module hangs; -1 means it never hangs.
    int stopAfterSaves = -1;
    int savesAnswered = 0;
    bool hung = false;

    UploadFault uploadFault = UploadFault::none;
    Timeout uploadDuration { 0 };
    bool waitingForButton = false;
    bool buttonPressed = false;
    int flashCount = 0;

    // received keeps every byte read; partial holds the tail after the last LF until the rest of
    // that line arrives.
    std::string received, partial;
    std::vector<std::string> lines;
    int triggers = 0;
    std::vector<std::string> pendingParameters;
    std::map<int, std::vector<std::string>> presets;
    int portOpenCount = 0;
    int portCloseCount = 0;

    std::deque<Outgoing> outgoing;
    // Bytes of outgoing.front() already written, so a partial write resumes where it stopped.
    size_t frontWritten = 0;
    // Due time of the last queued item, so later items never overtake earlier ones.
    Clock::time_point lastDue {};

    std::thread thread;

    //==============================================================================
    void wake() const
    {
        // The byte's value is irrelevant; a failed write is ignored because a full non-blocking
        // pipe already has wakeups pending for poll.
        const char c = 0;
        [[maybe_unused]] const auto n = ::write (wakeWrite, &c, 1);
    }

    // What the firmware forgets when the board restarts.
    void restartFirmware()
    {
        // The hang, the save count, collected parameters and unsent replies all go. EEPROM,
        // presets and received lines stay.
        hung = false;
        savesAnswered = 0;
        pendingParameters.clear();
        outgoing.clear();
        frontWritten = 0;
    }

    /** Asks the module thread, which owns the pty while it runs, to close it, and
        waits (holding l) until it has or the module is stopping. Returns false
        when the board was not plugged in. */
    bool unplugAndWait (std::unique_lock<std::mutex>& l)
    {
        // Nothing to wait for; the caller must then skip its listing callback.
        if (! pluggedIn)
            return false;

        wantUnplug = true;
        wake();
        changed.wait (l, [this]
                      { return ! pluggedIn || stopping; });
        waitingForButton = false;
        return true;
    }

    /** Plugs the board in on a fresh pty, running its firmware; the lock is held. */
    void plugInNewPty()
    {
        // Created before any state changes, so a failure throws and leaves the module as it was.
        auto newPty = std::make_unique<PseudoTerminal> (settings.portMode);

        if (! newPty->isOpen())
            throw std::runtime_error ("cannot open a pseudo-terminal: " + newPty->getError());

        pty = std::move (newPty);
        pluggedIn = true;
        settings.inBootloader = false;
        restartFirmware();
    }

    // Incoming lines are still recorded when this is false; they just get no reply and trigger no
    // action.
    bool answers() const { return pluggedIn && ! inBootloader() && ! silent && ! hung && ! settings.drumType.empty(); }
    bool inBootloader() const { return settings.inBootloader; }

    void queue (std::string bytes, Timeout delay)
    {
        const auto now = Clock::now();
        // Delays accumulate. With replyDelay 10 ms and three replies queued at once, they fall due
        // at now+10, now+20 and now+30 ms.
        const auto due = std::max (now, lastDue) + delay;
        outgoing.push_back ({ due, std::move (bytes) });
        lastDue = due;
    }

    void queueReply (const std::string& line)
    {
        // The noise line takes the reply delay and the real line follows with no extra delay, so
        // the answer arrives no later than without noise.
        if (noise == Noise::garbage)
            queue (garbageLine(), settings.replyDelay);
        else if (noise == Noise::overlong)
            queue (overlongLine(), settings.replyDelay);

        queue (line + "\r\n", noise == Noise::none ? settings.replyDelay : Timeout (0));
    }

    std::string handshakeValue (const std::string& key) const
    {
        if (key == "hello")
            return settings.helloValue.empty() ? settings.drumType + "_1" : settings.helloValue;
        if (key == "firmware")
            return std::to_string (settings.firmware);
        if (key == "version")
            return std::to_string (settings.presetVersion);
        if (key == "sd")
            return settings.sdCard ? "1" : "0";
        if (key == "size")
            return std::to_string (settings.size);
        if (key == "quadState")
            return std::to_string (settings.quadState);
        if (key == "quad")
            return std::to_string (settings.quad);
        return "0";
    }

    void handleLine (std::string text)
    {
        // Only the copy handed to handleLine loses its CR; the entry in lines keeps it.
        if (! text.empty() && text.back() == '\r')
            text.pop_back();

        if (! answers() || text.empty())
            return;

        if (text[0] == '@')
        {
            // "@100 <text>" stores the text for the next save; every other '@' line is ignored.
            if (text.compare (0, 5, "@100 ") == 0)
                pendingParameters.push_back (text.substr (5));

            return;
        }

        if (text[0] != '!')
            return;

        const auto blank = text.find (' ');
        // The word runs from after the '!' to the first space: "!eeprom 12" gives word "eeprom"
        // and argument "12", while "!ping" gives "ping" and an empty argument.
        const auto word = text.substr (1, blank == std::string::npos ? std::string::npos : blank - 1);
        const auto argument = blank == std::string::npos ? std::string() : text.substr (blank + 1);

        if (word == "zdravo")
        {
            for (const auto& key : handshakeKeys)
                queueReply ("!" + key + ":" + handshakeValue (key));
        }
        else if (word == "eeprom")
        {
            // atoi turns a non-numeric address into 0, and an address never written reads as 0.
            const int address = std::atoi (argument.c_str());
            const auto found = settings.eeprom.find (address);
            queueReply ("!eeprom " + std::to_string (address) + ":" + std::to_string (found != settings.eeprom.end() ? found->second : 0));
        }
        else if (word == "eepromW")
        {
            // Expects "address:value"; without a colon the write is dropped. No reply is sent
            // either way.
            const auto colon = argument.find (':');

            if (colon != std::string::npos)
                settings.eeprom[std::atoi (argument.c_str())] = std::atoi (argument.c_str() + colon + 1);
        }
        else if (word == "trigger")
        {
            ++triggers;
            queueReply ("#trigger");
        }
        else if (word == "ping")
        {
            queueReply ("!pong");
        }
        else if (word == "save")
        {
            // The parameters are stored even for a save that then hangs the module; moving them
            // out and clearing leaves the list empty for the next preset.
            presets[std::atoi (argument.c_str())] = std::move (pendingParameters);
            pendingParameters.clear();

            // With stopAfterSaves 2, the first two saves are answered (savesAnswered becomes 1,
            // then 2). The third finds 2 >= 2 and hangs; answers() then stays false until
            // restartFirmware clears hung.
            if (stopAfterSaves >= 0 && savesAnswered >= stopAfterSaves)
            {
                hung = true;
                return;
            }

            ++savesAnswered;
            queueReply ("!quadState:" + std::to_string (settings.quadState));
        }
    }

    void receive (const char* data, size_t size)
    {
        received.append (data, size);
        partial.append (data, size);

        // Several lines in one read are each handled in order; a trailing fragment waits in
        // partial.
        for (auto end = partial.find ('\n'); end != std::string::npos; end = partial.find ('\n'))
        {
            auto line = partial.substr (0, end);
            partial.erase (0, end + 1);
            lines.push_back (line);
            handleLine (std::move (line));
        }
    }

    void portOpenedOrClosed (const std::vector<int>& events)
    {
        for (const int e : events)
        {
            const bool wasOpen = portOpenCount > 0;
            // Events are +1 for an open and -1 for a close; the count is clamped at 0, and each -1
            // still counts as a close.
            portOpenCount = std::max (0, portOpenCount + e);

            if (e < 0)
                ++portCloseCount;

            // Only the step from open to fully closed discards output; one of several openers
            // closing changes nothing.
            if (wasOpen && portOpenCount == 0)
            {
                // The system let go: what it did not read is lost, as with a
                // USB serial port, and exclusive access no longer applies.
                pty->clearExclusiveAccess();
                pty->discardUnreadOutput();
                outgoing.clear();
                frontWritten = 0;
            }
        }
    }

    // Takes in opens and closes that happened before now, so that a waiter
    // does not act on a count the module thread has not caught up with.
    void syncPortEvents()
    {
        if (pty != nullptr)
            portOpenedOrClosed (pty->readOpenCloseEvents());
    }

    void writeDue()
    {
        const auto now = Clock::now();

        // Items go out strictly in queue order; one not yet due holds back everything behind it.
        while (! outgoing.empty() && outgoing.front().due <= now)
        {
            auto& front = outgoing.front();
            const auto n = ::write (pty->getMaster(), front.bytes.data() + frontWritten, front.bytes.size() - frontWritten);

            if (n < 0 && errno == EINTR)
                continue;

            // On an error or a zero-byte write, the rest waits for a later pass of the loop.
            if (n <= 0)
                return;

            frontWritten += static_cast<size_t> (n);

            if (frontWritten == front.bytes.size())
            {
                outgoing.pop_front();
                frontWritten = 0;
            }
        }
    }

    void run()
    {
        // The thread holds the lock at all times except inside poll.
        std::unique_lock<std::mutex> l (lock);

        while (! stopping)
        {
            // Done here because this thread alone closes the pty. unplugAndWait waits on the
            // notify below.
            if (wantUnplug)
            {
                pty.reset();
                pluggedIn = false;
                wantUnplug = false;
                portOpenCount = 0;
                restartFirmware();
                changed.notify_all();
            }

            const int master = pty != nullptr ? pty->getMaster() : -1;
            const int watch = pty != nullptr ? pty->getWatch() : -1;
            const auto now = Clock::now();
            int timeoutMs = -1;
            bool writeNow = false;

            // Without queued output the timeout stays -1, so poll sleeps until a descriptor or the
            // wake pipe fires.
            if (master >= 0 && ! outgoing.empty())
            {
                if (outgoing.front().due <= now)
                    writeNow = true;
                else
                    timeoutMs = static_cast<int> (std::chrono::duration_cast<std::chrono::milliseconds> (outgoing.front().due - now).count()) + 1;
            }

            // While unplugged, master and watch are -1, and poll ignores negative descriptors.
            // POLLOUT is requested only when an item is due, so an idle writable master does not
            // spin the loop.
            pollfd fds[3] = { { wakeRead, POLLIN, 0 },
                              { master, static_cast<short> (POLLIN | (writeNow ? POLLOUT : 0)), 0 },
                              { watch, POLLIN, 0 } };

            // Unlocked so other threads can change state during poll; they then wake it through
            // the pipe.
            l.unlock();
            const int ready = ::poll (fds, 3, timeoutMs);
            l.lock();

            // A failed poll, for example one interrupted by a signal, just runs the loop again.
            if (ready < 0)
                continue;

            if ((fds[0].revents & POLLIN) != 0)
            {
                char buffer[64];

                // The pipe is non-blocking, so the loop stops once it is empty; this collapses any
                // number of wakeups into one pass.
                while (::read (wakeRead, buffer, sizeof (buffer)) > 0)
                {
                }
            }

            // Only this thread closes the pty, so the descriptors polled are still its own.
            if (pty == nullptr || stopping)
                continue;

            // Waiters on port open/close counts are woken here.
            if ((fds[2].revents & POLLIN) != 0)
            {
                portOpenedOrClosed (pty->readOpenCloseEvents());
                changed.notify_all();
            }

            if ((fds[1].revents & POLLIN) != 0)
            {
                char buffer[4096];

                // Reads until the master has nothing more, so a burst is handled in one pass.
                for (;;)
                {
                    const auto n = ::read (master, buffer, sizeof (buffer));

                    if (n < 0 && errno == EINTR)
                        continue;

                    if (n <= 0)
                        break;

                    receive (buffer, static_cast<size_t> (n));
                }

                changed.notify_all();
            }

            // Runs on every pass, not only on POLLOUT, so items that became due during poll go out
            // now.
            writeDue();
        }
    }

    template <typename Predicate>
    bool waitFor (Timeout timeout, Predicate predicate) const
    {
        std::unique_lock<std::mutex> l (lock);
        // Returns the predicate's value when the wait ends, so a timeout still reports true if the
        // condition holds by then.
        return changed.wait_for (l, timeout, predicate);
    }

    // Runs the listing callback after a change, without holding the lock.
    template <typename Change>
    void changeListing (Change change)
    {
        {
            // change runs under the lock; returning false means nothing changed, and then no wake
            // or callback happens.
            std::lock_guard<std::mutex> l (lock);

            if (! change())
                return;

            changed.notify_all();
        }

        // The wake makes the thread poll again with the new pty or cleared queue.
        wake();

        // Outside the lock, so a callback that calls back into this module, such as getListing,
        // does not block on the non-recursive mutex.
        if (listingChanged)
            listingChanged();
    }
};

//==============================================================================
SimModule::SimModule (const ModuleSettings& settings, std::string serial, std::string location, std::function<void()> listingChanged)
    : impl (std::make_unique<Impl>())
{
    impl->settings = settings;
    impl->serial = std::move (serial);
    impl->location = std::move (location);
    impl->listingChanged = std::move (listingChanged);
    // The first module gets "/dev/hidraw100", the second "/dev/hidraw101", and so on.
    impl->bootloaderPath = "/dev/hidraw" + std::to_string (100 + nextBootloaderNumber++);

    impl->pty = std::make_unique<PseudoTerminal> (settings.portMode);

    if (! impl->pty->isOpen())
        throw std::runtime_error ("cannot open a pseudo-terminal: " + impl->pty->getError());

    impl->pluggedIn = true;

    int fds[2];

    // Non-blocking so neither wake nor the draining read can block; close-on-exec keeps the pipe
    // out of child processes.
    if (::pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error ("cannot create a pipe");

    impl->wakeRead = fds[0];
    impl->wakeWrite = fds[1];
    // Started last, once every field the thread reads is in place.
    impl->thread = std::thread ([this]
                                { impl->run(); });
}

SimModule::~SimModule()
{
    {
        std::lock_guard<std::mutex> l (impl->lock);
        // Set under the lock and notified, so unplugAndWait and the upload waits see the stop and
        // return.
        impl->stopping = true;
        impl->changed.notify_all();
    }

    impl->wake();
    // The pipe is closed only after the join, when no thread can still use it.
    impl->thread.join();
    ::close (impl->wakeRead);
    ::close (impl->wakeWrite);
}

//==============================================================================
std::string SimModule::getTag() const { return (impl->serial.empty() ? impl->location : impl->serial) + "-Teensy"; }
// Tag rule: the serial, or the location when there is no serial, plus "-Teensy". Serial "123"
// gives "123-Teensy"; no serial and location "usb-1-2" gives "usb-1-2-Teensy".
std::string SimModule::getSerial() const { return impl->serial; }
std::string SimModule::getLocation() const { return impl->location; }
std::string SimModule::getBootloaderPath() const { return impl->bootloaderPath; }

std::string SimModule::getPortPath() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    // Empty while unplugged.
    return impl->pty != nullptr ? impl->pty->getSlavePath() : std::string();
}

bool SimModule::isPluggedIn() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->pluggedIn;
}

bool SimModule::isInBootloader() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->settings.inBootloader;
}

std::optional<RackBoard> SimModule::getListing() const
{
    std::lock_guard<std::mutex> l (impl->lock);

    // An unplugged board is left out of the listing entirely.
    if (! impl->pluggedIn || impl->pty == nullptr)
        return std::nullopt;

    RackBoard board;
    // Same rule as getTag, computed here under the lock.
    board.tag = (impl->serial.empty() ? impl->location : impl->serial) + "-Teensy";
    board.serial = impl->serial;
    board.location = impl->location;

    // Only a board with a serial reports "unique".
    if (! impl->serial.empty())
        board.capabilities.push_back ("unique");

    // In the bootloader the board lists the HalfKay interface at its bootloader path and no serial
    // port.
    if (impl->settings.inBootloader)
    {
        board.description = "HalfKay";
        board.model = "Teensy 3.2";
        board.capabilities.insert (board.capabilities.end(), { "upload", "reset" });
        board.interfaces.emplace_back ("HalfKay", impl->bootloaderPath);
    }
    else
    {
        board.description = "USB Serial";
        board.model = "Teensy 3.1";
        board.capabilities.insert (board.capabilities.end(), { "run", "reboot", "serial" });
        board.interfaces.emplace_back ("Serial", impl->pty->getSlavePath());
    }

    return board;
}

//==============================================================================
std::string SimModule::getDrumType() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->settings.drumType;
}

int SimModule::getFirmware() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->settings.firmware;
}

int SimModule::getPresetVersion() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->settings.presetVersion;
}

ModuleSettings SimModule::getSettings() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    // serial and location are kept outside settings, so they are copied in to give the caller the
    // complete settings.
    auto settings = impl->settings;
    settings.serial = impl->serial;
    settings.location = impl->location;
    return settings;
}

void SimModule::setDrumType (const std::string& drumType, const std::string& helloValue)
{
    std::lock_guard<std::mutex> l (impl->lock);
    // An empty drum type makes answers() false, so the module stops replying.
    impl->settings.drumType = drumType;
    impl->settings.helloValue = helloValue;
}

void SimModule::setFirmware (int firmware)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->settings.firmware = firmware;
}

void SimModule::setPresetVersion (int presetVersion)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->settings.presetVersion = presetVersion;
}

void SimModule::setSdCard (bool present)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->settings.sdCard = present;
}

void SimModule::setReplyDelay (Timeout delay)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->settings.replyDelay = delay;
}

void SimModule::setEeprom (int address, int value)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->settings.eeprom[address] = value;
}

int SimModule::getEeprom (int address) const
{
    std::lock_guard<std::mutex> l (impl->lock);
    const auto found = impl->settings.eeprom.find (address);
    return found != impl->settings.eeprom.end() ? found->second : 0;
}

//==============================================================================
void SimModule::setSilent (bool silent)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->silent = silent;

    // Replies already queued are dropped too, so nothing arrives after silencing.
    if (silent)
        impl->outgoing.clear(), impl->frontWritten = 0;
}

void SimModule::setHandshakeKeys (const std::vector<std::string>& keys)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->handshakeKeys = keys;
}

void SimModule::setNoise (Noise noise)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->noise = noise;
}

void SimModule::setStopAnsweringAfterSaves (int saves)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->stopAfterSaves = saves;
}

void SimModule::unplug()
{
    {
        std::unique_lock<std::mutex> l (impl->lock);

        // Not plugged in: no wait and no listing callback.
        if (! impl->unplugAndWait (l))
            return;
    }

    if (impl->listingChanged)
        impl->listingChanged();
}

void SimModule::plugIn()
{
    impl->changeListing ([this]
                         {
        if (impl->pluggedIn)
            return false;

        impl->plugInNewPty();
        return true; });
}

void SimModule::replug()
{
    {
        std::unique_lock<std::mutex> l (impl->lock);

        // If the module began stopping while waiting, it stays unplugged and no callback runs.
        if (! impl->unplugAndWait (l) || impl->stopping)
            return;

        impl->plugInNewPty();
        impl->changed.notify_all();
    }

    impl->wake();

    if (impl->listingChanged)
        impl->listingChanged();
}

//==============================================================================
void SimModule::setUploadFault (UploadFault fault)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->uploadFault = fault;
}

void SimModule::setUploadDuration (Timeout duration)
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->uploadDuration = duration;
}

void SimModule::pressButton()
{
    {
        std::lock_guard<std::mutex> l (impl->lock);

        // A pending button wait in rebootForUpload takes the press; otherwise the press puts the
        // board into its bootloader.
        if (impl->waitingForButton)
        {
            impl->buttonPressed = true;
            impl->changed.notify_all();
            return;
        }
    }

    enterBootloader();
}

bool SimModule::isWaitingForButton() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->waitingForButton;
}

bool SimModule::waitForButtonRequest (Timeout timeout) const
{
    return impl->waitFor (timeout, [this]
                          { return impl->waitingForButton; });
}

void SimModule::enterBootloader()
{
    impl->changeListing ([this]
                         {
        if (! impl->pluggedIn || impl->settings.inBootloader)
            return false;

        impl->settings.inBootloader = true;
        impl->restartFirmware();
        return true; });
}

void SimModule::leaveBootloader()
{
    impl->changeListing ([this]
                         {
        if (! impl->pluggedIn || ! impl->settings.inBootloader)
            return false;

        impl->settings.inBootloader = false;
        impl->restartFirmware();
        return true; });
}

void SimModule::flash (const std::string& drumType, int firmware, int presetVersion)
{
    impl->changeListing ([&]
                         {
        impl->settings.drumType = drumType;
        impl->settings.helloValue.clear();
        impl->settings.firmware = firmware;
        impl->settings.presetVersion = presetVersion;
        impl->settings.inBootloader = false;
        impl->restartFirmware();
        ++impl->flashCount;
        return true; });
}

int SimModule::getFlashCount() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->flashCount;
}

bool SimModule::waitForFlashCount (int count, Timeout timeout) const
{
    return impl->waitFor (timeout, [&]
                          { return impl->flashCount >= count; });
}

SimModule::RebootOutcome SimModule::rebootForUpload (const std::function<void()>& onButtonWait, const std::function<bool()>& cancel)
{
    {
        std::unique_lock<std::mutex> l (impl->lock);

        // Checked in order: unplugged, already in the bootloader, then the configured fault.
        if (! impl->pluggedIn)
            return RebootOutcome::cannotReboot;

        if (impl->settings.inBootloader)
            return RebootOutcome::inBootloader;

        if (impl->uploadFault == UploadFault::cannotReboot)
            return RebootOutcome::cannotReboot;

        if (impl->uploadFault == UploadFault::pressButton)
        {
            // Set before onButtonWait runs, so waitForButtonRequest and isWaitingForButton already
            // see the request.
            impl->waitingForButton = true;
            impl->buttonPressed = false;
            impl->changed.notify_all();
            l.unlock();

            if (onButtonWait)
                onButtonWait();

            l.lock();

            // Checks every 50 ms, or sooner on a notify, for a press, an unplug, a stop or a
            // cancel.
            while (! impl->buttonPressed)
            {
                const bool gone = ! impl->pluggedIn || impl->stopping;
                l.unlock();
                // cancel runs without the lock, so it may call into this module.
                const bool cancelled = gone || (cancel && cancel());
                l.lock();

                if (cancelled)
                {
                    impl->waitingForButton = false;
                    impl->changed.notify_all();
                    return RebootOutcome::cancelled;
                }

                impl->changed.wait_for (l, std::chrono::milliseconds (50));
            }

            impl->waitingForButton = false;
            impl->buttonPressed = false;
            impl->changed.notify_all();
        }
    }

    enterBootloader();
    return RebootOutcome::inBootloader;
}

bool SimModule::writeFirmware (const std::string& drumType, int firmware, int presetVersion, const std::function<bool()>& cancel)
{
    {
        std::unique_lock<std::mutex> l (impl->lock);
        // The upload takes uploadDuration; zero skips the wait.
        const auto deadline = Clock::now() + impl->uploadDuration;

        while (Clock::now() < deadline)
        {
            if (! impl->pluggedIn || impl->stopping)
                return false;

            l.unlock();
            const bool cancelled = cancel && cancel();
            l.lock();

            if (cancelled)
                return false;

            // Sleeps until the deadline in slices of at most 50 ms, so unplug, stop and cancel are
            // noticed within one slice.
            impl->changed.wait_until (l, std::min (deadline, Clock::now() + std::chrono::milliseconds (50)));
        }

        // An I/O error fault fails only after the full upload time has passed.
        if (! impl->pluggedIn || impl->uploadFault == UploadFault::ioError)
            return false;
    }

    // flash leaves the bootloader, clears the hello value so "hello" follows the new drum type,
    // and counts the flash.
    flash (drumType, firmware, presetVersion);
    return true;
}

//==============================================================================
std::string SimModule::receivedBytes() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->received;
}

std::vector<std::string> SimModule::receivedLines() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    // Each line keeps any trailing CR the sender wrote, so waitForLine needs it too for lines
    // ending in CRLF.
    return impl->lines;
}

bool SimModule::waitForLine (const std::string& line, Timeout timeout) const
{
    return impl->waitFor (timeout, [&]
                          {
        for (const auto& l : impl->lines)
            if (l == line)
                return true;

        return false; });
}

bool SimModule::waitForLineCount (size_t count, Timeout timeout) const
{
    return impl->waitFor (timeout, [&]
                          { return impl->lines.size() >= count; });
}

void SimModule::clearReceived()
{
    std::lock_guard<std::mutex> l (impl->lock);
    impl->received.clear();
    // partial is cleared too, so a half-received line is not joined to later bytes.
    impl->partial.clear();
    impl->lines.clear();
}

int SimModule::getTriggerCount() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->triggers;
}

std::map<int, std::vector<std::string>> SimModule::getSavedPresets() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->presets;
}

bool SimModule::waitForPresetCount (size_t count, Timeout timeout) const
{
    return impl->waitFor (timeout, [&]
                          { return impl->presets.size() >= count; });
}

//==============================================================================
bool SimModule::isPortOpen() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->portOpenCount > 0;
}

bool SimModule::waitForPortOpen (Timeout timeout) const
{
    return impl->waitFor (timeout, [this]
                          { return impl->portOpenCount > 0; });
}

int SimModule::getPortCloseCount() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    // Takes in closes the thread has not yet read, so the count is current when returned.
    impl->syncPortEvents();
    return impl->portCloseCount;
}

bool SimModule::waitForPortCloseCount (int count, Timeout timeout) const
{
    return impl->waitFor (timeout, [&]
                          {
        impl->syncPortEvents();
        return impl->portCloseCount >= count; });
}

bool SimModule::waitForPortClosed (Timeout timeout) const
{
    return impl->waitFor (timeout, [this]
                          { return impl->portOpenCount == 0; });
}

//==============================================================================
bool SimModule::sendRaw (const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> l (impl->lock);

        if (! impl->pluggedIn)
            return false;

        // Zero delay, but still behind any replies already queued, because queue never schedules
        // before lastDue.
        impl->queue (bytes, Timeout (0));
    }

    impl->wake();
    return true;
}

bool SimModule::sendLine (const std::string& text) { return sendRaw (text + "\r\n"); }

// Sent as a "#"-prefixed line ending in CRLF.
bool SimModule::sendLog (const std::string& text) { return sendLine ("#" + text); }
} // namespace vesksim
