#pragma once

#include "link/SharedLogger.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vesk
{
/** Posts a set of form fields to an address on its own thread, one request at a
    time, and reports on the message thread whether the server accepted them (its
    reply contains "ok" in any letter case). */
class BackgroundRequestPOST : public juce::Thread
{
public:
    /** Receives true when the reply counts as accepted; runs on the message thread. */
    using Completion = std::function<void (bool accepted)>;

    explicit BackgroundRequestPOST (const juce::String& nameOfThread);

    /** Cancels a request in progress and waits for the thread to end, never killing it. */
    ~BackgroundRequestPOST() override;

    /** Starts one POST of the fields, as an application/x-www-form-urlencoded body
        in their order, to the address. Message thread only. While a request runs
        nothing of it is touched: the call is refused with a log line and returns
        false, and that running request still reports. */
    bool startRequest (const juce::String& address, const juce::StringPairArray& fields, Completion completion);

    /** The reply text of the last finished request; empty when it failed. */
    juce::String getResponse() const;

    void run() override;

    /** Room for the reply; a longer reply counts as failed. */
    static constexpr juce::uint64 bufferSize = 0x40000;

    /** How long a silent server is given, for the connection and between data:
        JUCE's default on macOS, where JUCE's curl code would otherwise wait without
        end. Set it only while no request runs. */
    int timeoutMs = 60000;

    /** How long a whole request may take, the reply read included; a server that
        trickles its reply fails then as a refused request does. Set it only while
        no request runs. */
    int deadlineMs = 60000;

private:
    /** name=value pairs joined by "&", every name and value percent-encoded
        (letters, digits and "-._~" stay as they are). */
    static juce::String encodeForm (const juce::StringPairArray& fields);

    static bool isAccepted (const juce::String& reply);

    juce::String readReply (juce::WebInputStream& input) const;
    void deliver (bool accepted, Completion completion) const;

    juce::String url;
    juce::StringPairArray parameters { true };
    Completion onComplete;
    std::atomic<bool> requestRunning { false };

    juce::CriticalSection lock;
    std::unique_ptr<juce::WebInputStream> stream;
    juce::String response;

    juce::SharedResourcePointer<SharedLogger> logger;

    // Lets a result posted to the message thread find out whether this object still exists.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (BackgroundRequestPOST)
};
} // namespace vesk
