#include "sim/SimModule.h"

namespace vesksim
{
struct SimModule::Impl
{
    ModuleSettings settings;
    std::string serial, location;
};

SimModule::SimModule (const ModuleSettings& settings, std::string serial, std::string location, std::function<void()>)
    : impl (std::make_unique<Impl>())
{
    impl->settings = settings;
    impl->serial = std::move (serial);
    impl->location = std::move (location);
}

SimModule::~SimModule() = default;

std::string SimModule::getTag() const { return (impl->serial.empty() ? impl->location : impl->serial) + "-Teensy"; }
std::string SimModule::getSerial() const { return impl->serial; }
std::string SimModule::getLocation() const { return impl->location; }
std::string SimModule::getPortPath() const { return {}; }
bool SimModule::isPluggedIn() const { return true; }
bool SimModule::isInBootloader() const { return impl->settings.inBootloader; }
std::optional<RackBoard> SimModule::getListing() const { return {}; }
std::string SimModule::getDrumType() const { return impl->settings.drumType; }
int SimModule::getFirmware() const { return impl->settings.firmware; }
int SimModule::getPresetVersion() const { return impl->settings.presetVersion; }
ModuleSettings SimModule::getSettings() const { return impl->settings; }
void SimModule::setDrumType (const std::string&, const std::string&) {}
void SimModule::setFirmware (int) {}
void SimModule::setPresetVersion (int) {}
void SimModule::setSdCard (bool) {}
void SimModule::setReplyDelay (Timeout) {}
void SimModule::setEeprom (int, int) {}
int SimModule::getEeprom (int) const { return 0; }
void SimModule::setSilent (bool) {}
void SimModule::setHandshakeKeys (const std::vector<std::string>&) {}
void SimModule::setNoise (Noise) {}
void SimModule::setStopAnsweringAfterSaves (int) {}
void SimModule::unplug() {}
void SimModule::plugIn() {}
void SimModule::setUploadFault (UploadFault) {}
void SimModule::setUploadDuration (Timeout) {}
void SimModule::pressButton() {}
bool SimModule::isWaitingForButton() const { return false; }
bool SimModule::waitForButtonRequest (Timeout) const { return false; }
void SimModule::enterBootloader() {}
void SimModule::leaveBootloader() {}
void SimModule::flash (const std::string&, int, int) {}
int SimModule::getFlashCount() const { return 0; }
bool SimModule::waitForFlashCount (int, Timeout) const { return false; }
std::string SimModule::receivedBytes() const { return {}; }
std::vector<std::string> SimModule::receivedLines() const { return {}; }
bool SimModule::waitForLine (const std::string&, Timeout) const { return false; }
bool SimModule::waitForLineCount (size_t, Timeout) const { return false; }
void SimModule::clearReceived() {}
int SimModule::getTriggerCount() const { return 0; }
std::map<int, std::vector<std::string>> SimModule::getSavedPresets() const { return {}; }
bool SimModule::waitForPresetCount (size_t, Timeout) const { return false; }
bool SimModule::isPortOpen() const { return false; }
bool SimModule::waitForPortOpen (Timeout) const { return false; }
bool SimModule::waitForPortClosed (Timeout) const { return false; }
bool SimModule::sendRaw (const std::string&) { return false; }
bool SimModule::sendLine (const std::string&) { return false; }
bool SimModule::sendLog (const std::string&) { return false; }
SimModule::RebootOutcome SimModule::rebootForUpload (const std::function<void()>&, const std::function<bool()>&) { return RebootOutcome::cannotReboot; }
bool SimModule::writeFirmware (const std::string&, int, int, const std::function<bool()>&) { return false; }
std::string SimModule::getBootloaderPath() const { return {}; }
} // namespace vesksim
