/*
 * Connects misbehaving controllers to a served device and checks that it drops or limits them
 * while another controller is still answered. Each malformed stream goes out on a fresh
 * connection, which the device has to close. After each test, TearDown calls the device through
 * good_, connected since before the test began.
 */
#include <gtest/gtest.h>

#include "ServedAmplifier.hpp"

namespace Ocp1Device {
namespace {

using namespace std::chrono_literals;
using Ocp1::MessageType;
using Ocp1::Status;
using Testing::TestController;

ServerLimits tightLimits() {
    ServerLimits limits;
    // Far below the 5s that AreDisconnected waits, so a stalled PDU is cut off well within the
    // test.
    limits.incompletePduTimeout = 300ms;
    limits.maxSubscriptionsPerConnection = 50;
    return limits;
}

// A device with tight limits and a well-behaved controller that must be served throughout.
class BadPeer : public Testing::ServedAmplifier {
  protected:
    BadPeer() : ServedAmplifier(tightLimits()), good_(server_->endpoint()) {}
    void TearDown() override {
        EXPECT_EQ(good_.call(100, {1, 5}).status, Status::OK) << "the other controller";
    }
    TestController good_;
};

struct RawCase {
    const char* name;
    Ocp1::Bytes bytes;
};

class BadBytes : public BadPeer, public testing::WithParamInterface<RawCase> {};

TEST_P(BadBytes, AreDisconnected) {
    TestController bad(server_->endpoint());
    bad.sendRaw(GetParam().bytes);
    EXPECT_TRUE(bad.closedWithin(5s));
}

// MessageSizesThatDisagree is complete by its header: 0x0E, or 14, bytes follow the first one, but
// the message inside claims 0x40, or 64.
INSTANTIATE_TEST_SUITE_P(
    Streams, BadBytes,
    testing::Values(
        RawCase{"Garbage", Ocp1::Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
        // The header claims 4 GiB: nothing is buffered for it.
        RawCase{"PduClaimingGigabytes",
                {0x3B, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01}},
        // Half a PDU that never completes.
        RawCase{"HalfAPdu", {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x01, 0x00}},
        RawCase{"MessageSizesThatDisagree",
                {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40,
                 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadPeer, ThousandsOfSubscriptionsStopAtTheLimitAndAreAllGoneAfterwards) {
    {
        TestController greedy(server_->endpoint());
        const auto gain = ono("Dev.Channels.0.Attenuation");
        int accepted = 0;
        Status refused = Status::OK;
        for (std::uint16_t index = 1; index <= 2000 && refused == Status::OK; ++index) {
            // Each index makes a different property, so none of these counts as a duplicate; with
            // the limit at 50, the call for index 51 ends the loop.
            const auto status =
                greedy.call(4, {3, 10}, 4, Testing::propertySubscription(gain, {9, index}, true))
                    .status;
            if (status == Status::OK) {
                ++accepted;
            } else {
                refused = status;
            }
        }
        EXPECT_EQ(accepted, 50);
        EXPECT_EQ(refused, Status::ProcessingFailed);
        // The session goes on answering.
        EXPECT_EQ(greedy.call(100, {1, 5}).status, Status::OK);
    }
    // The one left is good_; the server notices the closed socket on its own thread, hence the
    // polling.
    EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 1; }));
    EXPECT_EQ(server_->subscriptionCount(), 0u);
}

}  // namespace
}  // namespace Ocp1Device
