// Requests of the application interface wait for its model lock, some of them for seconds
// (choosing the discovery network holds the lock while the amplifiers are searched). Many of
// them at once must not hold up the routes that do not need the model, and each still gets its
// usual answer once its turn came.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

using BralWaitingRequestsEndToEnd = BralServiceFixture;

TEST_F(BralWaitingRequestsEndToEnd, RoutesWithoutTheModelAnswerWhileBralRequestsWait) {
    constexpr int kDiscoveries = 12;
    constexpr int kFrameListings = 8;
    // Long enough for every discovery request to have its turn, one after the other.
    constexpr int kQueuedTimeoutSeconds = 120;
    const auto frames = idsOf(refresh());
    ASSERT_FALSE(frames.empty());
    const std::string version = get("/api/version").body;
    ASSERT_FALSE(version.empty());

    const std::uint16_t service = port();
    std::atomic<int> discoveriesAnswered{0};
    std::mutex mutex;
    std::vector<HttpResponse> discoveries;
    std::vector<HttpResponse> listings;
    std::vector<std::string> failures;
    const auto record = [&](std::vector<HttpResponse>& into, const std::string& method,
                            const std::string& path, const std::string& body) {
        try {
            auto response = httpRequest(service, method, path, body, {}, kQueuedTimeoutSeconds);
            std::lock_guard lock(mutex);
            into.push_back(std::move(response));
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failures.push_back(method + " " + path + ": " + e.what());
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < kDiscoveries; ++i) {
        clients.emplace_back([&] {
            record(discoveries, "POST", "/bral/api/vosk_discovery_settings",
                   R"({"selected_ip":"127.0.0.1"})");
            ++discoveriesAnswered;
        });
    }
    for (int i = 0; i < kFrameListings; ++i) {
        clients.emplace_back([&] { record(listings, "GET", "/bral/frames", {}); });
    }

    // Once the first discovery request is answered the service has all of them: the rest wait
    // for the model, one after the other, each holding it while the amplifiers are searched.
    // The version must not wait behind them: it is answered before the next one is.
    const bool started = waitUntil([&] { return discoveriesAnswered > 0; }, 60s);
    std::vector<HttpResponse> versions;
    int outstanding = -1;
    if (started) {
        record(versions, "GET", "/api/version", {});
        outstanding = kDiscoveries - discoveriesAnswered;
    }
    for (auto& client : clients) client.join();
    ASSERT_TRUE(started) << "no discovery request was answered";
    ASSERT_EQ(versions.size(), 1U) << failures.front();
    EXPECT_EQ(versions.front().status, 200);
    EXPECT_EQ(versions.front().body, version);
    EXPECT_GE(outstanding, kDiscoveries - 1)
        << "the version was answered only after " << kDiscoveries - outstanding << " of "
        << kDiscoveries << " discovery requests";

    EXPECT_TRUE(failures.empty()) << failures.size() << " unanswered, first: " << failures.front();
    ASSERT_EQ(discoveries.size(), static_cast<std::size_t>(kDiscoveries));
    for (const auto& response : discoveries) {
        EXPECT_EQ(expectJson(response, "discovery"), json::object());
    }
    ASSERT_EQ(listings.size(), static_cast<std::size_t>(kFrameListings));
    for (const auto& response : listings) {
        EXPECT_EQ(idsOf(expectJson(response, "frames")), frames);
    }
    EXPECT_EQ(expectJson(get("/bral/api/vosk_discovery_settings"), "settings").at("selected_ip"),
              "127.0.0.1");
}

}  // namespace
}  // namespace e2e
