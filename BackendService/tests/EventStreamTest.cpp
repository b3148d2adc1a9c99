#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "EventStreamFormat.hpp"
#include "FakeConnection.hpp"
#include "JSONSerializer.hpp"
#include "ZeltoEventRequestHandler.hpp"
#include "ZeltoHttpConnectionHandler.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "http/HttpHeaders.hpp"

using namespace BackendService;
using BackendServiceTests::FakeConnection;

namespace {

// One generic event stream on a fake connection, registered with a real connection handler.
class EventStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HttpRequest request;
        request.method = "GET";
        request.destination = "/api/sse";
        stream = std::make_shared<ZeltoEventRequestHandler>(request, connection, handler);
        stream->start();
    }
    // Writes that never completed hold the stream, which holds the connection.
    void TearDown() override { connection->pending.clear(); }

    // Publishes a discovery event for the device named `identifier`.
    void Publish(const std::string& identifier) {
        auto event = std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(
            Common::deviceIdFromText(identifier), true);
        stream->eventReceiver().lock()->handle(event);
    }

    static std::string Message(const std::string& identifier) {
        Common::DeviceManagerDeviceDiscoveryEvent event(Common::deviceIdFromText(identifier), true);
        Serialization::JSONSerializer serializer;
        event.Serialize(serializer);
        return formatEvent(event.GetName(), serializer.GetJSON().dump());
    }

    ZeltoHttpConnectionHandler handler;
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    std::shared_ptr<ZeltoEventRequestHandler> stream;
};

TEST_F(EventStreamTest, StartsWithTheStreamHeadersAndTheGreetingNamingItsRegisteredId) {
    const auto id = stream->connectionId();
    const std::string idText = Common::uuidToText(id);
    EXPECT_EQ(connection->status, 200);
    Common::HttpHeaders expected = Common::corsHeaders();
    expected.insert(expected.end(), {{"Content-Type", "text/event-stream"},
                                     {"Cache-Control", "no-cache"},
                                     {"Connection", "keep-alive"},
                                     {"Content-Encoding", "identity"},
                                     {"X-Accel-Buffering", "no"},
                                     {"X-Zelto-Event-Connection-ID", idText}});
    EXPECT_EQ(connection->headers, expected);
    ASSERT_EQ(connection->writes.size(), 1u);
    EXPECT_EQ(connection->writes[0],
              "\n\nretry: 3000\n\ndata: {\"Greeting\":\"Welcome!\",\"ZeltoEventConnectionID\":\"" +
                  idText + "\"}\n\n");
    EXPECT_EQ(handler.findEventConnection(id).lock(), stream);
    EXPECT_TRUE(handler.findEventConnection(Common::randomUuid()).expired());
}

// A stream counts the paths subscribed through it, up to a limit, and takes none once ended.
TEST_F(EventStreamTest, SubscriptionPathsAreCountedUpToTheLimit) {
    using Taken = ZeltoEventRequestHandler::Taken;
    const auto path = [](std::size_t i) {
        return "/api/v1/devices/d/objects/" + std::to_string(i);
    };
    for (std::size_t i = 0; i < ZeltoEventRequestHandler::kMaxSubscriptions; ++i) {
        ASSERT_EQ(stream->takeSubscription(path(i)), Taken::New) << i;
    }
    EXPECT_EQ(stream->takeSubscription(path(0)), Taken::Already);
    const std::string more = path(ZeltoEventRequestHandler::kMaxSubscriptions);
    EXPECT_EQ(stream->takeSubscription(more), Taken::Refused);
    stream->returnSubscription(path(1));
    EXPECT_EQ(stream->takeSubscription(more), Taken::New);
}

// The connection closing (the client went away) ends the stream at once: its id names nothing.
TEST_F(EventStreamTest, TheConnectionClosingEndsTheStream) {
    const auto id = stream->connectionId();
    ASSERT_FALSE(handler.findEventConnection(id).expired());
    ASSERT_TRUE(connection->closeCallback);
    connection->closeCallback();
    EXPECT_TRUE(handler.findEventConnection(id).expired());
    EXPECT_EQ(stream->takeSubscription("/api/v1/devices/subscriptions"),
              ZeltoEventRequestHandler::Taken::Refused);
}

TEST_F(EventStreamTest, EventsWaitForTheWriteInFlightAndLeaveInArrivalOrder) {
    Publish("a");
    Publish("b");
    Publish("c");
    ASSERT_EQ(connection->writes.size(), 1u);  // the greeting is still being written
    connection->pump();
    const std::vector<std::string> sent(connection->writes.begin() + 1, connection->writes.end());
    EXPECT_EQ(sent, (std::vector<std::string>{Message("a"), Message("b"), Message("c")}));
    Publish("d");
    connection->pump();
    EXPECT_EQ(connection->writes.back(), Message("d"));
}

TEST_F(EventStreamTest, AFailedWriteEndsTheStream) {
    const auto id = stream->connectionId();
    Publish("queued");
    connection->writeError = boost::asio::error::broken_pipe;
    connection->pump();
    EXPECT_TRUE(handler.findEventConnection(id).expired());
    const auto writes = connection->writes.size();
    std::weak_ptr<Common::IEventHandler> receiver = stream->eventReceiver();
    Publish("late");
    connection->pump();
    EXPECT_EQ(connection->writes.size(), writes);  // neither the queued nor the late event
    // Once nobody holds the stream, subscriptions find its receiver gone.
    stream.reset();
    EXPECT_TRUE(receiver.expired());
}

TEST_F(EventStreamTest, AClientThatDoesNotKeepUpIsCutOffInsteadOfQueueingWithoutBound) {
    const auto id = stream->connectionId();
    // The greeting's write never completes: everything published waits.
    for (std::size_t i = 0; i < ZeltoEventRequestHandler::kMaxQueuedEvents; ++i) Publish("x");
    EXPECT_EQ(connection->closes, 0);
    EXPECT_FALSE(handler.findEventConnection(id).expired());
    Publish("one too many");
    EXPECT_EQ(connection->closes, 1);
    EXPECT_TRUE(handler.findEventConnection(id).expired());
    connection->pump();
    EXPECT_EQ(connection->writes.size(), 1u);  // the backlog was dropped, not sent
}

TEST(EventConnectionRegistry, EachStreamGetsItsOwnVersion4IdentifierUntilUnregistered) {
    ZeltoHttpConnectionHandler handler;
    HttpRequest request;
    request.method = "GET";
    request.destination = "/api/sse";
    auto first = std::make_shared<ZeltoEventRequestHandler>(
        request, std::make_shared<FakeConnection>(), handler);
    auto second = std::make_shared<ZeltoEventRequestHandler>(
        request, std::make_shared<FakeConnection>(), handler);
    const auto a = handler.registerEventConnection(first);
    const auto b = handler.registerEventConnection(second);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.version(), boost::uuids::uuid::version_random_number_based);
    EXPECT_EQ(handler.findEventConnection(b).lock(), second);
    handler.unregisterEventConnection(a);
    handler.unregisterEventConnection(a);  // twice is harmless
    EXPECT_TRUE(handler.findEventConnection(a).expired());
    EXPECT_EQ(handler.findEventConnection(b).lock(), second);
}

TEST(ApiConnectionHandler, ClaimsTheFourMethodsOnPathsUnderApiOnly) {
    ZeltoHttpConnectionHandler handler;
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"GET", "/api", true},
        {"GET", "/api/v1/devices", true},
        {"DELETE", "/api/v1/system", true},
        {"PUT", "/api/v1/devices/x", true},
        {"POST", "/api/v1/system?x=1", true},
        {"OPTIONS", "/api/v1/devices", false},
        {"get", "/api/v1/devices", false},
        {"GET", "/sse", false},
        {"GET", "/apis/v1", false},
        {"GET", "/bral/api", false},
        {"GET", "/", false},
    };
    for (const auto& [method, destination, claimed] : cases) {
        EXPECT_EQ(handler.canHandle(method, destination), claimed) << method << " " << destination;
    }
}

}  // namespace
