#include "jobs/BackgroundRequestPOST.h"

#include "jobs/Watchdog.h"
#include "link/ThreadChecks.h"

#include <juce_events/juce_events.h>

#include <cstring>

namespace vesk
{
BackgroundRequestPOST::BackgroundRequestPOST (const juce::String& nameOfThread)
    : juce::Thread (nameOfThread)
{
}

BackgroundRequestPOST::~BackgroundRequestPOST()
{
    // Signalled before the cancel, so that a request whose stream is not made yet never starts.
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (lock);

        if (stream != nullptr)
            stream->cancel();
    }

    // Without a time limit: a thread killed by force ends the program. The cancel
    // ends the request, and failing that, its deadline does.
    stopThread (-1);

    const juce::ScopedLock sl (lock);
    stream.reset();
}

bool BackgroundRequestPOST::startRequest (const juce::String& address, const juce::StringPairArray& fields, Completion completion)
{
    VESK_ASSERT_MESSAGE_THREAD

    // Once the running request has reported, its thread only has to return.
    if (requestRunning.load() || ! waitForThreadToExit (2000))
    {
        logger->logMessage ("BackgroundRequestPOST::Request still running, new request refused");
        return false;
    }

    url = address;
    parameters = fields;
    onComplete = std::move (completion);
    requestRunning = true;

    if (! startThread())
    {
        requestRunning = false;
        logger->logMessage ("BackgroundRequestPOST::Could not start the request thread");
        deliver (false, onComplete);
        return false;
    }

    return true;
}

juce::String BackgroundRequestPOST::getResponse() const
{
    const juce::ScopedLock sl (lock);
    return response;
}

juce::String BackgroundRequestPOST::encodeForm (const juce::StringPairArray& fields)
{
    const auto& names = fields.getAllKeys();
    const auto& values = fields.getAllValues();
    juce::String body;

    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            body << "&";

        // Unlike juce::URL's own form, an empty value keeps its "=", as browsers send it.
        body << juce::URL::addEscapeChars (names[i], true) << "=" << juce::URL::addEscapeChars (values[i], true);
    }

    return body;
}

bool BackgroundRequestPOST::isAccepted (const juce::String& reply)
{
    return reply.containsIgnoreCase ("ok");
}

void BackgroundRequestPOST::run()
{
    // Fields are only written while no request runs, so this thread reads them unlocked.
    const auto request = juce::URL (url).withPOSTData (encodeForm (parameters));
    auto completion = onComplete;
    juce::String reply;

    {
        const juce::ScopedLock sl (lock);
        stream.reset();

        if (! threadShouldExit())
            stream = std::make_unique<juce::WebInputStream> (request, true);
    }

    // Only this thread replaces the stream, so it is used here without the lock;
    // the destructor and the deadline only cancel it under the lock.
    if (stream != nullptr)
    {
        stream->withConnectionTimeout (timeoutMs);

        // The time-outs above only catch a silent server; one that trickles needs a deadline.
        const Watchdog deadline (deadlineMs, [this]
                                 {
                                     const juce::ScopedLock sl (lock);

                                     if (stream != nullptr)
                                         stream->cancel(); });

        if (! deadline.isArmed())
            logger->logMessage ("BackgroundRequestPOST::Could not start the request's deadline, request not sent");
        else if (! threadShouldExit() && stream->connect (nullptr) && ! stream->isError())
            reply = readReply (*stream);

        if (deadline.hasExpired())
        {
            reply = {};
            logger->logMessage ("BackgroundRequestPOST::No complete reply within " + juce::String (deadlineMs) + " ms");
        }
    }

    {
        const juce::ScopedLock sl (lock);
        response = reply;
        stream.reset();
    }

    const auto accepted = isAccepted (reply);
    requestRunning = false;
    deliver (accepted, std::move (completion));
}

juce::String BackgroundRequestPOST::readReply (juce::WebInputStream& input) const
{
    const auto total = input.getTotalLength();

    if (total > (juce::int64) bufferSize)
        return {};

    // One byte more than the reply may fill, so the text always ends in a zero.
    juce::HeapBlock<char> buffer (bufferSize + 1, true);
    const auto limit = total > 0 ? total : (juce::int64) bufferSize;
    juce::int64 position = 0;

    while (position < limit && ! threadShouldExit() && ! input.isError() && ! input.isExhausted())
    {
        const auto got = input.read (buffer.get() + position, (int) (limit - position));

        if (got <= 0)
            break;

        position += got;
    }

    if (threadShouldExit() || input.isError())
        return {};

    if (total > 0 && position < total)
        return {};

    if (total < 0 && position == (juce::int64) bufferSize)
    {
        char extra = 0;

        if (input.read (&extra, 1) > 0 || input.isError())
            return {};
    }

    const auto length = std::strlen (buffer.get());
    return juce::String (juce::CharPointer_UTF8 (buffer.get()), juce::CharPointer_UTF8 (buffer.get() + length));
}

void BackgroundRequestPOST::deliver (bool accepted, Completion completion) const
{
    if (completion == nullptr)
        return;

    std::weak_ptr<bool> stillAlive = alive;

    juce::MessageManager::callAsync ([stillAlive, accepted, completion = std::move (completion)]
                                     {
                                         if (stillAlive.lock() != nullptr)
                                             completion (accepted); });
}
} // namespace vesk
