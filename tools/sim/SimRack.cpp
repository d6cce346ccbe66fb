#include "sim/SimRack.h"

#include <cstdlib>

namespace vesksim
{
struct SimRack::Impl
{
    std::string folder;
    std::vector<std::unique_ptr<SimModule>> modules;
};

SimRack::SimRack()
    : impl (std::make_unique<Impl>())
{
}
SimRack::SimRack (const std::string& folder)
    : impl (std::make_unique<Impl>())
{
    impl->folder = folder;
}
SimRack::~SimRack() = default;
std::string SimRack::getFolder() const { return impl->folder; }
std::string SimRack::getRackFilePath() const { return impl->folder + "/rack.txt"; }
void SimRack::setEnvironment() const { ::setenv (environmentVariable, getRackFilePath().c_str(), 1); }

SimModule& SimRack::addModule (const ModuleSettings& settings)
{
    impl->modules.push_back (std::make_unique<SimModule> (settings, settings.serial.value_or ("4490640"), settings.location, [] {}));
    return *impl->modules.back();
}

void SimRack::removeModule (const std::string&) {}
SimModule* SimRack::findModule (const std::string&) const { return nullptr; }
std::vector<SimModule*> SimRack::getModules() const { return {}; }
void SimRack::setRawListing (const std::optional<std::string>&) {}
void SimRack::setListExitStatus (int) {}
void SimRack::setListDelay (std::chrono::milliseconds) {}
void SimRack::writeRackFile() {}
} // namespace vesksim
