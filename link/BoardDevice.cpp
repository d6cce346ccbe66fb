/*
 * Formats a listed board for the log and finds its serial port path; both walk the interfaces in
 * their listed order.
 */
#include "link/BoardDevice.h"

namespace vesk
{
juce::String BoardDevice::toString() const
{
    juce::String text;
    text << "Tag: " << tag << ". Location: " << location << ". Model: " << model << ". Description: " << description << "\n";

    text << "Capabilities: ";
    for (const auto& c : capabilities)
        text << c << "\t";
    text << "\n";

    text << "Interfaces: ";
    for (const auto& [name, path] : interfaces)
        text << "\t" << name << " -> " << path << "\n";

    return text;
}

juce::String BoardDevice::getSerialPath() const
{
    // A board that lists both "serial" and "Serial" gives the path of whichever comes first.
    for (const auto& [name, path] : interfaces)
        if (name.equalsIgnoreCase ("Serial"))
            return path;

    return {};
}
} // namespace vesk
