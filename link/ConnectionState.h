#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace vesk
{
/** The state of a module's connection, stored as an int in its state tree. */
enum class ConnectionState : int
{
    connecting = 0,
    handshakeComplete = 4,
    handshakeTimedOut = 5,
    loaderMode = 6
};
} // namespace vesk

namespace juce
{
template <>
struct VariantConverter<vesk::ConnectionState>
{
    static vesk::ConnectionState fromVar (const var& v) { return static_cast<vesk::ConnectionState> (static_cast<int> (v)); }
    static var toVar (const vesk::ConnectionState& s) { return static_cast<int> (s); }
};
} // namespace juce
