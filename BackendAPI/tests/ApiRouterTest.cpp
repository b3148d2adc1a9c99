/*
 * Sends requests to the backend's API and checks status, body and effect, with a simulated
 * amplifier as the device behind it. The fixture configures that device and waits until it
 * answers; the tests then go through call for plain requests and use api directly for
 * subscriptions. Object numbers are looked up by role through objectOf, so the tests do not depend
 * on how the device numbers its objects. Effects that may arrive late, such as the device itself
 * or an event, are awaited with waitFor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "API.hpp"
#include "AmplifierInstance.hpp"
#include "IOcaWorker.hpp"
#include "VoskExtension.hpp"
#include "ZeltoBackend.hpp"
#include "data/JsonNesting.hpp"
#include "device/IDeviceLayer.hpp"
#include "device/IDeviceManager.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "project/IProjectManager.hpp"
#include "system/IDeviceComponent.hpp"
#include "system/ISystemComponentLoader.hpp"
#include "system/IZeltoBackend.hpp"

namespace {

using Common::RequestResult;
using Common::ResultStatus;
using nlohmann::json;

// Polls every 5 ms and gives up after about ten seconds, so a condition that never holds becomes a
// failed check and not a hanging test. The condition is tested before the deadline, hence at least
// once.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts the events that are still alive when they are handed over; an expired one is not counted.
class CountingListener : public Common::IEventHandler {
  public:
    void handle(std::weak_ptr<Common::IEvent> event) override {
        if (event.lock()) ++count;
    }
    // Atomic, so that the test's thread can poll it in waitFor while another thread handles
    // events.
    std::atomic<int> count{0};
};

// The router over a real backend with one simulated 8-channel amplifier, "amp".
class ApiRouter : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& projects = *backend->projectManager();
        // The loader must be registered before component("vosk") below can be asked for. Its
        // second callable does nothing with the extension it is given.
        projects.registerComponentLoader(
            "vosk", std::make_shared<Common::ExtensionComponentLoader>(
                        [] { return VoskExtension::VoskExtension::Instance(); },
                        [](std::shared_ptr<Common::IExtension>) {}));
        auto extension =
            std::dynamic_pointer_cast<Common::IDeviceComponent>(projects.component("vosk"));
        // The settings go in first, since they name the device "amp" that the tests address.
        extension->recall(
            Common::bytesFromText(R"({"network":"127.0.0.1","simulation":{"drift_ms":0,)"
                                  R"("devices":[{"identifier":"amp","model":"VRA 7H99"}]}})"));
        // The device need not be there when this returns, so the next step waits until its path
        // answers Ok. If it never does, the fatal assertion keeps the test body from running.
        extension->recallDevices(*backend->deviceComponentHost(), {});
        ASSERT_TRUE(
            waitFor([this] { return api().handleGet(path("")).status == ResultStatus::Ok; }));
    }

    Common::IBackendAPI& api() { return *backend->api(); }

    // A path below the amplifier's device.
    static std::string path(const std::string& rest) {
        // The id is computed from the configured identifier, so the path can be built before the
        // device exists, which SetUp relies on while it waits.
        return "/api/v1/devices/" + Common::uuidToText(Common::deviceIdFromText("amp")) + rest;
    }

    // The object number of the role in the amplifier's object listing.
    std::uint32_t objectOf(const std::string& role) {
        const auto listing = json::parse(api().handleGet(path("/objects")).body);
        for (const auto& object : listing) {
            // Objects without a Role compare as an empty text and are passed over, where at()
            // would throw.
            if (object.value("Role", "") == role)
                return object.at("ObjectNumber").get<std::uint32_t>();
        }
        // ASSERT macros cannot be used in a function that returns a value. This records the
        // failure and lets the test go on with number 0.
        ADD_FAILURE() << "no object " << role;
        return 0;
    }

    // Any method other than GET, PUT and POST is sent as a delete. The body reaches the API for
    // PUT and POST only.
    RequestResult call(const std::string& method, const std::string& target,
                       const std::string& body = {}) {
        if (method == "GET") return api().handleGet(target);
        if (method == "PUT") return api().handlePut(target, body);
        if (method == "POST") return api().handlePost(target, body);
        return api().handleDelete(target);
    }

    std::shared_ptr<Common::ZeltoBackend> backend = Common::createBackend();
};

// One request and the status it must get; the test that runs these also expects an empty response
// body.
struct RouteCase {
    std::string method;
    std::string path;
    std::string body;
    ResultStatus status;
};

TEST_F(ApiRouter, AnswersEveryMalformedOrUnknownRouteWithoutTouchingAnything) {
    // Well formed but random, so it passes as a UUID and names no device, instance or system
    // entry.
    const std::string unknown = Common::uuidToText(Common::randomUuid());
    // The rows also fix the order of the checks. The version comes first: /api/v0/system is
    // UnsupportedVersion. The path comes before the body: "not json" sent to the missing object
    // 99999 is NotFound. A number that cannot be read, "abc", is a BadRequest, while -1 can be
    // read and is merely not found. In the row with replace, 15 is the length of
    // "/api/v1/devices", so the result is /api/v1/system/devices, the amplifier's id and "/x".
    const std::vector<RouteCase> cases{
        {"GET", "/api", "", ResultStatus::UnsupportedVersion},
        {"GET", "/api/v2/devices", "", ResultStatus::UnsupportedVersion},
        {"PUT", "/api/version", "{}", ResultStatus::UnsupportedVersion},
        {"DELETE", "/api/v0/system", "", ResultStatus::UnsupportedVersion},
        {"GET", "/api/v1", "", ResultStatus::NotFound},
        {"GET", "/api/v1/elsewhere", "", ResultStatus::NotFound},
        {"GET", "/api/v1/devices/not-a-uuid", "", ResultStatus::NotFound},
        {"GET", "/api/v1/devices/" + unknown, "", ResultStatus::NotFound},
        {"GET", path("/other"), "", ResultStatus::NotFound},
        {"GET", path("/instances/" + unknown), "", ResultStatus::NotFound},
        {"GET", path("/instances/not-a-uuid/objects"), "", ResultStatus::NotFound},
        {"GET", path("/objects/abc"), "", ResultStatus::BadRequest},
        {"GET", path("/objects/99999"), "", ResultStatus::NotFound},
        {"GET", path("/objects/-1"), "", ResultStatus::NotFound},
        {"GET", path("/instances/" + unknown + "/objects/-1"), "", ResultStatus::NotFound},
        // A write to a path that names nothing: 404 whatever the body.
        {"PUT", "/api/v1/devices/" + unknown + "/objects/1", "not json", ResultStatus::NotFound},
        {"POST", "/api/v1/devices/" + unknown, "not json", ResultStatus::NotFound},
        {"PUT", "/api/v1/devices/not-a-uuid/objects/1", "{", ResultStatus::NotFound},
        {"PUT", path("/objects/-1"), "not json", ResultStatus::NotFound},
        {"PUT", path("/objects/99999"), "not json", ResultStatus::NotFound},
        {"PUT", path("/instances/" + unknown), "not json", ResultStatus::NotFound},
        {"PUT", path("/other"), "not json", ResultStatus::NotFound},
        {"GET", path("/objects/1/more"), "", ResultStatus::NotFound},
        {"PUT", path("/objects"), "{}", ResultStatus::NotFound},
        {"POST", path("/instances"), "{}", ResultStatus::NotFound},
        {"PUT", path(""), "{}", ResultStatus::BadRequest},
        {"PUT", path("/objects/1"), R"({"ObjectNumber":2})", ResultStatus::BadRequest},
        {"PUT", "/api/v1/devices", "{}", ResultStatus::NotFound},
        {"PUT", "/api/v1/system", "{}", ResultStatus::NotFound},
        {"GET", "/api/v1/system/other", "", ResultStatus::NotFound},
        {"GET", "/api/v1/system/devices/more", "", ResultStatus::NotFound},
        {"POST", "/api/v1/system/devices", "{}", ResultStatus::BadRequest},
        {"POST", "/api/v1/system/devices", "[]", ResultStatus::BadRequest},
        {"POST", "/api/v1/system/devices", R"({"id":")" + unknown + "\"}", ResultStatus::NotFound},
        {"DELETE", "/api/v1/system/devices/" + unknown, "", ResultStatus::NotFound},
        {"DELETE", "/api/v1/system/devices/not-a-uuid", "", ResultStatus::NotFound},
        {"DELETE", path("").replace(0, 15, "/api/v1/system/devices") + "/x", "",
         ResultStatus::NotFound},
        {"GET", "/api/v1/components/DeviceLayerImpl", "", ResultStatus::NotFound},
        {"GET", "/api/v1/components/vosk/other", "", ResultStatus::NotFound},
        {"PUT", "/api/v1/components", "x", ResultStatus::NotFound},
        {"DELETE", "/api/v1/components", "", ResultStatus::NotFound},
        {"POST", "/api/v1/components/vosk", "vosk", ResultStatus::NotFound},
        {"POST", "/api/v1/components", "NoSuchComponent", ResultStatus::BadRequest},
        {"PUT", "/api/v1/components/vosk/settings", "{", ResultStatus::BadRequest},
    };
    for (const auto& c : cases) {
        // A row must be answered and not throw: an exception here would end the test and leave the
        // remaining rows unchecked.
        const auto result = call(c.method, c.path, c.body);
        EXPECT_EQ(result.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(result.body, "") << c.method << " " << c.path;
    }
    // Nothing of the above changed the system.
    EXPECT_EQ(call("GET", "/api/v1/system/devices").body, "[]");
    // The failed loads, the refused settings and the misplaced deletes have left the one component
    // of SetUp in place.
    EXPECT_EQ(json::parse(call("GET", "/api/v1/components").body), json::array({"vosk"}));
}

// Some unreadable input is not turned into a status: the exception leaves the router, and whoever
// calls it has to catch it. The exception types are therefore part of what callers depend on.
TEST_F(ApiRouter, LeavesRequestsItCannotReadToTheCaller) {
    // All digits, but too large for a 32-bit object number; 99999 fits and is answered with
    // NotFound.
    EXPECT_THROW(call("GET", path("/objects/99999999999")), std::out_of_range);
    // Object 1 exists, so the body does get parsed here, unlike for the missing objects in the
    // table above.
    EXPECT_THROW(call("PUT", path("/objects/1"), "not json"), json::parse_error);
    EXPECT_THROW(call("POST", "/api/v1/system/devices", "{"), json::parse_error);
    // Valid JSON whose id is no UUID throws, whereas a valid UUID that names no device is answered
    // with NotFound.
    EXPECT_THROW(call("POST", "/api/v1/system/devices", R"({"id":"nonsense"})"),
                 std::invalid_argument);
}

// By default nlohmann::json throws when it writes a string that is not valid UTF-8, so one bad
// label could make a whole listing fail. Both ways of reading an object must replace the bad bytes
// instead.
TEST_F(ApiRouter, TextsThatAreNotUtf8AreAnsweredWithReplacementCharacters) {
    const auto number = objectOf("Dev.Channels.3.Mute");
    const auto device =
        Common::backendDeviceLayer()->GetDeviceManager().GetDevice(Common::deviceIdFromText("amp"));
    {
        // Held only for this block, while the object is changed directly; it is released before
        // the requests below go through the router.
        std::lock_guard lock(*device->GetLock());
        // The listing gave only the number, so the class part of the identification is left at its
        // defaults.
        auto object = std::dynamic_pointer_cast<OCAModel::IOcaWorker>(
            device->GetActiveInstance().instance->GetObject({number, {}}).lock());
        // Null if the object is gone or is not an IOcaWorker; the test must stop before the
        // pointer is used.
        ASSERT_TRUE(object);
        // A lone continuation byte and a truncated two-byte sequence around plain text.
        ASSERT_EQ(object->SetLabel("A\x80"
                                   "B\xC3"),
                  OCAModel::OcaStatusOK);
    }
    // Each bad sequence becomes one U+FFFD, whose UTF-8 bytes are EF BF BD. The literals are split
    // before B because B is a hex digit and would otherwise be read as part of the escape in front
    // of it.
    const std::string replaced =
        "A\xEF\xBF\xBD"
        "B\xEF\xBF\xBD";
    // The object on its own and the listing below are separate requests, so both are checked.
    const auto single = call("GET", path("/objects/" + std::to_string(number)));
    ASSERT_EQ(single.status, ResultStatus::Ok);
    EXPECT_EQ(json::parse(single.body).at("Label"), replaced);

    const auto listing = call("GET", path("/objects"));
    ASSERT_EQ(listing.status, ResultStatus::Ok);
    // Without this flag a listing that lacks the object would pass, as the loop would compare
    // nothing.
    bool found = false;
    for (const auto& object : json::parse(listing.body)) {
        if (object.at("ObjectNumber") != number) continue;
        found = true;
        EXPECT_EQ(object.at("Label"), replaced);
    }
    EXPECT_TRUE(found);
    EXPECT_NE(listing.body.find("\"A\xEF\xBF\xBD"
                                "B\xEF\xBF\xBD\""),
              std::string::npos);
}

TEST_F(ApiRouter, ProjectRecallFailuresNameTheirCauseInTheBody) {
    // Nothing has been recalled as a project yet, so there is no earlier state to go back to and
    // the request fails.
    const auto history = call("DELETE", "/api/v1/system");
    EXPECT_EQ(history.status, ResultStatus::InternalError);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(history.body.rfind("Recall system failed! Error: Internal. Details: ", 0), 0u)
        << history.body;
    // Longer than the prefix alone, so some detail must follow it.
    EXPECT_GT(history.body.size(),
              std::string("Recall system failed! Error: Internal. Details: ").size());

    // The payload itself is at fault here, so the status is BadRequest and not InternalError.
    const auto garbage = call("POST", "/api/v1/system", "garbage");
    EXPECT_EQ(garbage.status, ResultStatus::BadRequest);
    EXPECT_EQ(garbage.body.rfind("Recall system failed! Error: Mailformed payload. Details: ", 0),
              0u)
        << garbage.body;

    // A stored package recalls, after which the history holds it.
    const auto stored = call("GET", "/api/v1/system");
    // Fatal, because the body is posted back below and would be meaningless after a failed read.
    ASSERT_EQ(stored.status, ResultStatus::Ok);
    EXPECT_FALSE(stored.headers.empty());
    EXPECT_EQ(call("POST", "/api/v1/system", stored.body).status, ResultStatus::Ok);
    // The same request failed at the top of this test; the recall just made is what lets it
    // succeed now.
    EXPECT_EQ(call("DELETE", "/api/v1/system").status, ResultStatus::Ok);
}

TEST_F(ApiRouter, ComponentsAreListedLoadedReadWrittenAndUnloaded) {
    // The body is the bare component name, not JSON.
    EXPECT_EQ(call("POST", "/api/v1/components", "DeviceLayerImpl").status, ResultStatus::Ok);
    const auto names = json::parse(call("GET", "/api/v1/components").body);
    // The order is that of loading: sorted by name, DeviceLayerImpl would come first.
    EXPECT_EQ(names, json::array({"vosk", "DeviceLayerImpl"}));
    const auto layer = call("GET", "/api/v1/components/DeviceLayerImpl");
    ASSERT_EQ(layer.status, ResultStatus::Ok);
    EXPECT_EQ(json::parse(layer.body).at("id"), "DeviceLayerImpl");

    const auto vosk = json::parse(call("GET", "/api/v1/components/vosk").body);
    EXPECT_EQ(vosk.at("id"), "vosk");
    // Within the component's description the settings are a string that holds JSON, hence the
    // second parse. The /settings path below returns that JSON directly and needs one parse.
    EXPECT_EQ(json::parse(vosk.at("settings").get<std::string>()).at("network"), "127.0.0.1");
    EXPECT_EQ(call("PUT", "/api/v1/components/vosk/settings", R"({"network":"offline"})").status,
              ResultStatus::Ok);
    EXPECT_EQ(json::parse(call("GET", "/api/v1/components/vosk/settings").body).at("network"),
              "offline");

    // Unloading shuts the extension down; it is no longer listed.
    EXPECT_EQ(call("DELETE", "/api/v1/components/vosk").status, ResultStatus::Ok);
    // The component's own path is gone as well, not just its entry in the list.
    EXPECT_EQ(call("GET", "/api/v1/components/vosk").status, ResultStatus::NotFound);
    EXPECT_EQ(json::parse(call("GET", "/api/v1/components").body),
              json::array({"DeviceLayerImpl"}));
}

// Settings are refused as a project recall refuses them when they nest deeper than the bound,
// also in a JSON text that one of their strings holds; the component never reads them.
TEST_F(ApiRouter, ComponentSettingsNestedTooDeeplyAreABadRequestAndChangeNothing) {
    // Loaded because the last case writes to its settings; without it that path would name no
    // component.
    ASSERT_EQ(call("POST", "/api/v1/components", "DeviceLayerImpl").status, ResultStatus::Ok);
    // Brackets only: a depth of 2 gives [[]].
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const std::size_t bound = Common::kMaxDataNesting;
    struct Case {
        std::string component;
        std::string settings;
        ResultStatus status;
    };
    // The settings object is itself one level, so bound - 1 brackets inside it reach the bound
    // exactly and bound brackets exceed it by one. JSON held in a string is measured on its own:
    // there bound brackets still pass and bound + 1 do not. The last case would cost a recursive
    // reader a million nested calls, so it must be turned away before one sees it.
    const std::vector<Case> cases{
        {"vosk", R"({"network":"offline","kept":)" + nested(bound - 1) + "}", ResultStatus::Ok},
        {"vosk", R"({"network":"offline","kept":)" + nested(bound) + "}", ResultStatus::BadRequest},
        {"vosk", R"({"network":"offline","held":")" + nested(bound) + "\"}", ResultStatus::Ok},
        {"vosk", R"({"network":"offline","held":")" + nested(bound + 1) + "\"}",
         ResultStatus::BadRequest},
        {"DeviceLayerImpl", R"({"log_level":)" + nested(1'000'000) + "}", ResultStatus::BadRequest},
    };
    for (const auto& c : cases) {
        const std::string path = "/api/v1/components/" + c.component + "/settings";
        // Read anew for each case, since the accepted cases change the settings in between.
        const auto before = call("GET", path).body;
        // Only the first 60 characters are printed on failure; the last case is about two million
        // characters long.
        EXPECT_EQ(call("PUT", path, c.settings).status, c.status) << c.settings.substr(0, 60);
        if (c.status != ResultStatus::Ok) {
            EXPECT_EQ(call("GET", path).body, before) << c.settings.substr(0, 60);
        }
    }
    // The third case was the last one accepted for vosk, so its text must still be there after the
    // refused fourth.
    EXPECT_EQ(json::parse(call("GET", "/api/v1/components/vosk/settings").body).at("held"),
              nested(bound));
}

TEST_F(ApiRouter, ObjectListingReachesEveryObjectOnceInAscendingOrder) {
    const auto listing = json::parse(call("GET", path("/objects")).body);
    // Kept in the order of the listing, because that order is what is tested.
    std::vector<std::int64_t> numbers;
    for (const auto& object : listing) numbers.push_back(object.at("ObjectNumber"));
    ASSERT_FALSE(numbers.empty());
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // is_sorted also accepts equal neighbours, as in 1, 100, 100. In a sorted list duplicates are
    // adjacent, so finding no equal pair proves that each number occurs once.
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(numbers.front(), 1);
    // 1 and 100 are the two objects the walk starts from, so both must be listed.
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 100), numbers.end());
    // Every channel's objects are there: the tree is walked through the blocks' members.
    for (int channel = 0; channel < 8; ++channel) {
        // objectOf reports a missing role by name, and returns the 0 that is ruled out here.
        EXPECT_NE(objectOf("Dev.Channels." + std::to_string(channel) + ".ImpedanceSweep.Data"), 0u);
    }
    // The same listing through the active instance's own path.
    const auto instances = json::parse(call("GET", path("/instances")).body);
    // Fatal, because the first element is used next.
    ASSERT_EQ(instances.size(), 1u);
    const std::string instance = instances[0].at("UUID");
    std::vector<std::int64_t> same;
    for (const auto& object :
         json::parse(call("GET", path("/instances/" + instance + "/objects")).body)) {
        same.push_back(object.at("ObjectNumber"));
    }
    // Compares the order as well as the numbers.
    EXPECT_EQ(same, numbers);
}

TEST_F(ApiRouter, AValueTheDeviceRefusesIsABadRequestAndChangesNothing) {
    const std::string attenuation =
        path("/objects/" + std::to_string(objectOf("Dev.Channels.2.Attenuation")));
    // Sets a known value for the final check to find again.
    EXPECT_EQ(call("PUT", attenuation, R"({"Gain":-6.0})").status, ResultStatus::Ok);
    // One value lies below the accepted -6.0 and one above it, so both directions are covered.
    for (const auto* refused : {R"({"Gain":-61.0})", R"({"Gain":0.5})"}) {
        EXPECT_EQ(call("PUT", attenuation, refused).status, ResultStatus::BadRequest) << refused;
    }
    // A refused value must not be stored in a clamped form either. -6.0 has an exact binary form,
    // so plain equality is enough.
    EXPECT_EQ(json::parse(call("GET", attenuation).body).at("Gain"), -6.0);
}

TEST_F(ApiRouter, SubscriptionPathsNameTheirEvents) {
    auto listener = std::make_shared<CountingListener>();
    const std::string mute = path("/objects/" + std::to_string(objectOf("Dev.Channels.0.Mute")));
    const std::string event = R"({"DefLevel":1,"EventIndex":1})";
    // Subscriptions to the device lists or to one device need no body, while those to an object
    // name their event in it. A malformed id is a BadRequest here, although plain requests answer
    // it with NotFound. An object path without /subscriptions at its end is NotFound.
    const std::vector<std::tuple<std::string, std::string, ResultStatus>> cases{
        {"/api/v1/devices/subscriptions", "", ResultStatus::Ok},
        {"/api/v1/system/devices/subscriptions", "", ResultStatus::Ok},
        {path("/subscriptions"), "", ResultStatus::Ok},
        {"/api/v2/devices/subscriptions", "", ResultStatus::UnsupportedVersion},
        {"/api/v1/subscriptions", "", ResultStatus::NotFound},
        {"/api/v1/devices/subscriptions/more", "", ResultStatus::NotFound},
        {"/api/v1/devices/not-a-uuid/subscriptions", "", ResultStatus::BadRequest},
        {path("/objects/abc/subscriptions"), event, ResultStatus::BadRequest},
        {path("/objects/1"), event, ResultStatus::NotFound},
        {path("/instances/x/objects/1/subscriptions"), event, ResultStatus::BadRequest},
        {"/api/v1/devices/" + Common::uuidToText(Common::randomUuid()) + "/objects/1/subscriptions",
         event, ResultStatus::NotFound},
    };
    for (const auto& [target, body, status] : cases) {
        EXPECT_EQ(api().subscribe(target, body, listener).status, status) << target;
    }
    // Extra text after an object's /subscriptions throws, whereas after /devices/subscriptions it
    // is answered with NotFound.
    EXPECT_THROW(api().subscribe(mute + "/subscriptions/more", event, listener),
                 std::runtime_error);
}

TEST_F(ApiRouter, ObjectSubscriptionsDeliverPropertyChangesUntilUnsubscribed) {
    auto listener = std::make_shared<CountingListener>();
    const std::string mute = path("/objects/" + std::to_string(objectOf("Dev.Channels.0.Mute")));
    ASSERT_EQ(api()
                  .subscribe(mute + "/subscriptions", R"({"DefLevel":1,"EventIndex":1})", listener)
                  .status,
              ResultStatus::Ok);
    EXPECT_EQ(call("PUT", mute, R"({"Setting":true})").status, ResultStatus::Ok);
    // The event may arrive after the write has been answered, so the count is awaited and not read
    // at once.
    EXPECT_TRUE(waitFor([&] { return listener->count == 1; }));

    // Unsubscribing names no event; it ends the property-change subscription.
    EXPECT_EQ(api().unsubscribe(mute + "/subscriptions", listener).status, ResultStatus::Ok);
    // The mute does change again, so a subscription that was still alive would have an event to
    // deliver.
    EXPECT_EQ(call("PUT", mute, R"({"Setting":false})").status, ResultStatus::Ok);
    // A later subscription on another channel shows that events are still flowing.
    auto witness = std::make_shared<CountingListener>();
    // Checking the first listener right after the write would prove little, as its event might
    // still be on the way. Waiting for the witness's later event gives a stray one time to arrive.
    const std::string other = path("/objects/" + std::to_string(objectOf("Dev.Channels.1.Mute")));
    api().subscribe(other + "/subscriptions", R"({"DefLevel":1,"EventIndex":1})", witness);
    call("PUT", other, R"({"Setting":true})");
    EXPECT_TRUE(waitFor([&] { return witness->count == 1; }));
    // Still the one event from before unsubscribing.
    EXPECT_EQ(listener->count, 1);
}

// The object listing is kept while the instance's values are unchanged. Whatever changes them
// (writes through this interface, the unit's own panel), the
// listing must be the objects as each is answered on its own.
TEST_F(ApiRouter, AnObjectListingIsAlwaysTheObjectsAsTheyAreNow) {
    const auto device = Common::deviceIdFromText("amp");
    // Looks the instance up at each call, so no pointer to it is held from step to step. Null if
    // the active instance is not a simulated amplifier.
    const auto unit = [&] {
        auto& devices = backend->deviceLayer()->GetDeviceManager();
        return std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
            devices.GetDevice(device)->GetActiveInstance().instance);
    };
    // Fetches each listed object singly, in the order of the listing, and compares the two arrays
    // whole. A fatal assertion in here leaves only the lambda, so the loop below has to check for
    // failures itself.
    const auto expectCurrent = [&](const std::string& after) {
        const auto listing = json::parse(call("GET", path("/objects")).body);
        ASSERT_FALSE(listing.empty());
        json one = json::array();
        for (const auto& object : listing) {
            const auto number = object.at("ObjectNumber").get<std::uint32_t>();
            one.push_back(
                json::parse(call("GET", path("/objects/" + std::to_string(number))).body));
        }
        EXPECT_EQ(listing, one) << after;
    };
    const std::string attenuation =
        path("/objects/" + std::to_string(objectOf("Dev.Channels.2.Attenuation")));
    // A fixed seed gives the same steps in each run, so a failing step can be repeated.
    std::mt19937 random(1215);
    for (int step = 0; step < 40; ++step) {
        // Makes sure a listing from before the change has been written. If the change failed to
        // outdate it, expectCurrent would get the old text and see the difference.
        call("GET", path("/objects"));
        std::string what;
        if (step % 2 == 0) {
            what = "a write";
            // The cast comes before the minus because random() is unsigned: negating 6 there would
            // wrap round to a huge number. The gains run from 0 down to -39.
            const json body = {{"Gain", -static_cast<double>(random() % 40)}};
            ASSERT_EQ(call("PUT", attenuation, body.dump()).status, ResultStatus::Ok);
        } else {
            auto amp = unit();
            ASSERT_NE(amp, nullptr);
            // A copy, so the iterator and the references taken from it stay valid while
            // ChangeSetting alters the instance.
            const auto settings = amp->Settings();
            auto it = settings.begin();
            // The remainder keeps the position below the size; there must be at least one setting.
            std::advance(it, random() % settings.size());
            what = "the panel's change of " + it->first;
            const auto& value = it->second;
            // The new value keeps the kind of the old one: a boolean is flipped, a string becomes
            // a text unique to the step, such as "p7", and anything else becomes 0 or 1.
            amp->ChangeSetting(it->first, value.is_boolean()  ? json(!value.get<bool>())
                                          : value.is_string() ? json("p" + std::to_string(step))
                                                              : json(random() % 2));
        }
        expectCurrent("step " + std::to_string(step) + ": " + what);
        // Stops at the first bad step, whose message names the change that caused it.
        if (HasFailure()) return;
    }
}

}  // namespace
