#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace vesk
{
/** The request server, the access phrase and the support address that the build
    was configured with (VESK_REQUEST_URL, VESK_REQUEST_KEY, VESK_SUPPORT_EMAIL).
    The values are plain members so that tests can point a request at a local
    server; the access phrase is never logged or shown. */
class RequestSettings
{
public:
    /** Takes the values of the build's configuration. */
    RequestSettings();

    /** The server address with the request path "/collect/quenmar_vcv.php" appended. */
    juce::String getVcvRequestUrl() const;

    /** The form fields of the VCV module request, in this order: "email" as typed,
        "devices" with "serial:type" and a line feed for every known device in the
        map's order (empty without devices), and "key", the access phrase. */
    juce::StringPairArray createVcvRequestFields (const juce::String& email,
                                                  const std::map<juce::String, juce::String>& knownDevices) const;

    /** Scheme, host and optional port of the request server. */
    juce::String serverAddress;

    /** Sent with every VCV request; never logged or shown. */
    juce::String accessKey;

    /** The maker's support address that the request form shows. */
    juce::String supportEmail;
};
} // namespace vesk
