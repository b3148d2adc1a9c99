// Many clients at once against the running service: readers of object listings, writers of
// properties, subscribers of an open stream and project recalls run side by side until each kind
// has been answered a number of times. Every request must get a complete answer, and the service
// must serve as before once they are done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ServiceFixture.hpp"

using nlohmann::json;

namespace e2e {
namespace {

const std::string kPropertyChanged = R"({"DefLevel":1,"EventIndex":1})";

// What the clients of one kind met: the statuses answered and the requests left unanswered.
struct Tally {
    std::mutex mutex;
    std::map<std::string, std::map<int, int>> statuses;
    std::vector<std::string> failures;

    void record(const std::string& kind, const std::function<HttpResponse()>& request) {
        try {
            const auto response = request();
            std::lock_guard lock(mutex);
            ++statuses[kind][response.status];
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failures.push_back(kind + ": " + e.what());
        }
    }

    // Whether every kind has been answered at least `least` times.
    bool answered(const std::vector<std::string>& kinds, int least) {
        std::lock_guard lock(mutex);
        for (const auto& kind : kinds) {
            int total = 0;
            for (const auto& [status, count] : statuses[kind]) total += count;
            if (total < least) return false;
        }
        return true;
    }
};

// Reads the stream, as a client of it does, until every kind of request has been answered
// `least` times (or a generous deadline passes, which the tally then shows).
void runUntilAnswered(SseStream& stream, Tally& tally, const std::vector<std::string>& kinds,
                      int least) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!tally.answered(kinds, least) && std::chrono::steady_clock::now() < deadline) {
        stream.drain(100ms);
    }
}

using ConcurrencyEndToEnd = ServiceFixture;

TEST_F(ConcurrencyEndToEnd, ClientsSideBySideAllGetCompleteAnswers) {
    // The objects every client works on, learned while the service is quiet. A recall keeps
    // the devices' identities and object numbers.
    std::vector<std::string> devices;
    std::vector<std::string> mutes;
    for (const auto& identifier : fleet_) {
        devices.push_back(deviceUuid(identifier));
        mutes.push_back("/api/v1/devices/" + devices.back() + "/objects/" +
                        std::to_string(objectWithRole(devices.back(), "Dev.Channels.0.Mute")));
    }
    ASSERT_EQ(post("/api/v1/system/devices", json({{"id", devices[0]}}).dump()).status, 200);
    ASSERT_EQ(post("/api/v1/system/devices", json({{"id", devices[3]}}).dump()).status, 200);

    SseStream stream(port());
    const Headers connection = {{"X-Zelto-Event-Connection-ID", stream.connectionId()}};
    const std::uint16_t service = port();
    Tally tally;
    std::atomic<bool> running{true};
    std::vector<std::thread> clients;

    for (int reader = 0; reader < 2; ++reader) {
        clients.emplace_back([&, reader] {
            for (std::size_t i = reader; running; ++i) {
                tally.record("listing", [&] {
                    return httpRequest(
                        service, "GET",
                        "/api/v1/devices/" + devices[i % devices.size()] + "/objects");
                });
                tally.record("devices",
                             [&] { return httpRequest(service, "GET", "/api/v1/devices"); });
            }
        });
    }
    clients.emplace_back([&] {
        for (std::size_t i = 0; running; ++i) {
            tally.record("write", [&] {
                return httpRequest(service, "PUT", mutes[i % mutes.size()],
                                   json({{"Setting", i % 2 == 0}}).dump());
            });
        }
    });
    clients.emplace_back([&] {
        for (std::size_t i = 0; running; ++i) {
            const std::string path = mutes[i % mutes.size()] + "/subscriptions";
            tally.record("subscribe", [&] {
                return httpRequest(service, "POST", path, kPropertyChanged, connection);
            });
            tally.record("unsubscribe",
                         [&] { return httpRequest(service, "DELETE", path, {}, connection); });
            tally.record("subscribe", [&] {
                return httpRequest(service, "POST", "/api/v1/devices/subscriptions", {},
                                   connection);
            });
        }
    });
    clients.emplace_back([&] {
        while (running) {
            HttpResponse package;
            tally.record("store", [&] {
                package = httpRequest(service, "GET", "/api/v1/system");
                return package;
            });
            if (package.status != 200) continue;
            tally.record("recall", [&] {
                return httpRequest(service, "POST", "/api/v1/system", package.body);
            });
        }
    });

    runUntilAnswered(stream, tally,
                     {"listing", "devices", "write", "subscribe", "unsubscribe", "store", "recall"},
                     10);
    running = false;
    for (auto& client : clients) client.join();

    EXPECT_TRUE(tally.failures.empty())
        << tally.failures.size() << " requests unanswered, first: " << tally.failures.front();
    // Devices come and go with each recall, so a request may find its device missing; any
    // other answer is a fault. What subscriptions answer meanwhile is checked on its own below.
    const std::map<std::string, std::set<int>> allowed = {
        {"listing", {200, 404}}, {"devices", {200}}, {"write", {200, 404}},
        {"store", {200}},        {"recall", {200}},
    };
    for (const auto& [kind, statuses] : allowed) {
        const auto& seen = tally.statuses[kind];
        int total = 0;
        for (const auto& [status, count] : seen) {
            total += count;
            EXPECT_TRUE(statuses.count(status))
                << kind << " answered " << status << " " << count << " times";
        }
        EXPECT_GE(total, 10) << "too few " << kind << " requests ran";
    }
    for (const std::string kind : {"subscribe", "unsubscribe"}) {
        EXPECT_TRUE(tally.answered({kind}, 10)) << "too few " << kind << " requests ran";
    }
    // Afterwards the service serves as before: the fleet is there, with the managed devices of
    // the recalled project, and a new stream gets its events.
    EXPECT_TRUE(waitUntil([&] { return deviceUuids().size() == fleet_.size(); }))
        << getJson("/api/v1/devices");
    auto managed = getJson("/api/v1/system/devices").get<std::vector<std::string>>();
    std::sort(managed.begin(), managed.end());
    std::vector<std::string> expected = {devices[0], devices[3]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(managed, expected);

    SseStream fresh(port());
    ASSERT_EQ(httpRequest(port(), "POST", mutes[1] + "/subscriptions", kPropertyChanged,
                          {{"X-Zelto-Event-Connection-ID", fresh.connectionId()}})
                  .status,
              200);
    const bool before = getJson(mutes[1]).at("Setting").get<bool>();
    ASSERT_EQ(put(mutes[1], json({{"Setting", !before}}).dump()).status, 200);
    const auto event = fresh.waitForEvent("Device.Event");
    ASSERT_TRUE(event) << fresh.body();
    EXPECT_EQ(json::parse(event->data).at("Data").at("PropertyValue"), !before);
}

// A subscription request that meets a device between its instances, while a recall brings the
// devices back, answers 404 as it does for a device that is not there.
TEST_F(ConcurrencyEndToEnd, SubscriptionsDuringRecallsAreNeverInternalErrors) {
    std::vector<std::string> paths;
    for (const auto& identifier : fleet_) {
        const std::string device = deviceUuid(identifier);
        paths.push_back("/api/v1/devices/" + device + "/objects/" +
                        std::to_string(objectWithRole(device, "Dev.Channels.0.Mute")) +
                        "/subscriptions");
    }
    // Managed devices get a new instance with each recall.
    for (const auto& device : {deviceUuid(fleet_[0]), deviceUuid(fleet_[3])}) {
        ASSERT_EQ(post("/api/v1/system/devices", json({{"id", device}}).dump()).status, 200);
    }
    const auto package = get("/api/v1/system");
    ASSERT_EQ(package.status, 200);
    SseStream stream(port());
    const Headers connection = {{"X-Zelto-Event-Connection-ID", stream.connectionId()}};
    const std::uint16_t service = port();
    Tally tally;
    std::atomic<bool> running{true};
    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        while (running) {
            tally.record("recall", [&] {
                return httpRequest(service, "POST", "/api/v1/system", package.body);
            });
        }
    });
    for (std::size_t first = 0; first < 2; ++first) {
        clients.emplace_back([&, first] {
            for (std::size_t i = first; running; ++i) {
                const std::string& path = paths[i % paths.size()];
                tally.record("subscribe", [&] {
                    return httpRequest(service, "POST", path, kPropertyChanged, connection);
                });
                tally.record("unsubscribe",
                             [&] { return httpRequest(service, "DELETE", path, {}, connection); });
            }
        });
    }
    runUntilAnswered(stream, tally, {"recall", "subscribe", "unsubscribe"}, 10);
    running = false;
    for (auto& client : clients) client.join();

    EXPECT_TRUE(tally.failures.empty()) << tally.failures.front();
    for (const std::string kind : {"subscribe", "unsubscribe"}) {
        for (const auto& [status, count] : tally.statuses[kind]) {
            EXPECT_TRUE(status == 200 || status == 404)
                << kind << " answered " << status << " " << count << " times";
        }
    }
}

}  // namespace
}  // namespace e2e
