/*
 * Checks the form body the controller posts when asked to send VCV details, and the accepted flag
 * it reports back. Each test calls send once: it starts a local server that answers 200 with a
 * given text, builds a fresh controller pointed at that server with a fixed access key and a set
 * of known devices, waits until the result subject reports, then reads the body of the single
 * request.
 */
#include "jobs/Actions.h"
#include "request/LocalHttpServer.h"
#include "sim/SimRack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int longWaitMs = 30000;

/** The controller's request to a local server, with the devices it knows. */
class VcvRequest : public ::testing::Test
{
protected:
    void send (const std::string& reply, const std::map<juce::String, juce::String>& known, const juce::String& email)
    {
        server = std::make_unique<vesktest::LocalHttpServer> (vesktest::LocalHttpServer::Reply { 200, reply });
        actions = std::make_unique<vesk::Actions>();
        actions->vcvRequestSettings.serverAddress = server->getAddress();
        actions->vcvRequestSettings.accessKey = "abcdefghijklmnopqrstuvw";
        actions->appModel.knownDevices = known;
        // Results are kept in arrival order, so comparing with a one-element vector also shows the
        // result was reported exactly once.
        actions->appModel.vcvRequestResultSubject.get_observable().subscribe ([this] (bool accepted)
                                                                              { results.push_back (accepted); });

        actions->sendVCVDetails (email);
        ASSERT_TRUE (vesktest::runUntil ([this]
                                         { return ! results.empty(); },
                                         longWaitMs));
        ASSERT_EQ (server->getRequests().size(), 1u);
        body = vesktest::LocalHttpServer::getBody (server->getRequests()[0]);
    }

    vesktest::TempHome home;
    vesksim::SimRack rack;
    std::unique_ptr<vesktest::LocalHttpServer> server;
    // Members are destroyed in reverse order, so the controller goes before the server, rack and
    // temporary home it uses.
    std::unique_ptr<vesk::Actions> actions;
    std::vector<bool> results;
    std::string body;
};

TEST_F (VcvRequest, DevicesFollowTheSerialNumbersStringOrder)
{
    // The map orders keys as strings, so "123" comes before "99"; the email is sent untrimmed,
    // with its spaces encoded as %20.
    send ("OK", { { "99", "snare" }, { "123", "kick" } }, " owner@example.com ");

    EXPECT_EQ (body, "email=%20owner%40example.com%20&devices=123%3Akick%0A99%3Asnare%0A&key=abcdefghijklmnopqrstuvw");
    EXPECT_EQ (results, std::vector<bool> { true });
}

TEST_F (VcvRequest, NoKnownDeviceSendsAnEmptyFieldAndARefusalReportsFalse)
{
    // With no known devices the devices field is empty, and the reply "denied" is reported as
    // false.
    send ("denied", {}, "owner@example.com");

    EXPECT_EQ (body, "email=owner%40example.com&devices=&key=abcdefghijklmnopqrstuvw");
    EXPECT_EQ (results, std::vector<bool> { false });
}
} // namespace
