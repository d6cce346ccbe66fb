/*
 * Builds the VCV module request from the configured settings: the URL from the trimmed server
 * address, and form fields carrying the email, a device list and the access key.
 */
#include "jobs/RequestSettings.h"

namespace vesk
{
RequestSettings::RequestSettings()
    : serverAddress (VESK_REQUEST_URL)
    , accessKey (VESK_REQUEST_KEY)
    , supportEmail (VESK_SUPPORT_EMAIL)
{
}

juce::String RequestSettings::getVcvRequestUrl() const
{
    auto address = serverAddress.trim();

    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);

    return address + "/collect/quenmar_vcv.php";
}

juce::StringPairArray RequestSettings::createVcvRequestFields (const juce::String& email,
                                                               const std::map<juce::String, juce::String>& knownDevices) const
{
    juce::String devices;

    for (const auto& [serial, drumType] : knownDevices)
        devices << serial << ":" << drumType << "\n";

    juce::StringPairArray fields (true);
    fields.set ("email", email);
    fields.set ("devices", devices);
    fields.set ("key", accessKey);
    return fields;
}
} // namespace vesk
