#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BRALComponentLoader.hpp"
#include "BRALEvent.hpp"
#include "BRALEventRequestHandler.hpp"
#include "BRALHttpConnectionHandler.hpp"
#include "BRAdaptationLayer.hpp"
#include "FakeConnection.hpp"
#include "LogCapture.hpp"
#include "Logger.hpp"
#include "ZeltoBackend.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "http/HttpHeaders.hpp"
#include "project/IProjectManager.hpp"

using namespace BackendService;
using BackendServiceTests::FakeConnection;

namespace {

const std::string kGreeting = "\n\nretry: 3000\n\ndata: Bienvenue!\n\n";

// Event streams of the adaptation layer on fake connections, registered with a real connection
// handler and adaptation layer.
class BRALEventStreamTest : public ::testing::Test {
  protected:
    struct Stream {
        std::shared_ptr<FakeConnection> connection;
        std::shared_ptr<BRALEventRequestHandler> handler;

        void Publish(std::shared_ptr<Common::IEvent> event) const {
            handler->eventReceiver().lock()->handle(event);
        }
        void Publish(const std::string& text) const {
            Publish(std::make_shared<BRAL::BRALEvent>(text));
        }
        // What was written after the greeting.
        std::vector<std::string> Events() const {
            return {connection->writes.begin() + 1, connection->writes.end()};
        }
    };

    Stream Open() {
        HttpRequest request;
        request.method = "GET";
        request.destination = "/bral/api/sse";
        Stream stream{std::make_shared<FakeConnection>(), nullptr};
        stream.handler =
            std::make_shared<BRALEventRequestHandler>(request, stream.connection, layer, handler);
        stream.handler->start();
        opened.push_back(stream.connection);
        return stream;
    }

    // Writes that never completed hold their stream, which holds its connection.
    void TearDown() override {
        for (const auto& connection : opened) connection->pending.clear();
    }

    std::shared_ptr<BRAL::BRAdaptationLayer> layer = std::make_shared<BRAL::BRAdaptationLayer>();
    BRALHttpConnectionHandler handler{layer};
    std::vector<std::shared_ptr<FakeConnection>> opened;
};

TEST_F(BRALEventStreamTest, StartsWithItsHeadersAndGreetingAndReceivesTheAdaptationLayersEvents) {
    const auto stream = Open();
    EXPECT_EQ(stream.connection->status, 200);
    Common::HttpHeaders expected = Common::corsHeaders();
    expected.insert(expected.end(), {{"Content-Type", "text/event-stream"},
                                     {"Cache-Control", "no-cache"},
                                     {"Connection", "keep-alive"},
                                     {"Content-Encoding", "identity"},
                                     {"X-Accel-Buffering", "no"},
                                     {"Transfer-Encoding", "identity"}});
    EXPECT_EQ(stream.connection->headers, expected);
    ASSERT_EQ(stream.connection->writes, std::vector<std::string>{kGreeting});
    EXPECT_EQ(handler.openEventStreams(), 1U);

    // A write outside the user interface's states makes the project dirty, which the adaptation
    // layer announces to its listener.
    stream.connection->pump();
    ASSERT_EQ(layer->handlePost("/bral/notes", R"({"text":"hello"})").status,
              Common::ResultStatus::Ok);
    stream.connection->pump();
    EXPECT_EQ(stream.Events(), std::vector<std::string>{"event:\ndata:project_dirty\n\n"});
}

// Every open stream hears the adaptation layer; one that leaves stops hearing it, the others
// go on.
TEST_F(BRALEventStreamTest, EveryOpenStreamReceivesTheAdaptationLayersEvents) {
    const auto first = Open();
    const auto second = Open();
    first.connection->pump();
    second.connection->pump();
    const std::string dirty = "event:\ndata:project_dirty\n\n";
    ASSERT_EQ(layer->handlePost("/bral/notes", "{}").status, Common::ResultStatus::Ok);
    first.connection->pump();
    second.connection->pump();
    EXPECT_EQ(first.Events(), std::vector<std::string>{dirty});
    EXPECT_EQ(second.Events(), std::vector<std::string>{dirty});

    // The first stream's write fails: it ends and leaves; the second keeps receiving.
    first.connection->writeError = boost::asio::error::broken_pipe;
    first.Publish("x");
    first.connection->pump();
    ASSERT_EQ(handler.openEventStreams(), 1U);
    // A change of the user interface's states goes out as an event.
    ASSERT_EQ(layer->handlePost("/bral/ui_states", "{}").status, Common::ResultStatus::Ok);
    ASSERT_EQ(layer->handlePut("/bral/ui_states/1", R"({"id":1,"open":true})").status,
              Common::ResultStatus::Ok);
    second.connection->pump();
    ASSERT_EQ(second.Events().size(), 2U);
    EXPECT_EQ(second.Events()[1].rfind("event:\ndata:application/json{", 0), 0U)
        << second.Events()[1];
    EXPECT_EQ(first.connection->writes.size(), 3U);  // greeting, dirty, the failed "x"
}

TEST_F(BRALEventStreamTest, EventsWaitForTheWriteInFlightAndLeaveInArrivalOrder) {
    const auto stream = Open();
    stream.Publish("first");
    stream.Publish("application/json{\"events\":[]}");
    // Events that are no text events of the adaptation layer go out by name, without data.
    stream.Publish(std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(
        Common::deviceIdFromText("x"), true));
    ASSERT_EQ(stream.connection->writes.size(), 1U);  // the greeting is still being written
    stream.connection->pump();
    EXPECT_EQ(stream.Events(),
              (std::vector<std::string>{"event:\ndata:first\n\n",
                                        "event:\ndata:application/json{\"events\":[]}\n\n",
                                        "event:DeviceManager.DeviceDiscovery\ndata:\n\n"}));
}

TEST_F(BRALEventStreamTest, EachEventWrittenIsLoggedAsItGoesOut) {
    Logger::setLogLevel(Logger::LogLevel::Debug);
    DeviceLayerTests::LogCapture log;
    const auto stream = Open();
    stream.connection->pump();
    stream.Publish("project_dirty");
    // The record quotes the event's line ends escaped, so that it stays one line of the log.
    EXPECT_EQ(log.Count("debug", "Queue Event: 'event:\\ndata:project_dirty\\n\\n'."), 1U);
}

TEST_F(BRALEventStreamTest, AFailedWriteEndsAndUnregistersTheStream) {
    auto stream = Open();
    stream.Publish("queued");
    stream.connection->writeError = boost::asio::error::broken_pipe;
    stream.connection->pump();
    EXPECT_EQ(handler.openEventStreams(), 0U);
    stream.Publish("late");
    stream.connection->pump();
    EXPECT_EQ(stream.connection->writes.size(), 1U);  // neither the queued nor the late event
    // Once nobody holds the stream, the adaptation layer finds its listener gone.
    const std::weak_ptr<Common::IEventHandler> receiver = stream.handler->eventReceiver();
    stream.handler.reset();
    EXPECT_TRUE(receiver.expired());
}

// A client that does not read lets events pile up behind the write in flight, up to the
// generic stream's limits.
TEST_F(BRALEventStreamTest, AClientThatDoesNotKeepUpIsCutOffAndUnregisteredOnceTheWriteEnds) {
    struct Case {
        std::string what;
        std::size_t events;  // that still fit behind the greeting
        std::string text;
    };
    const std::size_t mebibyte = 1024 * 1024;
    const std::vector<Case> cases = {
        {"events", BRALEventRequestHandler::kMaxQueuedEvents, "x"},
        {"bytes", BRALEventRequestHandler::kMaxQueuedBytes / mebibyte, std::string(mebibyte, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stream = Open();
        for (std::size_t i = 0; i < c.events; ++i) stream.Publish(c.text);
        EXPECT_EQ(stream.connection->closes, 0);
        stream.Publish(c.text);
        EXPECT_EQ(stream.connection->closes, 1);
        // The event was delivered under the adaptation layer's lock, which unregistering takes:
        // the stream leaves when the write in flight completes.
        EXPECT_EQ(handler.openEventStreams(), 1U);
        stream.connection->pump();
        EXPECT_EQ(handler.openEventStreams(), 0U);
        EXPECT_EQ(stream.connection->writes.size(), 1U);  // the backlog was dropped, not sent
        stream.Publish(c.text);
        EXPECT_EQ(stream.connection->writes.size(), 1U);
    }
}

// The adaptation layer announces a downloaded project while it holds its model lock, which
// unregistering a stream takes as well: a stream cut off by that announcement must not
// unregister on the spot (the request would never end).
TEST(BRALEventStreamCutOff, AnEventDeliveredUnderTheModelLockCutsOffWithoutWaitingForIt) {
    const auto backend = Common::createBackend();
    auto& projects = *backend->projectManager();
    projects.registerComponentLoader(BRAL::BRAdaptationLayer::kComponentName,
                                     std::make_shared<BRAL::BRALComponentLoader>());
    const auto layer = std::dynamic_pointer_cast<BRAL::BRAdaptationLayer>(
        projects.component(BRAL::BRAdaptationLayer::kComponentName));
    ASSERT_NE(layer, nullptr);
    BRALHttpConnectionHandler handler(layer);
    HttpRequest request;
    request.method = "GET";
    request.destination = "/bral/api/sse";
    auto connection = std::make_shared<FakeConnection>();
    auto stream = std::make_shared<BRALEventRequestHandler>(request, connection, layer, handler);
    stream->start();
    const auto receiver = stream->eventReceiver().lock();
    for (std::size_t i = 0; i < BRALEventRequestHandler::kMaxQueuedEvents; ++i) {
        receiver->handle(std::make_shared<BRAL::BRALEvent>("x"));
    }
    ASSERT_EQ(connection->closes, 0);

    const auto download = layer->handleGet("/bral/api/system");
    EXPECT_EQ(download.status, Common::ResultStatus::Ok);
    EXPECT_EQ(connection->closes, 1);
    connection->pump();
    EXPECT_EQ(handler.openEventStreams(), 0U);
    EXPECT_EQ(connection->writes.size(), 1U);
}

TEST_F(BRALEventStreamTest, ClosingLetsGoOfEveryOpenStream) {
    std::weak_ptr<BRALEventRequestHandler> first = Open().handler;
    std::weak_ptr<BRALEventRequestHandler> second = Open().handler;
    for (const auto& connection : opened) connection->pump();
    EXPECT_EQ(handler.openEventStreams(), 2U);
    EXPECT_FALSE(first.expired());
    handler.closeEventStreams();
    EXPECT_EQ(handler.openEventStreams(), 0U);
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
}

}  // namespace
