/*
 * Drives one drum module's serial link. connect arms a handshake time-out and greets the board,
 * and every reply then comes through handleResponse, which feeds the handshake until it completes
 * and afterwards publishes each reply on responseSubject. The connectionState value, stored in the
 * module's state tree, and connectionStateSubject carry the link's progress to observers. A board
 * in its bootloader never gets a serial connection. Options become EEPROM writes through
 * eepromWriteFor, and drum types map to two-letter codes through one table.
 */
#include "link/HardwareModule.h"

#include "link/ModuleIdentifiers.h"
#include "link/ProtocolWords.h"
#include "link/ThreadChecks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vesk
{
/** One armed handshake time-out. Owned by the module, so destroying the module
    cancels it; each connect arms its own, and a disconnect leaves it running. */
class HardwareModule::HandshakeTimeout : private juce::Timer
{
public:
    // The deadline is taken when the time-out is armed, so a timer that fires early is re-armed
    // for the rest instead of ending the wait.
    explicit HandshakeTimeout (HardwareModule& m)
        : module (m)
        , deadline (juce::Time::getMillisecondCounterHiRes() + timeoutMs)
    {
        startTimer (timeoutMs);
    }

    ~HandshakeTimeout() override { stopTimer(); }

    bool hasFired() const noexcept { return fired; }

private:
    static constexpr int timeoutMs = 4000;

    void timerCallback() override
    {
        // JUCE's timers may fire a little early; the module gets its full time.
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        // For example, a callback with 2.3 ms left re-arms the timer for 3 ms and returns without
        // firing.
        if (remaining > 0.0)
        {
            startTimer (juce::jmax (1, (int) std::ceil (remaining)));
            return;
        }

        // Marked fired before the module is told, so the next connect can drop this entry.
        stopTimer();
        fired = true;
        module.handshakeTimedOut();
    }

    HardwareModule& module;
    const double deadline;
    bool fired = false;
};

namespace
{
    struct DrumCode
    {
        const char* type;
        const char* code;
    };

    constexpr DrumCode drumCodes[] = {
        { "kick", "BD" },
        { "snare", "SN" },
        { "hihat", "HH" },
        { "clap", "CP" },
        { "klonk", "KL" },
    };
} // namespace

HardwareModule::HardwareModule (const juce::ValueTree& tree, juce::UndoManager*, BoardDevice& board)
    : ValueTreeWrapper (tree)
    , moduleProperties (ids::MODULE_PROPERTIES)
    , device (board)
{
    // With no undo manager, so changes to these flags and to the state never enter the undo
    // history; each reads its default until the tree holds a value.
    changingFirmware.referTo (state, ids::changingFirmware, nullptr, false);
    sendingBankPresets.referTo (state, ids::sendingBankPresets, nullptr, false);
    connectionState.referTo (state, ids::connectionState, nullptr, ConnectionState::connecting);

    // An invalid tree gets no properties child, so stored EEPROM replies then stay in a tree of
    // their own.
    if (state.isValid())
        state.appendChild (moduleProperties, nullptr);

    connection.onResponse = [this] (juce::String key, juce::String value)
    { handleResponse (key, value); };
    connection.onLog = [this] (juce::String text)
    { logger->logMessage ("HardwareModule::log::" + device.tag + ": " + text); };
    connection.onParameter = [this] (juce::String name, juce::String value)
    { logger->logMessage ("HardwareModule::PAR:" + name + " -> " + value); };
}

HardwareModule::~HardwareModule()
{
    logger->logMessage ("HardwareModule::Destroy Module. ");
}

bool HardwareModule::connect()
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("HardwareModule::connect " + device.location);

    // The bootloader interface wins over a serial one: such a board is only set to loader mode,
    // nothing is opened and false is returned.
    for (const auto& [name, path] : device.interfaces)
    {
        if (name.equalsIgnoreCase ("HalfKay"))
        {
            logger->logMessage ("HardwareModule:: set to loader mode");
            connectionState = ConnectionState::loaderMode;
            return false;
        }
    }

    connectionState = ConnectionState::connecting;

    const juce::String* serialPath = nullptr;

    for (const auto& [name, path] : device.interfaces)
    {
        if (name.equalsIgnoreCase ("Serial"))
        {
            serialPath = &path;
            break;
        }
    }

    // Checked only after the bootloader case, so a bootloader board without a serial interface
    // never throws.
    if (serialPath == nullptr)
        throw std::runtime_error ("Interface not found");

    if (! connection.connect (*serialPath))
    {
        logger->logMessage ("HardwareModule:: serial connect failed for " + device.location);
        return false;
    }

    // Fired time-outs are dropped so that reconnecting does not pile them up; ones still running
    // stay, and handshakeTimedOut ignores any that fires once the handshake is complete or the
    // state has moved on.
    pendingTimeouts.erase (std::remove_if (pendingTimeouts.begin(), pendingTimeouts.end(), [] (const auto& t)
                                           { return t->hasFired(); }),
                           pendingTimeouts.end());
    pendingTimeouts.push_back (std::make_unique<HandshakeTimeout> (*this));

    logger->logMessage ("HardwareModule:: serial connected to device with tag " + device.tag);
    // Reset before the greeting goes out, so no reply to it is matched against values of an
    // earlier handshake.
    handshake.reset();
    connection.sendCommand (commands::zdravo, {});
    return true;
}

void HardwareModule::disconnect()
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("HardwareModule::Disconnect");

    // In loader mode connect opened no port, so there is nothing to close; the state is still set
    // and published as connecting.
    if (connectionState.get() != ConnectionState::loaderMode)
        connection.disconnect();

    connectionState = ConnectionState::connecting;
    connectionStateSubject.get_subscriber().on_next (ConnectionState::connecting);
}

void HardwareModule::setOption (OptionSetting setting)
{
    VESK_ASSERT_MESSAGE_THREAD
    const auto write = eepromWriteFor (setting);
    connection.sendCommand (commands::eepromW, juce::String (write.address) + ":" + juce::String (write.value));
}

EepromWrite eepromWriteFor (OptionSetting setting)
{
    int address = 255;

    switch (setting.option)
    {
        case 0:
            address = 0;
            break;
        case 1:
            address = 2;
            break;
        case 2:
            address = 3;
            break;
        case 3:
            address = 4;
            break;
        default:
            break;
    }

    // The module reads bit 1 of this byte; 7 is what it writes itself for "on".
    const auto value = setting.option == 1 ? (setting.value > 0 ? 7 : 0) : setting.value;

    // For example, option 1 with value 3 gives address 2 and value 7; option 5 with value 3 gives
    // address 255 and value 3 unchanged.
    return { address, value };
}

juce::String HardwareModule::getModelCode() const
{
    if (model.type.isEmpty())
        throw std::runtime_error ("Model Type is not yet set");

    for (const auto& d : drumCodes)
        if (model.type.equalsIgnoreCase (d.type))
            return d.code;

    throw std::runtime_error (("Unknown model type. " + model.type).toStdString());
}

void HardwareModule::handleResponse (const juce::String& key, const juce::String& value)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (key.equalsIgnoreCase (replies::cpu))
    {
        // Load figures are stored in any connection state, before the state is looked at, and are
        // neither logged nor published.
        cpu = VeskModel::toInt (value);
        return;
    }

    if (key.equalsIgnoreCase (replies::audiomem))
    {
        audiomem = VeskModel::toInt (value);
        return;
    }

    if (key.equalsIgnoreCase (replies::blocks))
    {
        blocks = VeskModel::toInt (value);
        return;
    }

    const auto current = connectionState.get();
    logger->logMessage ("Device Response:: " + getSerialPath() + "(" + juce::String ((int) current) + ") : " + key + " -> " + value);

    // Once the handshake is complete, every other reply is logged and published; an eeprom reply
    // is also stored.
    if (current == ConnectionState::handshakeComplete)
    {
        logger->logMessage ("HardwareModule::CMD:" + key + " -> " + value);

        if (key.equalsIgnoreCase (replies::eeprom) && value.containsChar (':'))
        {
            // A value "2:7" sets property "2" of moduleProperties to 7; "2:7:1" splits into three
            // parts and is only published.
            juce::StringArray parts;
            parts.addTokens (value, ":", "");

            // An empty address names no property; it is published like any other reply.
            if (parts.size() == 2 && parts[0].isNotEmpty())
                moduleProperties.setProperty (juce::Identifier (parts[0]), VeskModel::toInt (parts[1]), nullptr);
        }

        responseSubject.get_subscriber().on_next ({ key, value });
        return;
    }

    // After a disconnect the completed handshake keeps its flag until the next connect resets it,
    // so replies in between are dropped here; a handshake that is still matching after its
    // time-out can still complete.
    if (handshake.complete)
        return;

    handshake.match (key, value);

    if (handshake.complete)
        completeHandshake();
}

void HardwareModule::completeHandshake()
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("ModuleHandshake:: complete.");
    // Subscribers of connectionStateSubject are told only after the model holds this handshake's
    // values.
    connectionState = ConnectionState::handshakeComplete;

    // The values of this handshake, in the order they matched: a key that matched
    // by prefix or in another case ("SD", "sdcard") counts for the key it stood
    // in for, and nothing is taken from an earlier handshake of the board.
    model.setHandshakeInfo (handshake.getMatchedValues());

    connectionStateSubject.get_subscriber().on_next (ConnectionState::handshakeComplete);
    logger->logMessage ("HardwareModule::Handshake Complete for " + model.type);
    handshakeDone = true;
}

void HardwareModule::handshakeTimedOut()
{
    VESK_ASSERT_MESSAGE_THREAD
    if (handshake.complete || connectionState.get() != ConnectionState::connecting)
        return;

    // Reached only while still connecting with the handshake unfinished; a board in loader mode or
    // one already timed out stays as it is.
    logger->logMessage ("HardwareModule::Handshake Timed out");
    connectionState = ConnectionState::handshakeTimedOut;
    connectionStateSubject.get_subscriber().on_next (ConnectionState::handshakeTimedOut);
}

// The same lookup as BoardDevice::getSerialPath, on the module's own copy of the board: an empty
// path is what the reply log then shows.
juce::String HardwareModule::getSerialPath() const
{
    for (const auto& [name, path] : device.interfaces)
        if (name.equalsIgnoreCase ("Serial"))
            return path;

    return {};
}

// For example, "Kick" and "bd" both give "BD": unlike getModelCode, this accepts the code itself,
// in any case.
juce::String modelCodeFor (const juce::String& name)
{
    for (const auto& d : drumCodes)
        if (name.equalsIgnoreCase (d.type) || name.equalsIgnoreCase (d.code))
            return d.code;

    throw std::runtime_error (("Unknown model type. " + name).toStdString());
}
} // namespace vesk
