#include "ControllerFixture.h"
#include "ScriptedBoardTool.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using vesk::ConnectionState;

const juce::String kickSerial ("4490640");

/** Waits without running the message loop, so that what other threads post
    meanwhile queues up, to run in the order it was posted. */
bool waitWithoutMessages (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        juce::Thread::sleep (2);
    }

    return true;
}

/** The kick board 4490640, never seen before, listed through a tool the test steers;
    what the known-devices file and the controller keep as its drum type. */
class RecordedType : public vesktest::ControllerFixture
{
protected:
    void SetUp() override
    {
        actions->appModel.loadKnownDevices();
        ASSERT_EQ (actions->appModel.devicesFile, devicesFile);
        ASSERT_TRUE (tool.isReady());
        actions->tyCmd.runner->tycmdPath = tool.getPath();
    }

    /** The type the file keeps for the serial number; empty when it has none. */
    std::string typeInFile (const juce::String& serial) const
    {
        for (const auto& line : juce::StringArray::fromLines (devicesFile.loadFileAsString()))
            if (line.upToFirstOccurrenceOf (":", false, false) == serial)
                return line.fromFirstOccurrenceOf (":", false, false).toStdString();

        return {};
    }

    std::string typeInMemory (const juce::String& serial) const
    {
        const auto entry = actions->appModel.knownDevices.find (serial);
        return entry != actions->appModel.knownDevices.end() ? entry->second.toStdString() : std::string();
    }

    /** Runs the message loop until the given number of listings, all started after
        this call, have ended and what they reported has been handled. */
    bool waitForListings (int count)
    {
        const auto target = tool.listingsStarted() + count + 1;
        return vesktest::runUntil ([&]
                                   { return tool.listingsStarted() >= target; },
                                   longWaitMs);
    }

    vesk::HardwareModule* findModule (const std::string& location, const std::function<bool (const vesk::HardwareModule&)>& wanted) const
    {
        for (const auto& m : actions->appModel.modules)
            if (m->device.location == juce::String (location) && wanted (*m))
                return m.get();

        return nullptr;
    }

    /** A module of the location connected over the port, its handshake complete. */
    vesk::HardwareModule* waitForReadyModuleOn (const std::string& location, const std::string& port)
    {
        const auto ready = [&port] (const vesk::HardwareModule& m)
        {
            return serialPortOf (m) == juce::String (port) && m.connectionState.get() == ConnectionState::handshakeComplete;
        };

        vesktest::runUntil ([&]
                            { return findModule (location, ready) != nullptr; },
                            longWaitMs);
        return findModule (location, ready);
    }

    vesk::HardwareModule* waitForLoaderModule (const std::string& location)
    {
        const auto inLoader = [] (const vesk::HardwareModule& m)
        { return m.connectionState.get() == ConnectionState::loaderMode; };

        vesktest::runUntil ([&]
                            { return findModule (location, inLoader) != nullptr; },
                            longWaitMs);
        return findModule (location, inLoader);
    }

    const juce::File devicesFile = home.getFolder().getChildFile (".config/vesk/devices.dat");
    vesktest::ScriptedBoardTool tool { home.getFolder().getChildFile ("listing-tool"), actions->tyCmd.tycmdPath };
};

//==============================================================================
/** How the kick board, flashed with snare firmware, comes back at another port. */
enum class PortChange
{
    oldPortGone, // it comes back from the flash at a new port
    oldPortTaken, // it comes back from the flash at a new port, its old one given to another board
    pluggedAgainLater // flashed on its port, plugged again later; that listing runs before the lost port
};

struct PortChangeCase
{
    const char* name;
    PortChange change;
};

void PrintTo (const PortChangeCase& c, std::ostream* os) { *os << c.name; }

class TypeOfAListedBoard : public RecordedType, public ::testing::WithParamInterface<PortChangeCase>
{
};

TEST_P (TypeOfAListedBoard, StaysWhenTheBoardComesBackAtAnotherPortWithOtherFirmware)
{
    const auto change = GetParam().change;
    auto& kick = plugIn ("usb-1-1", "kick", 7, kickSerial.toStdString());
    auto kickPort = kick.getPortPath();

    // Named by a number, as the system names ports: one that it gives to another board
    // while this one is flashed.
    if (change == PortChange::oldPortTaken)
        kickPort = tool.showPortAs (kick.getPortPath(), "ttyACM0");

    ASSERT_FALSE (kickPort.empty());
    startMonitor();
    auto* module = waitForReadyModuleOn ("usb-1-1", kickPort);
    ASSERT_NE (module, nullptr);
    ASSERT_EQ (module->model.type.toStdString(), "kick");

    // Listed at that port for seconds.
    ASSERT_TRUE (waitForListings (8));
    ASSERT_TRUE (waitForSaves());
    ASSERT_EQ (typeInFile (kickSerial), "kick");

    actions->uploadSelectedFirmware (*module, "snare", 7);

    if (change == PortChange::pluggedAgainLater)
    {
        ASSERT_TRUE (waitForFinalOutcome());
        ASSERT_EQ (outcomes.back().result, vesk::FirmwareUploadResult::success);
        ASSERT_TRUE (vesktest::runUntil ([&]
                                         { return module->connectionState.get() == ConnectionState::handshakeComplete; },
                                         longWaitMs));
        ASSERT_EQ (module->model.type.toStdString(), "snare");
        ASSERT_TRUE (waitForListings (2));

        // The module learns that its port hung up from the line dispatcher's next turn
        // on the message loop: the listing that names the new port is queued first.
        kick.replug();
        kickPort = kick.getPortPath();
        const auto started = tool.listingsStarted();
        ASSERT_TRUE (waitWithoutMessages ([&]
                                          { return tool.listingsStarted() >= started + 2; }));
    }
    else
    {
        // Back at another port before the controller hears that the upload ended.
        ASSERT_TRUE (waitWithoutMessages ([&]
                                          { return kick.getFlashCount() == 1 && ! actions->uploadFirmwareAction.isThreadRunning(); }));
        kick.replug();
        kickPort = kick.getPortPath();

        // Its old number goes to a board plugged in meanwhile.
        if (change == PortChange::oldPortTaken)
        {
            auto& other = plugIn ("usb-1-2", "clap", 7, "4490642");
            ASSERT_FALSE (tool.showPortAs (other.getPortPath(), "ttyACM0").empty());
            kickPort = tool.showPortAs (kickPort, "ttyACM1");
            ASSERT_FALSE (kickPort.empty());
        }

        ASSERT_TRUE (waitForFinalOutcome());
        ASSERT_EQ (outcomes.back().result, vesk::FirmwareUploadResult::success);
    }

    // Connected afresh at its new port, running snare firmware.
    auto* moved = waitForReadyModuleOn ("usb-1-1", kickPort);
    ASSERT_NE (moved, nullptr);
    EXPECT_EQ (moved->model.type.toStdString(), "snare");
    ASSERT_GE (countInLog ("TyCmd::Device port changed"), 1);
    ASSERT_EQ (countInLog ("AppModel::Connection lost to usb-1-1"), 0) << "the lost port was handled before the listing";
    ASSERT_TRUE (waitForListings (3));
    ASSERT_TRUE (waitForSaves());

    EXPECT_EQ (countInLog ("AppModel::Removing from known devices : " + kickSerial), 0);
    EXPECT_EQ (typeInFile (kickSerial), "kick");
    EXPECT_EQ (typeInMemory (kickSerial), "kick");

    // What its bootloader card offers to restore.
    kick.enterBootloader();
    auto* loader = waitForLoaderModule ("usb-1-1");
    ASSERT_NE (loader, nullptr);
    EXPECT_TRUE (loader->known);
    EXPECT_EQ (loader->knownType.toStdString(), "kick");
}

INSTANTIATE_TEST_SUITE_P (KnownDevices,
                          TypeOfAListedBoard,
                          ::testing::Values (PortChangeCase { "oldPortGone", PortChange::oldPortGone },
                                             PortChangeCase { "oldPortTaken", PortChange::oldPortTaken },
                                             PortChangeCase { "pluggedAgainLater", PortChange::pluggedAgainLater }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
/** Notes each time, between two messages, that the kick board is taken for a snare. */
class WrongTypeWatch : private juce::Timer
{
public:
    explicit WrongTypeWatch (std::function<std::string()> check)
        : find (std::move (check))
    {
        startTimer (5);
    }

    ~WrongTypeWatch() override { stopTimer(); }

    std::vector<std::string> sightings;

private:
    void timerCallback() override
    {
        const auto found = find();

        if (! found.empty() && (sightings.empty() || sightings.back() != found))
            sightings.push_back (found);
    }

    std::function<std::string()> find;
};

/** What happens to the kick board before the listing after its stale first one. */
enum class BeforeTheNextListing
{
    unplugged,
    portLost, // the port under its module (the snare board's) hangs up
    inBootloader
};

struct StaleTypeCase
{
    const char* name;
    BeforeTheNextListing event;
};

void PrintTo (const StaleTypeCase& c, std::ostream* os) { *os << c.name; }

class TypeFromAStaleListing : public RecordedType, public ::testing::WithParamInterface<StaleTypeCase>
{
};

TEST_P (TypeFromAStaleListing, GoesWithItsModuleBeforeAnyListingConfirmsIt)
{
    auto& kick = plugIn ("usb-1-1", "kick", 7, kickSerial.toStdString());
    auto& snare = plugIn ("usb-1-2", "snare", 7, "4490641");

    // The kick board's first listing names the port the snare board has now: the
    // handshake over it answers for the snare. The next listing waits.
    ASSERT_TRUE (tool.answerNextListingWith (listingOf (kickSerial.toStdString(), "usb-1-1", snare.getPortPath())));
    ASSERT_TRUE (tool.holdListings());
    startMonitor();

    auto* wrong = waitForReadyModule ("usb-1-1");
    ASSERT_NE (wrong, nullptr);
    ASSERT_EQ (wrong->model.type.toStdString(), "snare");
    ASSERT_TRUE (vesktest::runUntil ([&]
                                     { return tool.listingsStarted() >= 2; },
                                     longWaitMs));

    const auto findWrongType = [this]
    {
        std::string found;

        if (typeInMemory (kickSerial) == "snare")
            found += "known devices ";

        if (typeInFile (kickSerial) == "snare")
            found += "devices.dat ";

        return found.empty() ? found : found + "hold " + kickSerial.toStdString() + ":snare";
    };

    std::unique_ptr<WrongTypeWatch> watch;

    switch (GetParam().event)
    {
        case BeforeTheNextListing::unplugged:
            kick.unplug();
            tool.release();
            ASSERT_TRUE (vesktest::runUntil ([&]
                                             { return moduleAt ("usb-1-1") == nullptr; },
                                             longWaitMs));
            watch = std::make_unique<WrongTypeWatch> (findWrongType);
            EXPECT_EQ (findWrongType(), std::string());
            break;

        case BeforeTheNextListing::portLost:
            snare.replug();
            ASSERT_TRUE (waitForLog ("AppModel::Connection lost to usb-1-1"));
            watch = std::make_unique<WrongTypeWatch> (findWrongType);
            EXPECT_EQ (findWrongType(), std::string());
            tool.release();
            break;

        case BeforeTheNextListing::inBootloader:
        {
            kick.enterBootloader();
            tool.release();
            ASSERT_TRUE (waitForLog ("Actions:: device is in HalfKay mode " + kickSerial));
            watch = std::make_unique<WrongTypeWatch> (findWrongType);
            EXPECT_EQ (findWrongType(), std::string());

            // Made by that same listing, a bootloader module offers no snare firmware.
            const auto* loader = findModule ("usb-1-1", [] (const vesk::HardwareModule& m)
                                             { return m.connectionState.get() == ConnectionState::loaderMode; });

            if (loader != nullptr)
            {
                EXPECT_NE (loader->knownType.toStdString(), "snare");
            }

            break;
        }
    }

    // The kick board, connected for real at its own port and listed there a while.
    if (kick.isInBootloader())
    {
        kick.unplug();
        ASSERT_TRUE (waitForListings (1));
    }

    kick.plugIn();
    auto* own = waitForReadyModuleOn ("usb-1-1", kick.getPortPath());
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (own->model.type.toStdString(), "kick");
    ASSERT_TRUE (waitForListings (3));
    ASSERT_TRUE (waitForSaves());

    EXPECT_EQ (typeInFile (kickSerial), "kick");
    EXPECT_EQ (typeInMemory (kickSerial), "kick");

    kick.enterBootloader();
    auto* loader = waitForLoaderModule ("usb-1-1");
    ASSERT_NE (loader, nullptr);
    EXPECT_TRUE (loader->known);
    EXPECT_EQ (loader->knownType.toStdString(), "kick");
    EXPECT_TRUE (watch->sightings.empty()) << ::testing::PrintToString (watch->sightings);
}

INSTANTIATE_TEST_SUITE_P (KnownDevices,
                          TypeFromAStaleListing,
                          ::testing::Values (StaleTypeCase { "unplugged", BeforeTheNextListing::unplugged },
                                             StaleTypeCase { "portLost", BeforeTheNextListing::portLost },
                                             StaleTypeCase { "inBootloader", BeforeTheNextListing::inBootloader }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
