#include "sim/RackFile.h"

namespace vesksim
{
bool RackBoard::operator== (const RackBoard& other) const
{
    return tag == other.tag && serial == other.serial && description == other.description && model == other.model
           && location == other.location && capabilities == other.capabilities && interfaces == other.interfaces;
}

std::string RackFile::serialise() const { return {}; }
std::optional<RackFile> RackFile::parse (const std::string&, std::string&) { return {}; }
std::optional<RackFile> RackFile::read (const std::string&, std::string&) { return {}; }
bool RackFile::writeAtomically (const std::string&, std::string&) const { return false; }
std::string RackFile::formatListing() const { return "[\n]\n"; }
std::string RackFile::formatBoard (const RackBoard&) { return {}; }
} // namespace vesksim
