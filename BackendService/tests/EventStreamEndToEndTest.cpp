// Server-Sent-Event streams of the running service: the stream itself, subscribing to it over
// HTTP, the events that arrive, and a check with an independent EventSource client.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "ServiceFixture.hpp"

using nlohmann::json;

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Checks the event streams by acting as both the reader and the writer. A test opens an SseStream,
// takes the connection id the service gave it, and sends that id in the header of separate
// subscription requests. It then changes a device or the fleet over HTTP and waits for the
// matching message on the stream. Subscribing must come before the change, since that is what ties
// the events to the stream. To show that an event was not sent, tests write a subscribed object
// last and count messages once its event has arrived.
const std::string kPropertyChanged = R"({"DefLevel":1,"EventIndex":1})";
// Only lowercase hexadecimal digits in groups of 8-4-4-4-12 match. Used with regex_match, it must
// cover the whole text, so stray characters around an id fail too.
const std::regex kUuidText("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Splits each exchange into a request side and a stream side. Objects are handled as resource
// paths, which serve for writing, for subscribing once "/subscriptions" is appended, and, through
// numberOf, for recognising their events.
class EventStreamEndToEnd : public ServiceFixture {
  protected:
    // Sends a subscription request naming the stream `connection`.
    HttpResponse subscription(const std::string& method, const std::string& path,
                              const std::string& connection, const std::string& body = {}) {
        return httpRequest(port(), method, path, body,
                           {{"X-Zelto-Event-Connection-ID", connection}});
    }

    std::string objectPath(const std::string& device, const std::string& role) {
        return "/api/v1/devices/" + device + "/objects/" +
               std::to_string(objectWithRole(device, role));
    }

    // Subscribes the stream to the property changes of the object at `object`.
    void subscribeObject(SseStream& stream, const std::string& object) {
        // ASSERT_EQ needs a function returning void and leaves only this helper. The test is
        // marked failed, but the caller goes on to its next statement.
        ASSERT_EQ(
            subscription("POST", object + "/subscriptions", stream.connectionId(), kPropertyChanged)
                .status,
            200);
    }

    void setMute(const std::string& object, bool value) {
        ASSERT_EQ(put(object, json({{"Setting", value}}).dump()).status, 200);
    }

    // The property-changed event of the object with that number, once it arrives.
    static std::optional<json> propertyEvent(SseStream& stream, std::uint32_t number,
                                             std::chrono::milliseconds deadline = 10s) {
        // The event name is compared first, so only the data of device events is parsed here. An
        // event without an ObjectNumber counts as number 0 and so matches no object with a nonzero
        // number.
        const auto message = stream.waitFor(
            [number](const SseMessage& m) {
                return m.event == "Device.Event" &&
                       json::parse(m.data).value("ObjectNumber", 0U) == number;
            },
            deadline);
        if (!message) return std::nullopt;
        return json::parse(message->data);
    }

    static std::uint32_t numberOf(const std::string& object) {
        // Takes the digits after the last slash: ".../objects/1234" gives 1234. Pass the bare
        // object path; with "/subscriptions" appended, std::stoul finds no digits and throws.
        return static_cast<std::uint32_t>(std::stoul(object.substr(object.rfind('/') + 1)));
    }

    // How many property-changed events of that object the stream has received so far.
    static std::size_t eventsOf(const SseStream& stream, std::uint32_t number) {
        std::size_t count = 0;
        // Looks at the messages received up to now and does not wait. A count of 0 therefore means
        // something only after a later event is known to have arrived.
        for (const auto& m : stream.messages()) {
            if (m.event == "Device.Event" &&
                json::parse(m.data).value("ObjectNumber", 0U) == number)
                ++count;
        }
        return count;
    }

    std::string activeInstance(const std::string& device) {
        // Takes the first instance the device lists; at() throws on an empty list, which fails the
        // test instead of comparing against an empty UUID.
        return getJson("/api/v1/devices/" + device + "/instances").at(0).at("UUID");
    }
};

// ---- The stream ----

TEST_F(EventStreamEndToEnd, StreamOpensWithItsHeadersAndGreeting) {
    std::set<std::string> identifiers;
    for (const std::string path : {"/api/sse", "/api/v1/sse", "/api/v1/devices/sse"}) {
        SCOPED_TRACE(path);
        SseStream stream(port(), path);
        const auto& head = stream.head();
        EXPECT_EQ(head.status, 200);
        // Comparing vectors checks the order as well as the set of names, so a header that is
        // added, dropped or moved fails here.
        EXPECT_EQ(head.headerNames(),
                  (std::vector<std::string>{
                      "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                      "Access-Control-Allow-Headers", "Access-Control-Expose-Headers",
                      "Content-Type", "Cache-Control", "Connection", "Content-Encoding",
                      "X-Accel-Buffering", "X-Zelto-Event-Connection-ID"}));
        EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
        EXPECT_EQ(head.header("Cache-Control"), "no-cache");
        EXPECT_EQ(head.header("Connection"), "keep-alive");
        EXPECT_EQ(head.header("Content-Encoding"), "identity");
        EXPECT_EQ(head.header("X-Accel-Buffering"), "no");
        const std::string id = stream.connectionId();
        EXPECT_TRUE(std::regex_match(id, kUuidText)) << id;
        identifiers.insert(id);

        // The headers can be read before the greeting has arrived. Waiting for the first message
        // with data makes sure the body below holds the complete greeting.
        ASSERT_TRUE(stream.waitFor([](const SseMessage& m) { return !m.data.empty(); }));
        // The whole body is compared, which works because nothing has been subscribed on this
        // stream that could add events after the greeting.
        EXPECT_EQ(
            stream.body(),
            "\n\nretry: 3000\n\ndata: {\"Greeting\":\"Welcome!\",\"ZeltoEventConnectionID\":\"" +
                id + "\"}\n\n");
    }
    // The set drops duplicates, so two paths handing out the same id would leave fewer than the 3
    // entries expected.
    EXPECT_EQ(identifiers.size(), 3U) << "each stream has its own identifier";
}

TEST_F(EventStreamEndToEnd, SubscriptionRequestsNameAnOpenStream) {
    SseStream stream(port());
    const std::string id = stream.connectionId();
    const std::string device = deviceUuid(fleet_[0]);
    const std::string object = objectPath(device, "Dev.Channels.0.Mute") + "/subscriptions";
    const std::string discovery = "/api/v1/devices/subscriptions";
    const std::string updates = "/api/v1/devices/" + device + "/subscriptions";
    // An empty `connection` means the header is not sent at all, which is a different case from
    // sending one with a useless value.
    struct Case {
        std::string what;
        std::string method;
        std::string path;
        std::optional<std::string> connection;
        std::string body;
        int status;
    };
    // The rows run in order against one stream, and some build on earlier ones: "object again"
    // repeats a subscription already made, and "unsubscribe" removes it. The expected statuses
    // separate the causes: 405 for a missing header, an unknown stream or GET, 400 for a malformed
    // id, a body that is no event or PUT, and 404 for an unknown device or object.
    const std::vector<Case> cases = {
        {"object", "POST", object, id, kPropertyChanged, 200},
        {"discovery", "POST", discovery, id, "", 200},
        {"device updates", "POST", updates, id, "", 200},
        {"object again", "POST", object, id, kPropertyChanged, 200},
        {"without the header", "POST", object, std::nullopt, kPropertyChanged, 405},
        {"discovery without the header", "POST", discovery, std::nullopt, "", 405},
        {"GET", "GET", object, id, "", 405},
        {"PUT", "PUT", object, id, kPropertyChanged, 400},
        {"no UUID", "POST", object, "not-a-uuid", kPropertyChanged, 400},
        {"no such stream", "POST", object, deviceUuid("no stream"), kPropertyChanged, 405},
        {"unknown device", "POST",
         "/api/v1/devices/" + deviceUuid("not-on-the-network") + "/objects/1/subscriptions", id,
         kPropertyChanged, 404},
        {"body that is no event", "POST", object, id, R"({"Unrelated":1})", 400},
        {"object that does not exist", "POST",
         "/api/v1/devices/" + device + "/objects/999999/subscriptions", id, kPropertyChanged, 404},
        {"unsubscribe", "DELETE", object, id, "", 200},
        {"unsubscribe without the header", "DELETE", object, std::nullopt, "", 405},
    };
    for (const auto& c : cases) {
        Headers headers;
        if (c.connection) headers.emplace_back("X-Zelto-Event-Connection-ID", *c.connection);
        const auto response = httpRequest(port(), c.method, c.path, c.body, headers);
        EXPECT_EQ(response.status, c.status) << c.what;
        // Checked for refused requests as well as accepted ones, because a browser hides a
        // cross-origin response from its page when this header is missing.
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*") << c.what;
    }
}

// The stream is named by the header exactly as clients of this service spell it; another
// spelling names no stream.
TEST_F(EventStreamEndToEnd, ConnectionHeaderNameIsMatchedAsSpelled) {
    SseStream stream(port());
    // Calls httpRequest directly because subscription() fixes the usual spelling. The id itself is
    // valid, so the 405, the same answer as for no header, can only come from the name.
    const auto response = httpRequest(port(), "POST", "/api/v1/devices/subscriptions", "",
                                      {{"x-zelto-event-connection-id", stream.connectionId()}});
    EXPECT_EQ(response.status, 405);
}

// ---- Property changes ----

TEST_F(EventStreamEndToEnd, PropertyChangeArrivesAsDeviceEvent) {
    const std::string device = deviceUuid(fleet_[3]);
    const std::string watched = objectPath(device, "Dev.Channels.0.Mute");
    const std::string other = objectPath(device, "Dev.Channels.1.Mute");
    const std::string sentinel = objectPath(device, "Dev.Channels.2.Mute");
    SseStream stream(port());
    subscribeObject(stream, watched);
    subscribeObject(stream, sentinel);

    // Both values are written so that each event must carry the value just set. The second pass
    // relies on waitForEvent moving on to the next message and not returning the first one again.
    for (const bool value : {true, false}) {
        setMute(watched, value);
        const auto message = stream.waitForEvent("Device.Event");
        ASSERT_TRUE(message) << stream.body();
        // Pins the exact text: no space after either colon, and the event line ahead of the data
        // line. Comparing parsed fields alone would not notice a change there.
        EXPECT_EQ(message->raw, "event:Device.Event\ndata:" + message->data);
        const json event = json::parse(message->data);
        EXPECT_EQ(event.at("EventName"), "Device.Event");
        EXPECT_EQ(event.at("ObjectNumber"), numberOf(watched));
        EXPECT_EQ(event.at("UUID"), activeInstance(device));
        EXPECT_EQ(event.at("EventID"), json::parse(kPropertyChanged));
        EXPECT_EQ(event.at("Data").at("PropertyID"), json({{"DefLevel", 5}, {"PropertyIndex", 1}}));
        EXPECT_EQ(event.at("Data").at("PropertyValue"), value);
    }

    // A write of an object nobody subscribed to, and one after unsubscribing, send nothing:
    // the sentinel's event, written last, arrives alone.
    setMute(other, true);
    ASSERT_EQ(subscription("DELETE", watched + "/subscriptions", stream.connectionId()).status,
              200);
    // The loop above left this object at false, so writing true is a real change and would produce
    // an event if the subscription were still in place.
    setMute(watched, true);
    setMute(sentinel, true);
    ASSERT_TRUE(propertyEvent(stream, numberOf(sentinel))) << stream.body();
    EXPECT_EQ(eventsOf(stream, numberOf(other)), 0U);
    // The two are the events of the loop above, for true and for false; a third would come from
    // the write after unsubscribing.
    EXPECT_EQ(eventsOf(stream, numberOf(watched)), 2U);
}

TEST_F(EventStreamEndToEnd, EachStreamGetsTheEventsItSubscribedTo) {
    const std::string device = deviceUuid(fleet_[0]);
    const std::string first = objectPath(device, "Dev.Channels.0.Mute");
    const std::string second = objectPath(device, "Dev.Channels.1.Mute");
    const std::string shared = objectPath(device, "Dev.Channels.3.Mute");
    SseStream one(port());
    SseStream two(port());
    ASSERT_NE(one.connectionId(), two.connectionId());
    subscribeObject(one, first);
    subscribeObject(two, second);
    subscribeObject(one, shared);
    subscribeObject(two, shared);

    setMute(first, true);
    setMute(second, true);
    // Written last and subscribed by both streams, so its event marks the point on each stream
    // where the earlier writes must already have shown up.
    setMute(shared, true);
    for (auto* stream : {&one, &two}) {
        const auto event = propertyEvent(*stream, numberOf(shared));
        ASSERT_TRUE(event) << stream->body();
        EXPECT_EQ(event->at("Data").at("PropertyValue"), true);
    }
    // The four counts form a cross: each stream has its own object's event once and the other's
    // not at all, so both a lost event and one sent to the wrong stream are caught.
    EXPECT_EQ(eventsOf(one, numberOf(first)), 1U);
    EXPECT_EQ(eventsOf(one, numberOf(second)), 0U);
    EXPECT_EQ(eventsOf(two, numberOf(first)), 0U);
    EXPECT_EQ(eventsOf(two, numberOf(second)), 1U);
}

// ---- Device discovery ----

TEST_F(EventStreamEndToEnd, DevicesLeavingTheNetworkAreReportedLost) {
    SseStream stream(port());
    ASSERT_EQ(subscription("POST", "/api/v1/devices/subscriptions", stream.connectionId()).status,
              200);
    ASSERT_NO_FATAL_FAILURE(
        replaceFleet({{{"identifier", "vosk-sim-0001"}, {"model", "TX 6:9S"}},
                      {{"identifier", "vosk-sim-0004"}, {"model", "VRA 7H99"}}}));

    // A new fleet replaces the devices it describes anew as well, so those may be reported
    // lost before they appear again; the two that left must be.
    const std::set<std::string> left = {uuidOf("vosk-sim-0002"), uuidOf("vosk-sim-0003")};
    std::set<std::string> lost;
    // std::includes needs sorted ranges, which std::set provides. Extra ids in `lost` do no harm:
    // with 0001 and 0002 reported the loop goes on, and 0003 ends it. If no further message comes,
    // the assertion inside ends the test.
    while (!std::includes(lost.begin(), lost.end(), left.begin(), left.end())) {
        const auto message = stream.waitForEvent("DeviceManager.DeviceDiscovery");
        ASSERT_TRUE(message) << stream.body();
        EXPECT_EQ(message->raw, "event:DeviceManager.DeviceDiscovery\ndata:" + message->data);
        const json event = json::parse(message->data);
        EXPECT_EQ(event.at("EventName"), "DeviceManager.DeviceDiscovery");
        EXPECT_EQ(event.at("Status"), "lost");
        const std::string uuid = event.at("UUID");
        EXPECT_TRUE(std::any_of(fleet_.begin(), fleet_.end(),
                                [&](const std::string& id) { return deviceUuid(id) == uuid; }))
            << uuid << " was never on the network";
        lost.insert(uuid);
    }
    std::vector<std::string> remaining = {uuidOf("vosk-sim-0001"), uuidOf("vosk-sim-0004")};
    std::sort(remaining.begin(), remaining.end());
    // Polls because a device that was described anew may be missing for a moment. Both lists are
    // sorted, so the order in which the service lists devices does not matter.
    EXPECT_TRUE(waitUntil([&] {
        auto uuids = deviceUuids();
        std::sort(uuids.begin(), uuids.end());
        return uuids == remaining;
    })) << getJson("/api/v1/devices");
}

TEST_F(EventStreamEndToEnd, RecalledDeviceThatIsNotOnTheNetworkIsLostWhenUnmanaged) {
    // A project that manages a device the network no longer has.
    const std::string gone = uuidOf("vosk-sim-0002");
    // The device has to be managed while it is still on the network, before the fleet shrinks, so
    // that the project package fetched below includes it.
    ASSERT_EQ(post("/api/v1/system/devices", json({{"id", gone}}).dump()).status, 200);
    // json::array keeps the list with a single device an array; plain braces around one element
    // can be read as that element itself.
    ASSERT_NO_FATAL_FAILURE(
        replaceFleet(json::array({{{"identifier", "vosk-sim-0001"}, {"model", "TX 6:9S"}}})));
    const auto package = get("/api/v1/system");
    ASSERT_EQ(package.status, 200);

    ASSERT_EQ(post("/api/v1/system", package.body).status, 200);
    // The recall brings the device back as a virtual one, managed.
    ASSERT_TRUE(waitUntil([&] {
        return getJson("/api/v1/devices/" + gone).at("State") == "virtual";
    })) << getJson("/api/v1/devices");
    EXPECT_EQ(getJson("/api/v1/system/devices"), json::array({gone}));

    // A recall ends the subscriptions made before it, so the stream subscribes after it.
    SseStream stream(port());
    ASSERT_EQ(subscription("POST", "/api/v1/devices/subscriptions", stream.connectionId()).status,
              200);
    ASSERT_EQ(del("/api/v1/system/devices/" + gone).status, 200);
    const auto message = stream.waitForEvent("DeviceManager.DeviceDiscovery");
    ASSERT_TRUE(message) << stream.body();
    // Compares the whole object, so an additional member in the event fails the test as well as a
    // wrong value.
    EXPECT_EQ(
        json::parse(message->data),
        json({{"EventName", "DeviceManager.DeviceDiscovery"}, {"Status", "lost"}, {"UUID", gone}}));
    EXPECT_EQ(get("/api/v1/devices/" + gone).status, 404);
}

// ---- Clients that go away, and the end of the service ----

TEST_F(EventStreamEndToEnd, StreamWhoseClientWentAwayDoesNotBreakTheService) {
    const std::string device = deviceUuid(fleet_[1]);
    const std::string object = objectPath(device, "Dev.Channels.0.Mute");
    std::string goneId;
    {
        SseStream gone(port());
        goneId = gone.connectionId();
        subscribeObject(gone, object);
        gone.close();
    }
    // Events for the stream that went away keep coming while the service notices.
    for (int i = 0; i < 10; ++i) setMute(object, i % 2 == 0);
    // The subscription request serves as a probe: repeating one on an open stream is answered with
    // 200, and 405 means the service no longer knows the id.
    EXPECT_TRUE(waitUntil([&] {
        return subscription("POST", object + "/subscriptions", goneId, kPropertyChanged).status ==
               405;
    })) << "the stream whose client went away is still open";

    EXPECT_EQ(get("/api/v1/devices").status, 200);
    SseStream fresh(port());
    subscribeObject(fresh, object);
    // The ten writes above end with i = 9, which sets false, so this write is a real change and
    // has an event to deliver.
    setMute(object, true);
    // Events of the writes above may still be on their way when the new stream subscribes; the
    // change made for it arrives after them.
    std::optional<json> event;
    // Skips leftover events that carry false. The loop also stops when no event arrives in time,
    // and the assertion after it then reports what the stream received.
    do {
        event = propertyEvent(fresh, numberOf(object));
    } while (event && event->at("Data").at("PropertyValue") != true);
    ASSERT_TRUE(event) << fresh.body();
}

// A client that goes away frees its connection id without any event having to fail first: no
// device changes here, so only the server's notice of the closed connection can end the stream.
TEST_F(EventStreamEndToEnd, StreamWhoseClientWentAwayForgetsItsIdWithoutEvents) {
    const std::string object = objectPath(deviceUuid(fleet_[1]), "Dev.Channels.0.Mute");
    std::string goneId;
    {
        SseStream gone(port());
        goneId = gone.connectionId();
        ASSERT_EQ(subscription("POST", object + "/subscriptions", goneId, kPropertyChanged).status,
                  200);
        gone.close();
    }
    // Unlike the previous test, this one writes to no object while it polls, so no event is
    // provoked that could fail to be sent and end the stream that way.
    EXPECT_TRUE(waitUntil(
        [&] {
            return subscription("POST", object + "/subscriptions", goneId, kPropertyChanged)
                       .status == 405;
        },
        10s))
        << "the connection id of a stream whose client went away still takes subscriptions";
}

TEST_F(EventStreamEndToEnd, StopEndsOpenStreamsWithDevicesManaged) {
    SseStream one(port());
    SseStream two(port());
    // Gives the two streams different kinds of subscription, object events on one and device
    // updates plus discovery on the other, so that stopping has to end streams while each kind is
    // still active.
    for (const auto& identifier : {fleet_[0], fleet_[3]}) {
        const std::string device = deviceUuid(identifier);
        ASSERT_EQ(post("/api/v1/system/devices", json({{"id", device}}).dump()).status, 200);
        subscribeObject(one, objectPath(device, "Dev.Channels.0.Mute"));
        ASSERT_EQ(
            subscription("POST", "/api/v1/devices/" + device + "/subscriptions", two.connectionId())
                .status,
            200);
    }
    ASSERT_EQ(subscription("POST", "/api/v1/devices/subscriptions", two.connectionId()).status,
              200);

    // Nothing is unsubscribed or closed beforehand; both streams must see their end from the
    // service's side.
    stopService();
    EXPECT_TRUE(one.waitForEnd());
    EXPECT_TRUE(two.waitForEnd());
}

// ---- An independent client ----

TEST_F(EventStreamEndToEnd, IndependentClientParsesThePropertyEvents) {
    const fs::path client = ZELTO_SSE_CLIENT_DIR;
    const std::string node = onPath("node");
    // A missing node or package fails the test with the command that installs it, so the check
    // cannot drop out of a run unnoticed.
    ASSERT_FALSE(node.empty()) << "node is not installed; it runs the independent event stream "
                                  "client (apt-get install nodejs npm)";
    ASSERT_TRUE(fs::exists(client / "node_modules" / "eventsource" / "package.json"))
        << "the eventsource package is not installed; run: npm ci --prefix " << client.string();

    const std::string device = deviceUuid(fleet_[2]);
    const std::string object = objectPath(device, "Dev.Channels.5.Mute");
    ChildProcess listener(
        node, {(client / "listen.mjs").string(),
               "http://127.0.0.1:" + std::to_string(port()) + "/api/sse", "2", "20000"});
    // Waits for a line end, not just some output, so that the greeting is complete before it is
    // parsed.
    ASSERT_TRUE(listener.waitForOutput("\n", 20000)) << listener.out() << listener.err();
    const json greeting = json::parse(listener.out().substr(0, listener.out().find('\n')));
    const std::string connection = greeting.at("connection");
    ASSERT_TRUE(std::regex_match(connection, kUuidText)) << connection;

    // The stream belongs to the child process, yet this process subscribes it: the id alone
    // decides which stream receives the events.
    ASSERT_EQ(subscription("POST", object + "/subscriptions", connection, kPropertyChanged).status,
              200);
    setMute(object, true);
    setMute(object, false);
    // Waiting for the exit before reading the output ensures that the lines parsed below are all
    // there.
    ASSERT_EQ(listener.wait(30000), 0) << listener.out() << listener.err();

    std::vector<json> events;
    std::stringstream lines(listener.out());
    std::string line;
    std::getline(lines, line);  // the greeting
    while (std::getline(lines, line)) events.push_back(json::parse(line));
    ASSERT_EQ(events.size(), 2U) << listener.out();
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].at("type"), "Device.Event");
        // The listener passes on the event's data as a string within its own JSON line, so it has
        // to be parsed a second time.
        const json data = json::parse(events[i].at("data").get<std::string>());
        EXPECT_EQ(data.at("ObjectNumber"), numberOf(object));
        EXPECT_EQ(data.at("UUID"), activeInstance(device));
        // Checks order along with content: event 0 must carry true and event 1 false, as written
        // above.
        EXPECT_EQ(data.at("Data").at("PropertyValue"), i == 0);
    }
}

}  // namespace
}  // namespace e2e
