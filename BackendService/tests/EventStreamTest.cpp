#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "BRALComponentLoader.hpp"
#include "BRALEvent.hpp"
#include "BRAdaptationLayer.hpp"
#include "FakeConnection.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "LogCapture.hpp"
#include "Logger.hpp"
#include "ZeltoBackend.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "dispatch/BRALHttpConnectionHandler.hpp"
#include "dispatch/ZeltoHttpConnectionHandler.hpp"
#include "http/HttpHeaders.hpp"
#include "project/IProjectManager.hpp"
#include "streams/BRALEventRequestHandler.hpp"
#include "streams/EventStreamFormat.hpp"
#include "streams/ZeltoEventRequestHandler.hpp"

using namespace BackendService;
using BackendServiceTests::FakeConnection;

namespace {

// An event that has no JSON form: the generic stream sends it by name, with empty data.
class NameOnlyEvent : public Common::IEvent {
  public:
    explicit NameOnlyEvent(std::string name) : name_(std::move(name)) {}
    std::string GetName() override { return name_; }
    void Serialize(Common::IJSONSerializer&) override {
        throw Serialization::JSONSerializerException(
            Serialization::JSONSerializerException::kWrongKind, "no JSON form");
    }

  private:
    std::string name_;
};

// The generic stream (under "api"), registered with a real connection handler. Its events are
// device events, written as their name and JSON.
struct GenericStream {
    using Handler = ZeltoEventRequestHandler;

    struct Server {
        ZeltoHttpConnectionHandler handler;

        std::shared_ptr<Handler> Make(const HttpRequest& request,
                                      std::shared_ptr<FakeConnection> connection) {
            return std::make_shared<Handler>(request, std::move(connection), handler);
        }
        std::size_t OpenStreams() { return handler.openEventConnections(); }
        void CloseAll() { handler.closeEventConnections(); }
    };

    static constexpr const char* kDestination = "/api/sse";
    // Its registry lock is a leaf: a stream cut off while an event is handed to it leaves the
    // registry on the spot.
    static constexpr bool kLeavesWhenCutOff = true;

    static Common::HttpHeader LastHeader(Handler& stream) {
        return {"X-Zelto-Event-Connection-ID", Common::uuidToText(stream.connectionId())};
    }
    static std::string Greeting(Handler& stream) {
        return "\n\nretry: 3000\n\ndata: {\"Greeting\":\"Welcome!\",\"ZeltoEventConnectionID\":\"" +
               Common::uuidToText(stream.connectionId()) + "\"}\n\n";
    }
    // A discovery event for the device named `label`, and the message it becomes.
    static std::shared_ptr<Common::IEvent> Event(const std::string& label) {
        return std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(
            Common::deviceIdFromText(label), true);
    }
    static std::string Message(const std::string& label) {
        Common::DeviceManagerDeviceDiscoveryEvent event(Common::deviceIdFromText(label), true);
        Serialization::JSONSerializer serializer;
        event.Serialize(serializer);
        return formatEvent(event.GetName(), serializer.GetJSON().dump());
    }
    // An event whose name and data together are `bytes` long.
    static std::shared_ptr<Common::IEvent> SizedEvent(std::size_t bytes) {
        return std::make_shared<NameOnlyEvent>(std::string(bytes, 'n'));
    }
};

// The adaptation layer's stream (under "bral"), joined to a real connection handler of a real
// adaptation layer that no project has loaded. Its events are the adaptation layer's texts.
struct ApplicationStream {
    using Handler = BRALEventRequestHandler;

    struct Server {
        std::shared_ptr<BRAL::BRAdaptationLayer> layer =
            std::make_shared<BRAL::BRAdaptationLayer>();
        BRALHttpConnectionHandler handler{layer};

        std::shared_ptr<Handler> Make(const HttpRequest& request,
                                      std::shared_ptr<FakeConnection> connection) {
            return std::make_shared<Handler>(request, std::move(connection), layer, handler);
        }
        std::size_t OpenStreams() { return handler.openEventStreams(); }
        void CloseAll() { handler.closeEventStreams(); }
    };

    static constexpr const char* kDestination = "/bral/api/sse";
    // An event reaches the stream under the adaptation layer's model lock, which leaving may
    // take: a stream cut off then leaves once the write in flight has ended.
    static constexpr bool kLeavesWhenCutOff = false;

    static Common::HttpHeader LastHeader(Handler&) { return {"Transfer-Encoding", "identity"}; }
    static std::string Greeting(Handler&) { return "\n\nretry: 3000\n\ndata: Bienvenue!\n\n"; }
    static std::shared_ptr<Common::IEvent> Event(const std::string& label) {
        return std::make_shared<BRAL::BRALEvent>(label);
    }
    static std::string Message(const std::string& label) {
        return "event:\ndata:" + label + "\n\n";
    }
    static std::shared_ptr<Common::IEvent> SizedEvent(std::size_t bytes) {
        return std::make_shared<BRAL::BRALEvent>(std::string(bytes, 'b'));
    }
};

// Streams of one kind on fake connections: every write stays in flight until the connection is
// pumped.
template <typename Kind>
class EventStreamTest : public ::testing::Test {
  protected:
    struct Stream {
        std::shared_ptr<FakeConnection> connection;
        std::shared_ptr<typename Kind::Handler> handler;

        void Publish(const std::shared_ptr<Common::IEvent>& event) const {
            handler->eventReceiver().lock()->handle(event);
        }
        void Publish(const std::string& label) const { Publish(Kind::Event(label)); }
        // What was written after the greeting.
        std::vector<std::string> Events() const {
            return {connection->writes.begin() + 1, connection->writes.end()};
        }
    };

    Stream Open() {
        HttpRequest request;
        request.method = "GET";
        request.destination = Kind::kDestination;
        Stream stream{std::make_shared<FakeConnection>(), nullptr};
        stream.handler = server.Make(request, stream.connection);
        stream.handler->start();
        opened.push_back(stream.connection);
        return stream;
    }

    // Writes that never completed hold their stream, which holds its connection.
    void TearDown() override {
        for (const auto& connection : opened) connection->pending.clear();
    }

    typename Kind::Server server;
    std::vector<std::shared_ptr<FakeConnection>> opened;
};

using StreamKinds = ::testing::Types<GenericStream, ApplicationStream>;

class StreamKindNames {
  public:
    template <typename Kind>
    static std::string GetName(int) {
        return std::is_same_v<Kind, GenericStream> ? "Generic" : "Application";
    }
};

TYPED_TEST_SUITE(EventStreamTest, StreamKinds, StreamKindNames);

TYPED_TEST(EventStreamTest, StartsWithTheStreamHeadersAndTheGreeting) {
    const auto stream = this->Open();
    EXPECT_EQ(stream.connection->status, 200);
    Common::HttpHeaders expected = Common::corsHeaders();
    expected.insert(expected.end(), {{"Content-Type", "text/event-stream"},
                                     {"Cache-Control", "no-cache"},
                                     {"Connection", "keep-alive"},
                                     {"Content-Encoding", "identity"},
                                     {"X-Accel-Buffering", "no"},
                                     TypeParam::LastHeader(*stream.handler)});
    EXPECT_EQ(stream.connection->headers, expected);
    EXPECT_EQ(stream.connection->writes,
              std::vector<std::string>{TypeParam::Greeting(*stream.handler)});
    EXPECT_EQ(this->server.OpenStreams(), 1U);
}

TYPED_TEST(EventStreamTest, EventsWaitForTheWriteInFlightAndLeaveInArrivalOrder) {
    const auto stream = this->Open();
    stream.Publish("a");
    stream.Publish("b");
    stream.Publish("c");
    ASSERT_EQ(stream.connection->writes.size(), 1U);  // the greeting is still being written
    stream.connection->pump();
    EXPECT_EQ(stream.Events(),
              (std::vector<std::string>{TypeParam::Message("a"), TypeParam::Message("b"),
                                        TypeParam::Message("c")}));
    stream.Publish("d");
    stream.connection->pump();
    EXPECT_EQ(stream.connection->writes.back(), TypeParam::Message("d"));
}

// The connection closing (the client went away) ends the stream at once.
TYPED_TEST(EventStreamTest, TheConnectionClosingEndsTheStream) {
    const auto stream = this->Open();
    ASSERT_EQ(this->server.OpenStreams(), 1U);
    ASSERT_TRUE(stream.connection->closeCallback);
    stream.connection->closeCallback();
    EXPECT_EQ(this->server.OpenStreams(), 0U);
    stream.Publish("late");
    stream.connection->pump();
    EXPECT_EQ(stream.connection->writes.size(), 1U);
}

TYPED_TEST(EventStreamTest, AFailedWriteEndsTheStream) {
    auto stream = this->Open();
    stream.Publish("queued");
    stream.connection->writeError = boost::asio::error::broken_pipe;
    stream.connection->pump();
    EXPECT_EQ(this->server.OpenStreams(), 0U);
    stream.Publish("late");
    stream.connection->pump();
    EXPECT_EQ(stream.connection->writes.size(), 1U);  // neither the queued nor the late event
    // Once nobody holds the stream, publishers find its receiver gone.
    const std::weak_ptr<Common::IEventHandler> receiver = stream.handler->eventReceiver();
    stream.handler.reset();
    EXPECT_TRUE(receiver.expired());
}

// A client that does not read lets events pile up behind the write in flight, up to the limits
// of a stream in number and in bytes.
TYPED_TEST(EventStreamTest, AClientThatDoesNotKeepUpIsCutOffInsteadOfQueueingWithoutBound) {
    using Handler = typename TypeParam::Handler;
    struct Case {
        std::string what;
        std::size_t events;  // that still fit behind the greeting
        std::size_t bytes;   // of each event's name and data together
    };
    const std::size_t mebibyte = 1024 * 1024;
    const std::vector<Case> cases = {
        {"events", Handler::kMaxQueuedEvents, 1},
        {"bytes", Handler::kMaxQueuedBytes / mebibyte, mebibyte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stream = this->Open();
        // The greeting's write does not complete: everything published waits.
        for (std::size_t i = 0; i < c.events; ++i) stream.Publish(TypeParam::SizedEvent(c.bytes));
        EXPECT_EQ(stream.connection->closes, 0);
        EXPECT_EQ(this->server.OpenStreams(), 1U);
        stream.Publish(TypeParam::SizedEvent(c.bytes));
        EXPECT_EQ(stream.connection->closes, 1);
        EXPECT_EQ(this->server.OpenStreams(), TypeParam::kLeavesWhenCutOff ? 0U : 1U);
        stream.connection->pump();
        EXPECT_EQ(this->server.OpenStreams(), 0U);
        EXPECT_EQ(stream.connection->writes.size(), 1U);  // the backlog was dropped, not sent
        stream.Publish(TypeParam::SizedEvent(c.bytes));
        EXPECT_EQ(stream.connection->writes.size(), 1U);
    }
}

TYPED_TEST(EventStreamTest, ClosingLetsGoOfEveryOpenStream) {
    std::weak_ptr<typename TypeParam::Handler> first = this->Open().handler;
    std::weak_ptr<typename TypeParam::Handler> second = this->Open().handler;
    for (const auto& connection : this->opened) connection->pump();
    EXPECT_EQ(this->server.OpenStreams(), 2U);
    EXPECT_FALSE(first.expired());
    this->server.CloseAll();
    EXPECT_EQ(this->server.OpenStreams(), 0U);
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
}

// ---- The generic stream's own ----

using GenericEventStreamTest = EventStreamTest<GenericStream>;

TEST_F(GenericEventStreamTest, IsFoundByTheConnectionIdOfItsGreetingUntilItEnds) {
    const auto stream = Open();
    const auto id = stream.handler->connectionId();
    EXPECT_EQ(server.handler.findEventConnection(id).lock(), stream.handler);
    EXPECT_TRUE(server.handler.findEventConnection(Common::randomUuid()).expired());
    stream.connection->closeCallback();
    EXPECT_TRUE(server.handler.findEventConnection(id).expired());
}

// A stream counts the paths subscribed through it, up to a limit, and takes none once ended.
TEST_F(GenericEventStreamTest, SubscriptionPathsAreCountedUpToTheLimit) {
    using Taken = ZeltoEventRequestHandler::Taken;
    const auto stream = Open();
    const auto path = [](std::size_t i) {
        return "/api/v1/devices/d/objects/" + std::to_string(i);
    };
    for (std::size_t i = 0; i < ZeltoEventRequestHandler::kMaxSubscriptions; ++i) {
        ASSERT_EQ(stream.handler->takeSubscription(path(i)), Taken::New) << i;
    }
    EXPECT_EQ(stream.handler->takeSubscription(path(0)), Taken::Already);
    const std::string more = path(ZeltoEventRequestHandler::kMaxSubscriptions);
    EXPECT_EQ(stream.handler->takeSubscription(more), Taken::Refused);
    stream.handler->returnSubscription(path(1));
    EXPECT_EQ(stream.handler->takeSubscription(more), Taken::New);
}

TEST_F(GenericEventStreamTest, AnEndedStreamTakesNoSubscriptions) {
    const auto stream = Open();
    stream.connection->closeCallback();
    EXPECT_EQ(stream.handler->takeSubscription("/api/v1/devices/subscriptions"),
              ZeltoEventRequestHandler::Taken::Refused);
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

// ---- The adaptation layer's stream's own ----

using ApplicationEventStreamTest = EventStreamTest<ApplicationStream>;

TEST_F(ApplicationEventStreamTest, ReceivesTheAdaptationLayersEvents) {
    const auto stream = Open();
    // A write outside the user interface's states makes the project dirty, which the adaptation
    // layer announces to its listener.
    stream.connection->pump();
    ASSERT_EQ(server.layer->handlePost("/bral/notes", R"({"text":"hello"})").status,
              Common::ResultStatus::Ok);
    stream.connection->pump();
    EXPECT_EQ(stream.Events(), std::vector<std::string>{"event:\ndata:project_dirty\n\n"});
}

// Every open stream hears the adaptation layer; one that leaves stops hearing it, the others
// go on.
TEST_F(ApplicationEventStreamTest, EveryOpenStreamReceivesTheAdaptationLayersEvents) {
    const auto first = Open();
    const auto second = Open();
    first.connection->pump();
    second.connection->pump();
    const std::string dirty = "event:\ndata:project_dirty\n\n";
    ASSERT_EQ(server.layer->handlePost("/bral/notes", "{}").status, Common::ResultStatus::Ok);
    first.connection->pump();
    second.connection->pump();
    EXPECT_EQ(first.Events(), std::vector<std::string>{dirty});
    EXPECT_EQ(second.Events(), std::vector<std::string>{dirty});

    // The first stream's write fails: it ends and leaves; the second keeps receiving.
    first.connection->writeError = boost::asio::error::broken_pipe;
    first.Publish("x");
    first.connection->pump();
    ASSERT_EQ(server.OpenStreams(), 1U);
    // A change of the user interface's states goes out as an event.
    ASSERT_EQ(server.layer->handlePost("/bral/ui_states", "{}").status, Common::ResultStatus::Ok);
    ASSERT_EQ(server.layer->handlePut("/bral/ui_states/1", R"({"id":1,"open":true})").status,
              Common::ResultStatus::Ok);
    second.connection->pump();
    ASSERT_EQ(second.Events().size(), 2U);
    EXPECT_EQ(second.Events()[1].rfind("event:\ndata:application/json{", 0), 0U)
        << second.Events()[1];
    EXPECT_EQ(first.connection->writes.size(), 3U);  // greeting, dirty, the failed "x"
}

// Events that are no text events of the adaptation layer go out by name, without data.
TEST_F(ApplicationEventStreamTest, OtherEventsGoOutByNameWithoutData) {
    const auto stream = Open();
    stream.Publish("application/json{\"events\":[]}");
    stream.Publish(std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(
        Common::deviceIdFromText("x"), true));
    stream.connection->pump();
    EXPECT_EQ(stream.Events(),
              (std::vector<std::string>{"event:\ndata:application/json{\"events\":[]}\n\n",
                                        "event:DeviceManager.DeviceDiscovery\ndata:\n\n"}));
}

TEST_F(ApplicationEventStreamTest, EachEventWrittenIsLoggedAsItGoesOut) {
    Logger::setLogLevel(Logger::LogLevel::Debug);
    DeviceLayerTests::LogCapture log;
    const auto stream = Open();
    stream.connection->pump();
    stream.Publish("project_dirty");
    // The record quotes the event's line ends escaped, so that it stays one line of the log.
    EXPECT_EQ(log.Count("debug", "Queue Event: 'event:\\ndata:project_dirty\\n\\n'."), 1U);
}

// The adaptation layer announces a downloaded project while it holds its model lock, which
// unregistering a stream takes as well: a stream cut off by that announcement must not
// unregister on the spot (the request would never end).
TEST(ApplicationEventStreamCutOff, AnEventDeliveredUnderTheModelLockCutsOffWithoutWaitingForIt) {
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

}  // namespace
