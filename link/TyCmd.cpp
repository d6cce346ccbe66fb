#include "link/TyCmd.h"

#include "link/ApplicationDataFolder.h"
#include "link/LogClip.h"
#include "link/ThreadChecks.h"
#include "link/ToolProcess.h"
#include "resources/BinaryResources.h"

#include <cstdio>

namespace vesk
{
namespace
{
    constexpr int pollIntervalMs = 250;
    constexpr int endWaitMs = 100;
    // How soon a listing in progress notices that it is cancelled.
    constexpr int waitSliceMs = 10;

    // juce::JSON::parse recurses once per nesting level and reads integers and
    // exponents into fixed-size integers unchecked: text beyond these bounds would
    // overflow the stack or those integers. No real listing comes near them.
    constexpr int maxNesting = 64;
    constexpr int maxDigits = 18; // int64 holds every 18-digit number
    constexpr int maxExponentDigits = 3;

    /** Why the parser must not see this JSON text, or nothing when it may. Mirrors
        the parser's reading of strings (both quote kinds, backslash escapes), so that
        brackets and digits inside text do not count. */
    juce::String findParserBoundBreach (const juce::String& json)
    {
        int depth = 0;
        int digits = 0;
        bool inExponent = false;
        char quote = 0;
        char previous = 0;

        for (const auto* p = json.toRawUTF8(); *p != 0; previous = *p++)
        {
            const char c = *p;

            if (quote != 0)
            {
                if (c == '\\' && p[1] != 0)
                    ++p;
                else if (c == quote)
                    quote = 0;

                continue;
            }

            if (c >= '0' && c <= '9')
            {
                if (++digits > (inExponent ? maxExponentDigits : maxDigits))
                    return inExponent ? "Exponent longer than " + juce::String (maxExponentDigits) + " digits"
                                      : "Number longer than " + juce::String (maxDigits) + " digits";

                continue;
            }

            const bool signOfExponent = (c == '+' || c == '-') && inExponent && digits == 0;
            inExponent = signOfExponent || ((c == 'e' || c == 'E') && ((previous >= '0' && previous <= '9') || previous == '.'));
            digits = 0;

            if (c == '"' || c == '\'')
                quote = c;
            else if ((c == '[' || c == '{') && ++depth > maxNesting)
                return "Nested deeper than " + juce::String (maxNesting) + " levels";
            else if (c == ']' || c == '}')
                --depth;
        }

        return {};
    }

    bool isKeptModel (const juce::String& model)
    {
        return model.equalsIgnoreCase ("Teensy 3.1") || model.equalsIgnoreCase ("Teensy 3.2");
    }

    bool hasInterface (const BoardDevice& board, const char* name)
    {
        for (const auto& [interfaceName, path] : board.interfaces)
            if (interfaceName.equalsIgnoreCase (name))
                return true;

        return false;
    }

    /** Both records list a serial port, and not the same one. */
    bool isOnAnotherSerialPort (const BoardDevice& before, const BoardDevice& now)
    {
        const auto was = before.getSerialPath();
        const auto is = now.getSerialPath();
        return was.isNotEmpty() && is.isNotEmpty() && was != is;
    }

    juce::String devicePath (const juce::String& path)
    {
        // Windows COM paths come out of the tool as \.COMn; give them the device prefix \\.\ back.
        if (path.startsWith ("\\.C"))
            return path.replace ("\\.", "\\\\.\\");

        return path;
    }

    BoardDevice boardFromJson (const juce::var& object)
    {
        BoardDevice board;
        board.tag = object["tag"].toString();
        board.location = object["location"].toString();
        board.model = object["model"].toString();
        board.description = object["description"].toString();
        board.serial = object["serial"].toString();

        if (const auto* capabilities = object["capabilities"].getArray())
            for (const auto& c : *capabilities)
                board.capabilities.push_back (c.toString());

        if (const auto* interfaces = object["interfaces"].getArray())
        {
            for (const auto& entry : *interfaces)
            {
                const auto* pair = entry.getArray();

                if (pair == nullptr)
                    continue;

                const auto name = pair->size() > 0 ? (*pair)[0].toString() : juce::String();
                const auto path = pair->size() > 1 ? (*pair)[1].toString() : juce::String();
                board.interfaces.emplace_back (name, devicePath (path));
            }
        }

        return board;
    }
} // namespace

//==============================================================================
TyCmd::DeviceListRunner::DeviceListRunner()
{
    // Not in the initialiser list: the weak-reference master is declared after it.
    self = this;
}

TyCmd::DeviceListRunner::~DeviceListRunner()
{
    masterReference.clear();
}

int TyCmd::DeviceListRunner::useTimeSlice()
{
    runDeviceListCommand();
    return pollIntervalMs;
}

bool TyCmd::DeviceListRunner::readAllOutput (juce::String& output)
{
    juce::MemoryOutputStream bytes;
    char chunk[4096];
    // A tool that keeps its output open this long is taken for hung: without a
    // bound it would hold the poll for ever.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) outputLimitMs;

    for (;;)
    {
        const int got = process.read (chunk, (int) sizeof (chunk), waitSliceMs);

        if (got < 0)
            break;

        bytes.write (chunk, (size_t) got);

        // A tool that prints without end would otherwise fill memory until the time limit.
        if (bytes.getDataSize() > (size_t) outputSizeLimit)
        {
            logger->logMessage ("TyCmd::Listing output longer than " + juce::String (outputSizeLimit) + " bytes, tool stopped.");
            return false;
        }

        if (cancelled)
            return false;

        if (juce::Time::getMillisecondCounter() > deadline)
        {
            logger->logMessage ("TyCmd::Listing output not complete within " + juce::String (outputLimitMs) + " ms, tool stopped.");
            return false;
        }
    }

    output = bytes.toString();
    return true;
}

bool TyCmd::DeviceListRunner::finishListing()
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) endWaitMs;

    while (! process.waitForExit (waitSliceMs))
    {
        // A tool that hangs would otherwise pile up, one per poll; listDevices kills it.
        if (cancelled || juce::Time::getMillisecondCounter() >= deadline)
            return false;
    }

    // A tool that could not be executed still "starts" (the forked child exits with 255),
    // and its empty output must not read as "no boards".
    return ! process.wasSignalled() && process.getExitStatus() == 0;
}

std::pair<bool, std::vector<BoardDevice>> TyCmd::DeviceListRunner::listDevices()
{
    if (cancelled)
        return { false, {} };

    const juce::StringArray arguments { tycmdPath, "list", "--verbose", "--output", "json" };

    if (! juce::File::isAbsolutePath (tycmdPath)
        || ! juce::File (tycmdPath).existsAsFile()
        || ! process.start (arguments))
    {
        logger->logMessage ("TyCmd::Couldn't start process");
        return { false, {} };
    }

    auto listing = readListing();

    // However the run ended, no tool and no pipe outlive it.
    process.terminate();
    return listing;
}

std::pair<bool, std::vector<BoardDevice>> TyCmd::DeviceListRunner::readListing()
{
    juce::String output;

    if (! readAllOutput (output))
        return { false, {} };

    std::vector<BoardDevice> listed;

    if (output.isNotEmpty())
    {
        const int open = output.indexOfChar ('[');

        if (open < 0)
        {
            logFailedOutput ("TyCmd:: No Json in output :", output);
            finishListing();
            return { false, {} };
        }

        // What the tool says ahead of its list (why it finds no boards, say) is logged
        // once, not at every poll.
        const auto toolMessage = output.substring (0, open).trim();

        if (toolMessage != lastToolMessage && toolMessage.isNotEmpty())
            logger->logMessage ("TyCmd::" + clipForLog (toolMessage));

        lastToolMessage = toolMessage;

        const int close = output.lastIndexOfChar (']');
        const auto json = close > open ? output.substring (open, close + 1) : output.substring (open);

        juce::var parsed;
        const auto beyondBounds = findParserBoundBreach (json);
        const auto result = beyondBounds.isNotEmpty() ? juce::Result::fail (beyondBounds) : juce::JSON::parse (json, parsed);

        if (result.failed())
        {
            logger->logMessage ("TyCmd::JSON Parse failed. " + result.getErrorMessage());
            logFailedOutput ("TyCmd:: Full process output :", output);
            finishListing();
            return { false, {} };
        }

        if (const auto* elements = parsed.getArray())
        {
            if (elements->size() != lastCount)
            {
                logger->logMessage ("TyCmd::Device List:" + clipForLog (json));
                lastCount = elements->size();
            }

            for (const auto& element : *elements)
                if (element.isObject())
                    listed.push_back (boardFromJson (element));
        }
    }

    const bool ended = finishListing();

    if (ended)
    {
        logFailedOutputsLeftOut();
        lastFailedOutput = {};
    }

    return { ended, std::move (listed) };
}

void TyCmd::DeviceListRunner::logFailedOutput (const juce::String& heading, const juce::String& output)
{
    // Written once while the tool keeps printing the same, not at every poll; and as
    // an output that changes at every run (a time or a counter in it) would still
    // fill the log, at most once per interval while listings keep failing.
    if (output == lastFailedOutput)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    if (lastFailedOutput.isNotEmpty() && now - lastFailedOutputTime < (juce::uint32) failedOutputIntervalMs)
    {
        ++failedOutputsLeftOut;
        return;
    }

    logFailedOutputsLeftOut();
    logger->logMessage (heading + clipForLog (output) + ".");
    lastFailedOutput = output;
    lastFailedOutputTime = now;
}

void TyCmd::DeviceListRunner::logFailedOutputsLeftOut()
{
    if (failedOutputsLeftOut == 0)
        return;

    logger->logMessage ("TyCmd::" + juce::String (failedOutputsLeftOut)
                        + (failedOutputsLeftOut == 1 ? " failed listing" : " failed listings") + " not logged in full");
    failedOutputsLeftOut = 0;
}

void TyCmd::DeviceListRunner::cancelListing() noexcept
{
    cancelled = true;
}

void TyCmd::DeviceListRunner::resumeListing() noexcept
{
    cancelled = false;
}

void TyCmd::DeviceListRunner::forgetBoard (const juce::String& location, bool quietly)
{
    const juce::ScopedLock sl (lock);
    const auto known = boards.find (location);

    if (known == boards.end())
        return;

    if (quietly)
        quietlyForgotten[location] = known->second;

    boards.erase (known);
}

void TyCmd::DeviceListRunner::runDeviceListCommand()
{
    // Before the tool starts: what it lists is true of some moment after this one.
    const auto started = std::chrono::steady_clock::now();
    auto [ok, listed] = listDevices();

    if (! ok)
    {
        // A listing ended by stopping the monitor is no failure of the tool.
        if (! cancelled)
            logger->logMessage ("TyCmd::List devices failed.");

        return;
    }

    std::map<juce::String, BoardDevice> current;
    std::vector<BoardDevice> added;
    std::vector<BoardDevice> removed;
    std::vector<BoardDevice> kept;

    {
        const juce::ScopedLock sl (lock);

        for (const auto& board : listed)
        {
            if (! isKeptModel (board.model))
                continue;

            current[board.location] = board;
            const auto known = boards.find (board.location);

            if (known == boards.end())
            {
                const auto text = board.toString();
                const auto quiet = quietlyForgotten.find (board.location);

                if (quiet == quietlyForgotten.end() || quiet->second.toString() != text)
                    logger->logMessage ("TyCmd::New device " + clipForLog (text));

                added.push_back (board);
            }
            else if (hasInterface (known->second, "Serial") && hasInterface (board, "HalfKay"))
            {
                // Same board, now in its bootloader: the controller treats it as a new loader board.
                added.push_back (board);
            }
            else if (isOnAnotherSerialPort (known->second, board))
            {
                // Plugged back on another port between two polls, or reported before from a
                // listing that named a port it had already lost (a number the system may have
                // given to another board since): its module must follow it to this port.
                logger->logMessage ("TyCmd::Device port changed " + clipForLog (board.toString()));
                added.push_back (board);
            }
        }

        for (const auto& [location, board] : boards)
        {
            if (current.find (location) == current.end())
            {
                logger->logMessage ("TyCmd::Device gone " + clipForLog (board.toString()));
                removed.push_back (board);
            }
        }

        // One forgotten quietly went meanwhile, though it was not known: that is a change.
        for (const auto& [location, board] : quietlyForgotten)
        {
            if (current.find (location) == current.end())
            {
                logger->logMessage ("TyCmd::Device gone " + clipForLog (board.toString()));
                removed.push_back (board);
            }
        }

        for (const auto& [location, board] : current)
            kept.push_back (board);

        boards = std::move (current);
        quietlyForgotten.clear();
    }

    // Posted after every listing that worked, also when nothing changed: a listing
    // that shows a board where it was is what confirms what its module learnt there.
    juce::MessageManager::callAsync ([weakRunner = self, added = std::move (added), removed = std::move (removed), kept = std::move (kept), started]() mutable
                                     {
                                         VESK_ASSERT_MESSAGE_THREAD
                                         auto* r = weakRunner.get();

                                         if (r == nullptr)
                                             return;

                                         const auto call = r->callback;

                                         if (call && ! (added.empty() && removed.empty()))
                                             call (added, removed);

                                         // The runner may have gone with what the call did.
                                         r = weakRunner.get();

                                         if (r == nullptr)
                                             return;

                                         const auto listedCall = r->listingCallback;

                                         if (listedCall)
                                             listedCall (kept, started); });
}

//==============================================================================
TyCmd::TyCmd (const juce::String& name)
    : juce::TimeSliceThread (name)
    , runner (std::make_unique<DeviceListRunner>())
{
    writeToolExecutable();
}

TyCmd::~TyCmd()
{
    {
        // Taking the runner off first waits for a poll in progress (cut short), so the
        // thread below only has to return and the callback is never read while it is emptied.
        const juce::ScopedLock sl (monitorLock);
        runner->cancelListing();
        removeTimeSliceClient (runner.get());
    }

    runner->callback = nullptr;
    runner->listingCallback = nullptr;

    // Without a time limit: a thread killed by force ends the program, and one left
    // running would outlive this object. With the poll off it only has to return.
    stopThread (-1);
}

void TyCmd::writeToolExecutable()
{
    const auto os = juce::SystemStats::getOperatingSystemType();
    const bool isWindows = (os & juce::SystemStats::Windows) != 0;
    const bool isMac = (os & juce::SystemStats::MacOSX) != 0;

    const auto target = getApplicationDataFolder().getChildFile (isWindows ? "tycmd.exe" : "tycmd");
    tycmdPath = target.getFullPathName();

    int size = 0;
    const char* image = BinaryData::getNamedResource (isWindows ? "tycmd-windows" : (isMac ? "tycmd-macos" : "tycmd-linux"), size);

    if (image != nullptr)
    {
        // Written beside the old copy and renamed over it: a copy that another instance
        // is running keeps its own file, and no one ever sees a half-written tool.
        juce::TemporaryFile temp (target);
        bool written = false;

        {
            juce::FileOutputStream out (temp.getFile());

            if (out.openedOk())
            {
                written = out.write (image, (size_t) size);
                out.flush();
                written = written && out.getStatus().wasOk();
            }
        }

        if (written)
        {
            temp.getFile().setExecutePermission (true);
            std::rename (temp.getFile().getFullPathName().toRawUTF8(), tycmdPath.toRawUTF8());
        }
    }

    target.setExecutePermission (true);

    if (target.existsAsFile())
    {
        logger->logMessage ("TyCmd::executable found at " + tycmdPath);
        runner->tycmdPath = tycmdPath;
    }
    else
    {
        logger->logMessage ("TyCmd::executable not found at " + tycmdPath);
    }
}

void TyCmd::startDeviceMonitor()
{
    const juce::ScopedLock sl (monitorLock);

    // Left stopped when the thread cannot start, so that the next start tries again
    // rather than counting on polls that never come.
    if (! isThreadRunning() && ! startThread())
    {
        logger->logMessage ("TyCmd::Could not start the device monitor thread");
        return;
    }

    logger->logMessage ("TyCmd::Start device monitor");
    addTimeSliceClient (runner.get(), 0);
}

void TyCmd::stopDeviceMonitor()
{
    const juce::ScopedLock sl (monitorLock);

    logger->logMessage ("TyCmd::Stop device monitor");

    // A listing in progress ends at once rather than holding the caller (the
    // message thread, for a firmware upload) while its tool hangs.
    runner->cancelListing();
    removeTimeSliceClient (runner.get());
    runner->resumeListing();

    // Waited for without a time limit, never killed (that would end the program):
    // with the poll off, a late thread only has to wake and return, and the next
    // start finds it ended.
    stopThread (-1);
}
} // namespace vesk
