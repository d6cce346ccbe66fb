#include "link/ApplicationDataFolder.h"

namespace vesk
{
juce::File getApplicationDataFolder()
{
    const auto userData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const bool isMac = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0;
    const auto folder = userData.getChildFile (isMac ? "Application Support/Vesk" : "Vesk");

    // Made on every system: without it the first start could not write the board tool
    // and would find no boards at all.
    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}
} // namespace vesk
