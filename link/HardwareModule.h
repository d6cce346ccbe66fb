#pragma once

#include "events/Events.h"
#include "link/BoardDevice.h"
#include "link/ConnectionState.h"
#include "link/ModuleHandshake.h"
#include "link/OptionSetting.h"
#include "link/SerialConnection.h"
#include "link/SharedLogger.h"
#include "link/ValueTreeWrapper.h"
#include "link/VeskModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <utility>
#include <vector>

namespace vesk
{
/** One connected drum module: its board record, the state tree the views show,
    its serial connection with the handshake, what it reported about itself, and
    the subjects of its connection state and replies. Lives on the message thread. */
class HardwareModule : public ValueTreeWrapper
{
public:
    HardwareModule (const juce::ValueTree& tree, juce::UndoManager* undoManager, BoardDevice& board);
    ~HardwareModule() override;

    /** Opens the board's serial port and sends "zdravo"; a board in its bootloader
        only goes to loader mode. False when nothing was opened. Throws
        std::runtime_error ("Interface not found") for a board with neither interface. */
    bool connect();

    /** Closes the connection (unless in loader mode) and publishes state 0. */
    void disconnect();

    /** Writes one option to the module's EEPROM ("eepromW address:value"). */
    void setOption (OptionSetting setting);

    /** The two-letter code of the reported drum type; throws std::runtime_error
        before the handshake or for a type outside the table. */
    juce::String getModelCode() const;

    /** The reply handler: every "!" line of the module, as key and value. */
    void handleResponse (const juce::String& key, const juce::String& value);

    events::subject<std::pair<juce::String, juce::String>> responseSubject;
    events::subject<ConnectionState> connectionStateSubject;
    juce::CachedValue<bool> changingFirmware;
    juce::CachedValue<bool> sendingBankPresets;
    juce::CachedValue<ConnectionState> connectionState;
    juce::ValueTree moduleProperties;
    juce::String knownType;
    BoardDevice device;
    ModuleHandshake handshake;
    SerialConnection connection;
    VeskModel model;
    int cpu = 0;
    int blocks = 0;
    int audiomem = 0;
    int latestFirmwareVersion = 0;
    bool handshakeDone = false;
    bool known = false;
    juce::SharedResourcePointer<SharedLogger> logger;

private:
    class HandshakeTimeout;

    void handshakeTimedOut();
    void completeHandshake();
    juce::String getSerialPath() const;

    // Declared last, so that pending time-outs are cancelled before anything they touch goes.
    std::vector<std::unique_ptr<HandshakeTimeout>> pendingTimeouts;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HardwareModule)
    JUCE_DECLARE_NON_COPYABLE (HardwareModule)
};

/** The EEPROM address and value that an option is written as. */
struct EepromWrite
{
    int address = 255; // 255 for an option outside the table
    int value = 0;
};

/** Where and how an option goes into the module's EEPROM: options 0 to 3 go to
    addresses 0, 2, 3 and 4, any other to 255; option 1 is written as 7 or 0. */
EepromWrite eepromWriteFor (OptionSetting setting);

/** The two-letter code for a drum type or code ("kick" or "bd" give "BD"), ignoring
    case; throws std::runtime_error ("Unknown model type. " + name) otherwise. */
juce::String modelCodeFor (const juce::String& name);
} // namespace vesk
