/*
 * Runs the client connection against a device served on a real TCP socket and checks calls,
 * notifications, heartbeat loss, disconnects, malformed data and a failed connect. Handlers fire
 * on the io_context's thread while the test body waits, so results cross over through promises or
 * the mutex-guarded closedWhy_. One last test uses an io_context that is not run at all, to show
 * that callers are still released.
 */
#include <gtest/gtest.h>

#include <future>

#include "Ocp1Client/Connection.hpp"
#include "ServedAmplifier.hpp"

namespace Ocp1Client {
namespace {

using namespace std::chrono_literals;
using Ocp1::Status;
using Ocp1Device::Testing::encoded;
using Ocp1Device::Testing::propertySubscription;

class ClientToDevice : public Ocp1Device::Testing::ServedAmplifier {
  protected:
    // Waits for both ends, so a test may act on the device right after it. The reason for closing
    // is stored under the mutex because shut() runs on the io_context's thread.
    std::shared_ptr<Connection> connect(Connection::Options options = {}) {
        auto connection = Connection::create(io_, options);
        connection->onClosed([this](const std::string& why) {
            std::lock_guard lock(mutex_);
            closedWhy_ = why;
        });
        std::promise<std::string> connected;
        connection->connect(server_->endpoint(),
                            [&](const std::string& error) { connected.set_value(error); });
        EXPECT_EQ(connected.get_future().get(), "");
        // The handshake completes before the device has accepted the session; knobs that act on
        // sessions (garbage, leave) must find it there.
        EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 1; }));
        return connection;
    }
    std::optional<std::string> closedWhy() {
        std::lock_guard lock(mutex_);
        return closedWhy_;
    }

    std::mutex mutex_;
    std::optional<std::string> closedWhy_;
};

TEST_F(ClientToDevice, CallsAreAnsweredAndWritesReachTheDevice) {
    const auto connection = connect();
    const auto gain = ono("Dev.Channels.0.Attenuation");
    const auto [set, error] =
        connection->callAndWait(gain, {4, 2}, 1, encoded([](auto& w) { w.f32(-20.0f); }), 2s);
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(set->status, Status::OK);
    const auto [get, getError] = connection->callAndWait(gain, {4, 1}, 0, {}, 2s);
    ASSERT_TRUE(get) << getError;
    Ocp1::Reader r(get->parameters);
    EXPECT_EQ(r.f32(), -20.0f);
}

TEST_F(ClientToDevice, NotificationsOfSubscriptionsArriveThroughTheHandler) {
    std::promise<Ocp1::Message> received;
    std::atomic<bool> once{false};
    auto connection = Connection::create(io_, {});
    // Set before connect(), since the strand reads the handler without a lock.
    connection->onNotification([&](const Ocp1::Message& message) {
        // A second set_value on a promise throws, so later notifications are ignored.
        if (!once.exchange(true)) received.set_value(message);
    });
    std::promise<std::string> connected;
    connection->connect(server_->endpoint(), [&](const std::string& e) { connected.set_value(e); });
    ASSERT_EQ(connected.get_future().get(), "");
    const auto mute = ono("Dev.Channels.0.Mute");
    // Method 3.10 subscribes to one property in the second form, which is why the std::get below
    // expects a Notification2.
    ASSERT_EQ(connection->callAndWait(4, {3, 10}, 4, propertySubscription(mute, {5, 1}, true), 2s)
                  .first->status,
              Status::OK);
    ASSERT_TRUE(instance_->ChangeSetting("Dev.Channels.0.Mute", true));
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto notification = std::get<Ocp1::Notification2>(future.get());
    EXPECT_EQ(notification.event.emitter, mute);
}

TEST_F(ClientToDevice, ASilentDeviceTimesCallsOutAndLosesTheConnection) {
    Connection::Options options;
    // Three heartbeats of 200 ms make a limit of 600 ms, so the call bounded to 300 ms times out
    // first and the connection is lost afterwards.
    options.keepAlive = 200ms;
    const auto connection = connect(options);
    server_->setSilent(true);
    const auto [response, error] = connection->callAndWait(100, {1, 5}, 0, {}, 300ms);
    EXPECT_FALSE(response);
    EXPECT_EQ(error, "timeout");
    // Silent for three heartbeats: the connection is given up.
    EXPECT_TRUE(
        eventually([&] { return closedWhy() == std::optional<std::string>("keep-alive lost"); }));
    const auto [late, lateError] = connection->callAndWait(100, {1, 5}, 0, {}, 300ms);
    EXPECT_FALSE(late);
    EXPECT_EQ(lateError, "closed: not connected");
}

TEST_F(ClientToDevice, ADeviceThatKeepsItsHeartbeatStaysConnected) {
    Connection::Options options;
    // The device checks its timers about every 100 ms, so its heartbeats can be nearly 200 ms
    // apart; the client gives up after 300 ms of silence.
    options.keepAlive = 100ms;
    const auto connection = connect(options);
    std::this_thread::sleep_for(700ms);  // seven heartbeats with no call in between
    EXPECT_FALSE(closedWhy());
    EXPECT_TRUE(connection->callAndWait(100, {1, 5}, 0, {}, 2s).first);
}

TEST_F(ClientToDevice, ADeviceThatLeavesClosesTheConnectionAndFailsItsCalls) {
    const auto connection = connect();
    server_->stop();
    EXPECT_TRUE(eventually([&] { return closedWhy().has_value(); }));
    // The closed handler runs at the end of shut(), when open_ is already false, so this call
    // cannot slip in.
    EXPECT_EQ(connection->callAndWait(100, {1, 5}, 0, {}, 1s).second, "closed: not connected");
}

TEST_F(ClientToDevice, MalformedDataFromTheDeviceEndsTheConnection) {
    const auto connection = connect();
    server_->sendGarbage();
    EXPECT_TRUE(eventually([&] { return closedWhy().has_value(); }));
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(closedWhy()->rfind("bad data from device", 0), 0u) << *closedWhy();
}

TEST_F(ClientToDevice, NoDeviceListeningIsAConnectError) {
    // A port that was free a moment ago and has no listener.
    boost::asio::ip::tcp::endpoint nobody;
    {
        // Port 0 lets the system choose a free port; leaving the block closes the acceptor, so
        // that nothing listens there any more.
        boost::asio::ip::tcp::acceptor probe(io_, {boost::asio::ip::make_address("127.0.0.1"), 0});
        nobody = probe.local_endpoint();
    }
    auto connection = Connection::create(io_, {});
    std::promise<std::string> connected;
    connection->connect(nobody, [&](const std::string& e) { connected.set_value(e); });
    EXPECT_NE(connected.get_future().get(), "");
}

TEST(ConnectionWithoutIo, CallsEndWhenTheIoContextNoLongerRuns) {
    // An io_context that nothing runs (any more), as after its owner stopped it while the
    // connection was still held.
    boost::asio::io_context io;
    const auto connection = Connection::create(io, {});
    // Nothing runs the posted call, so its own 100 ms deadline is not acted on; callAndWait
    // returns by itself after 100 ms plus the 1000 ms grace.
    const auto [response, error] = connection->callAndWait(100, {1, 5}, 0, {}, 100ms);
    EXPECT_FALSE(response);
    EXPECT_EQ(error, "timeout");
    connection->close();
    std::optional<std::string> closed;
    // After close() the refusal comes inside call() itself, so the result can be checked right
    // away.
    connection->call(100, {1, 5}, 0, {}, 100ms,
                     [&](std::optional<Ocp1::Response>, const std::string& why) { closed = why; });
    EXPECT_EQ(closed, std::optional<std::string>("closed: not connected"));
}

}  // namespace
}  // namespace Ocp1Client
