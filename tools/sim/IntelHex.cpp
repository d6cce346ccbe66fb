#include "sim/IntelHex.h"

namespace vesksim
{
bool IntelHex::parse (const std::string&) { return false; }
std::optional<IntelHex::Identity> IntelHex::identify() const { return {}; }
} // namespace vesksim
