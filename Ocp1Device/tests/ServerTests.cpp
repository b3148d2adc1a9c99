/*
 * Checks a served device from the controller's side, over real loopback connections: reading the
 * object tree, setting and getting, error statuses, subscriptions, keep-alive supervision, and
 * stopping and restarting. A test sends commands through a TestController and compares the answers
 * with literal values or with the device instance behind the server. The server runs on the
 * fixture's own thread, so a count that changes when a socket closes is polled, while one changed
 * by a command is read once its response has arrived.
 */
#include <gtest/gtest.h>

#include "ServedAmplifier.hpp"

namespace Ocp1Device {
namespace {

using namespace std::chrono_literals;
using Ocp1::MessageType;
using Ocp1::Status;
using Testing::encoded;
using Testing::propertySubscription;
using Testing::ServedAmplifier;
using Testing::TestController;

using DeviceTree = ServedAmplifier;

// Follows the list from the root block into calls to each member. The class comes from two answers
// that have to agree, the list's and the object's own; the role is checked against the instance.
TEST_F(DeviceTree, RootBlockListsItsMembersAndEveryObjectItsClassAndRole) {
    TestController controller(server_->endpoint());
    const auto members = controller.call(100, {3, 5});
    ASSERT_EQ(members.status, Status::OK);
    Ocp1::Reader r(members.parameters);
    const auto list = r.list([](Ocp1::Reader& in) {
        const auto number = in.objectNumber();
        return std::make_pair(number, in.classIdentification());
    });
    ASSERT_FALSE(list.empty());
    for (const auto& [number, classIdentification] : list) {
        const auto identification = controller.call(number, {1, 1});
        ASSERT_EQ(identification.status, Status::OK);
        Ocp1::Reader id(identification.parameters);
        EXPECT_EQ(id.classIdentification(), classIdentification) << number;
        const auto role = controller.call(number, {1, 5});
        ASSERT_EQ(role.status, Status::OK);
        Ocp1::Reader text(role.parameters);
        std::string expected;
        instance_->GetObject(OCAModel::OcaObjectIdentification(number, {}))
            .lock()
            ->GetRole(expected);
        EXPECT_EQ(text.string(), expected);
    }
}

TEST_F(DeviceTree, RecursiveMembersReachEveryChannelObjectWithItsContainer) {
    TestController controller(server_->endpoint());
    const auto all = controller.call(100, {3, 6});
    ASSERT_EQ(all.status, Status::OK);
    Ocp1::Reader r(all.parameters);
    const auto members = r.list([](Ocp1::Reader& in) {
        const auto number = in.objectNumber();
        // Read only to move past it: the container's number comes after the class identification.
        in.classIdentification();
        return std::make_pair(number, in.objectNumber());
    });
    const auto mute = ono("Dev.Channels.0.Mute");
    const auto channel = ono("Dev.Channels.0");
    EXPECT_NE(std::find(members.begin(), members.end(), std::make_pair(mute, channel)),
              members.end());
}

TEST_F(DeviceTree, SettersChangeTheDeviceAndGettersReadItBack) {
    TestController controller(server_->endpoint());
    const auto mute = ono("Dev.Channels.0.Mute");
    const auto gain = ono("Dev.Channels.0.Attenuation");
    EXPECT_EQ(controller.call(mute, {5, 2}, 1, {0x01}).status, Status::OK);
    auto setting = controller.call(mute, {5, 1});
    ASSERT_EQ(setting.status, Status::OK);
    EXPECT_EQ(setting.parameters, Ocp1::Bytes{0x01});

    // -12.5 is exact in binary, so plain equality holds after the trip through the 32-bit
    // encoding.
    EXPECT_EQ(controller.call(gain, {4, 2}, 1, encoded([](auto& w) { w.f32(-12.5f); })).status,
              Status::OK);
    const auto read = controller.call(gain, {4, 1});
    ASSERT_EQ(read.status, Status::OK);
    // The getter returns three values: the setting itself, then the -60 and 0 that the reads below
    // take in the same order.
    EXPECT_EQ(read.parameterCount, 3);
    Ocp1::Reader values(read.parameters);
    EXPECT_EQ(values.f32(), -12.5f);
    EXPECT_EQ(values.f32(), -60.0f);
    EXPECT_EQ(values.f32(), 0.0f);
}

// One faulty command and the status it has to get. The count sent is kept apart from the bytes, so
// that a case can declare one parameter and supply too few or too many bytes for it.
struct StatusCase {
    const char* name;
    std::string role;  // empty: an object number no object has
    Ocp1::MethodId method;
    std::uint8_t count;
    Ocp1::Bytes parameters;
    Status expected;
};

class StatusAnswers : public ServedAmplifier, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusAnswers, EachFaultGetsItsStatus) {
    TestController controller(server_->endpoint());
    const auto& c = GetParam();
    const auto target = c.role.empty() ? 999999u : ono(c.role);
    EXPECT_EQ(controller.call(target, c.method, c.count, c.parameters).status, c.expected);
    // The connection still answers afterwards.
    EXPECT_EQ(controller.call(100, {1, 5}).status, Status::OK);
}

// Several cases are near misses. {4, 1} works on the attenuation but not on the mute, while {5, 9}
// names a level the mute does have, with an index it lacks. TruncatedParameter sends two of a
// float's four bytes, LeftOverBytes one byte more than the boolean takes, and GainOutOfRange four
// whole bytes, so that only the value is refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, StatusAnswers,
    testing::Values(
        StatusCase{"UnknownObject", "", {1, 1}, 0, {}, Status::BadONo},
        StatusCase{
            "MethodOfNoClassOfTheObject", "Dev.Channels.0.Mute", {4, 1}, 0, {}, Status::BadMethod},
        StatusCase{
            "MethodIndexPastTheClass", "Dev.Channels.0.Mute", {5, 9}, 0, {}, Status::BadMethod},
        StatusCase{
            "StandardMethodNotOffered", "Dev.Channels.0", {2, 3}, 0, {}, Status::NotImplemented},
        StatusCase{"MissingParameter", "Dev.Channels.0.Mute", {5, 2}, 0, {}, Status::BadFormat},
        StatusCase{"TruncatedParameter",
                   "Dev.Channels.0.Attenuation",
                   {4, 2},
                   1,
                   {0x00, 0x01},
                   Status::BadFormat},
        StatusCase{
            "LeftOverBytes", "Dev.Channels.0.Mute", {5, 2}, 1, {0x01, 0x00}, Status::BadFormat},
        StatusCase{"NotABoolean", "Dev.Channels.0.Mute", {5, 2}, 1, {0x02}, Status::BadFormat},
        StatusCase{"GainOutOfRange",
                   "Dev.Channels.0.Attenuation",
                   {4, 2},
                   1,
                   {0x42, 0xC8, 0x00, 0x00},
                   Status::ParameterOutOfRange}),
    [](const auto& info) { return std::string(info.param.name); });

using Subscriptions = ServedAmplifier;

TEST_F(Subscriptions, AChangeByOneControllerReachesTheOthersSubscriptionsInBothForms) {
    TestController watcher(server_->endpoint());
    TestController writer(server_->endpoint());
    const auto gain = ono("Dev.Channels.0.Attenuation");
    ASSERT_EQ(watcher.call(4, {3, 5}, 6, propertySubscription(gain, {4, 1}, false)).status,
              Status::OK);
    // Differing in form and callback data, the two subscriptions do not compare equal, so both are
    // kept and each brings its own notification.
    ASSERT_EQ(watcher.call(4, {3, 10}, 4, propertySubscription(gain, {4, 1}, true)).status,
              Status::OK);
    ASSERT_EQ(writer.call(gain, {4, 2}, 1, encoded([](auto& w) { w.f32(-6.0f); })).status,
              Status::OK);

    // Both forms carry the same data. The event itself is {1, 1} of the gain object; which
    // property changed, {4, 1}, is told inside the data.
    const auto expectedData = Ocp1::PropertyChanged{{4, 1},
                                                    encoded([](auto& w) { w.f32(-6.0f); }),
                                                    Ocp1::PropertyChangeType::CurrentChanged}
                                  .encode();
    // Waiting for a type discards PDUs of other types, so the order of these two waits has to
    // match the order in which the notifications arrive.
    const auto first = watcher.receive(MessageType::Notification);
    ASSERT_TRUE(first);
    const auto& notification = std::get<Ocp1::Notification>(first->messages.at(0));
    EXPECT_EQ(notification.target, 0x1000u);
    EXPECT_EQ(notification.context, (Ocp1::Bytes{0xC0, 0xDE}));
    EXPECT_EQ(notification.eventData.event, (Ocp1::Event{gain, {1, 1}}));
    EXPECT_EQ(notification.eventData.data, expectedData);
    const auto second = watcher.receive(MessageType::Notification2);
    ASSERT_TRUE(second);
    const auto& notification2 = std::get<Ocp1::Notification2>(second->messages.at(0));
    EXPECT_EQ(notification2.event, (Ocp1::Event{gain, {1, 1}}));
    EXPECT_EQ(notification2.data, expectedData);
}

// Both setters raise the same event of the gain object, {4, 2} for property {4, 1} and {2, 9} for
// property {2, 3}. Only the property stored with the subscription tells them apart.
TEST_F(Subscriptions, APropertySubscriptionSeesOnlyThatProperty) {
    TestController controller(server_->endpoint());
    const auto gain = ono("Dev.Channels.0.Attenuation");
    ASSERT_EQ(controller.call(4, {3, 10}, 4, propertySubscription(gain, {2, 3}, true)).status,
              Status::OK);
    ASSERT_EQ(controller.call(gain, {4, 2}, 1, encoded([](auto& w) { w.f32(-3.0f); })).status,
              Status::OK);
    ASSERT_EQ(controller.call(gain, {2, 9}, 1, encoded([](auto& w) { w.string("Att"); })).status,
              Status::OK);
    const auto pdu = controller.receive(MessageType::Notification2);
    ASSERT_TRUE(pdu);
    const auto change =
        Ocp1::PropertyChanged::decode(std::get<Ocp1::Notification2>(pdu->messages.at(0)).data);
    EXPECT_EQ(change.property, (Ocp1::PropertyId{2, 3}));  // the label, not the gain before it
}

TEST_F(Subscriptions, AClosedConnectionLeavesNoSubscriptionBehind) {
    const auto gain = ono("Dev.Channels.0.Attenuation");
    {
        TestController controller(server_->endpoint());
        for (const Ocp1::PropertyId property : {Ocp1::PropertyId{4, 1}, Ocp1::PropertyId{2, 3}}) {
            ASSERT_EQ(
                controller.call(4, {3, 10}, 4, propertySubscription(gain, property, true)).status,
                Status::OK);
        }
        EXPECT_EQ(server_->subscriptionCount(), 2u);
    }
    // The device learns of the close some time after the scope ends, and the subscriptions are
    // read only once the connection is gone from the count.
    EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
    EXPECT_EQ(server_->subscriptionCount(), 0u);
}

TEST_F(Subscriptions, RemovingTheSubscriptionStopsItsNotifications) {
    TestController controller(server_->endpoint());
    const auto gain = ono("Dev.Channels.0.Attenuation");
    // Serves for both subscribing and removing: the removal names no identifier, it repeats the
    // fields of the subscription.
    const auto subscription = propertySubscription(gain, {4, 1}, true);
    ASSERT_EQ(controller.call(4, {3, 10}, 4, subscription).status, Status::OK);
    ASSERT_EQ(controller.call(4, {3, 11}, 4, subscription).status, Status::OK);
    EXPECT_EQ(server_->subscriptionCount(), 0u);
    // A change, then a label change seen through a second subscription: the gain's change must
    // not arrive before it.
    ASSERT_EQ(controller.call(4, {3, 10}, 4, propertySubscription(gain, {2, 3}, true)).status,
              Status::OK);
    ASSERT_EQ(controller.call(gain, {4, 2}, 1, encoded([](auto& w) { w.f32(-9.0f); })).status,
              Status::OK);
    ASSERT_EQ(controller.call(gain, {2, 9}, 1, encoded([](auto& w) { w.string("X"); })).status,
              Status::OK);
    const auto pdu = controller.receive(MessageType::Notification2);
    ASSERT_TRUE(pdu);
    EXPECT_EQ(Ocp1::PropertyChanged::decode(std::get<Ocp1::Notification2>(pdu->messages.at(0)).data)
                  .property,
              (Ocp1::PropertyId{2, 3}));
}

// The change is made on the instance from the test's thread, with no command from a controller, so
// the notification has to reach the connection from outside the server's thread.
TEST_F(Subscriptions, AFrontPanelChangeIsNotified) {
    TestController controller(server_->endpoint());
    const auto mute = ono("Dev.Channels.1.Mute");
    ASSERT_EQ(controller.call(4, {3, 10}, 4, propertySubscription(mute, {5, 1}, true)).status,
              Status::OK);
    ASSERT_TRUE(instance_->ChangeSetting("Dev.Channels.1.Mute", true));
    const auto pdu = controller.receive(MessageType::Notification2);
    ASSERT_TRUE(pdu);
    const auto change =
        Ocp1::PropertyChanged::decode(std::get<Ocp1::Notification2>(pdu->messages.at(0)).data);
    EXPECT_EQ(change.value, Ocp1::Bytes{0x01});
}

TEST_F(ServedAmplifier, KeepAliveIsAnsweredAndSilenceEndsTheConnection) {
    TestController controller(server_->endpoint());
    // Asks for a 200 ms period; three periods are 600 ms, so the 5 s wait below leaves ample room.
    controller.send(
        {MessageType::KeepAlive, {Ocp1::KeepAlive{Ocp1::KeepAlive::Unit::Milliseconds, 200}}});
    const auto keepAlive = controller.receive(MessageType::KeepAlive);
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(std::get<Ocp1::KeepAlive>(keepAlive->messages.at(0)).value, 200u);
    // Nothing more from the controller: three periods later the device hangs up.
    EXPECT_TRUE(controller.closedWithin(5s));
}

TEST_F(ServedAmplifier, AControllerThatKeepsSendingKeepAlivesStaysConnected) {
    TestController controller(server_->endpoint());
    for (int i = 0; i < 10; ++i) {
        controller.send(
            {MessageType::KeepAlive, {Ocp1::KeepAlive{Ocp1::KeepAlive::Unit::Milliseconds, 200}}});
        // Waiting for the device's keep-alive paces the loop, and a connection closed in between
        // shows as an empty result with the round's number.
        ASSERT_TRUE(controller.receive(MessageType::KeepAlive)) << i;
    }
    EXPECT_EQ(controller.call(100, {1, 5}).status, Status::OK);
}

TEST_F(ServedAmplifier, ASilentDeviceAnswersNothingUntilItSpeaksAgain) {
    TestController controller(server_->endpoint());
    server_->setSilent(true);
    // Uses send() because call() would throw when no response comes. Handle 77 also keeps clear of
    // the handles call() counts up from 1, so a late answer could not be taken for that of the
    // next call.
    controller.send(
        {MessageType::CommandResponseRequired, {Ocp1::Command{77, 100, {1, 5}, 0, {}}}});
    // Without a type, PDUs of any kind count: nothing at all may arrive in 300 ms.
    EXPECT_FALSE(controller.receive(300ms));
    server_->setSilent(false);
    // Answered again, and the command sent into the silence stays unanswered.
    ASSERT_EQ(controller.call(100, {1, 1}).status, Status::OK);
    EXPECT_FALSE(controller.receive(MessageType::Response, 300ms));
}

TEST_F(ServedAmplifier, ADeviceTakenAwayDropsItsControllersAndComesBack) {
    // Held by pointer because a TestController, owning an io_context, cannot be assigned; a new
    // connection needs a new object.
    auto controller = std::make_unique<TestController>(server_->endpoint());
    ASSERT_EQ(controller->call(100, {1, 5}).status, Status::OK);
    server_->stop();
    EXPECT_TRUE(controller->closedWithin(5s));
    EXPECT_THROW(TestController{server_->endpoint()}, boost::system::system_error);
    server_->start();
    controller = std::make_unique<TestController>(server_->endpoint());
    EXPECT_EQ(controller->call(100, {1, 5}).status, Status::OK);
    // Away and back at once: the new listener waits for the old one to close.
    server_->stop();
    server_->start();
    // This controller belongs to the run before the stop. The restart must not keep it alive, even
    // though start() follows at once.
    EXPECT_TRUE(controller->closedWithin(5s));
    controller = std::make_unique<TestController>(server_->endpoint());
    EXPECT_EQ(controller->call(100, {1, 5}).status, Status::OK);
}

}  // namespace
}  // namespace Ocp1Device
