#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "AdaptationLayerSupport.hpp"

namespace {

using namespace BRALTests;
using Common::ResultStatus;
using nlohmann::json;

class AdaptationLayerUnderLoad : public AdaptationLayerFixture {};

// Clients reading frames and channels, writing channels, running jobs and recalling the project
// all at once while the devices report their changes: every request gets a complete answer,
// every event is well formed, and the model serves normally afterwards.
TEST_F(AdaptationLayerUnderLoad, ReadsWritesJobsAndARecallSideBySide) {
    StartFleet({{"a", "VRA 7H99"}, {"b", "TX 6:9S"}, {"c", "VRA 3H99"}});
    Refresh();
    ASSERT_TRUE(AllOnline());
    const auto package = bral->handleGet("/bral/api/system");
    ASSERT_EQ(package.status, ResultStatus::Ok);
    std::vector<std::string> channels;
    for (const auto& channel : GetJSON("/bral/channels")) channels.push_back(channel["id"]);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> recalls{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    const auto check = [&](const Common::RequestResult& result, const std::string& what) {
        ++answered;
        // Frames may be gone or rebuilt for a moment while the recall runs: after it, each
        // device takes the instance of its unit and drops the one the frame is bound to, and
        // until the frame binds the new one its reads fail with the texts for a lost instance.
        if (result.status == ResultStatus::Ok || result.status == ResultStatus::NotFound) return;
        if (result.status == ResultStatus::InternalError) {
            for (const char* transient :
                 {"Frame no longer exist", "Invalid frame while reading device manager.",
                  "This property does not exist."}) {
                if (result.body.find(transient) != std::string::npos) return;
            }
        }
        std::lock_guard lock(failuresMutex);
        failures.push_back(what + ": " + std::to_string(static_cast<int>(result.status)) + " " +
                           result.body);
    };
    const auto parseBody = [&](const Common::RequestResult& result, const std::string& what) {
        if (result.status != ResultStatus::Ok) return;
        if (json::accept(result.body)) return;
        std::lock_guard lock(failuresMutex);
        failures.push_back(what + " answered no JSON: " + result.body);
    };

    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        while (!stop) {
            for (const char* path :
                 {"/bral/frames", "/bral/channels", "/bral/api/project_status"}) {
                const auto result = bral->handleGet(path);
                check(result, path);
                parseBody(result, path);
            }
        }
    });
    clients.emplace_back([&] {
        for (int n = 0; !stop; ++n) {
            const auto& channel = channels[n % channels.size()];
            const auto path = "/bral/channels/" + channel;
            check(bral->handlePut(path, json{{"mute", n % 2 == 0}, {"zone", n}}.dump()), path);
        }
    });
    clients.emplace_back([&] {
        for (int n = 0; !stop; ++n) {
            const auto channel = std::stoll(channels[n % channels.size()]);
            json job = {{"method", n % 5 == 0 ? "refresh" : "set_mute"},
                        {"frame_id", 1},
                        {"channel_id", channel},
                        {"mute", n % 2}};
            const auto registered = bral->handlePost("/bral/api/job/register", job.dump());
            check(registered, "register");
            job["id"] = json::parse(registered.body)["id"];
            check(bral->handlePost("/bral/api/job/start", job.dump()), "start");
        }
    });
    clients.emplace_back([&] {
        for (int n = 0; n < 3 && !stop; ++n) {
            check(bral->handlePost("/bral/api/system", package.body), "recall");
            ++recalls;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });

    // Progress, not speed: under a sanitizer on a loaded machine the answers come slowly. The
    // clients are joined whatever happens, so that a failure is reported, not a terminate.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((answered <= 300 || recalls < 3) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (auto& client : clients) client.join();
    ASSERT_GT(answered, 300);
    ASSERT_EQ(recalls, 3);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();

    for (const auto& text : listener->Texts()) {
        if (text == "project_dirty" || text == "project_up_to_date") continue;
        // A device event that reaches a channel between the instance swap and its rebinding
        // finds the lost instance's object gone: its binding reports that, as a property text.
        if (text.rfind("This property does not exist.(", 0) == 0 && text.back() == ')') continue;
        const auto json_start = text.find('{');
        ASSERT_NE(json_start, std::string::npos) << text;
        const auto prefix = text.substr(0, json_start);
        EXPECT_TRUE(prefix == "application/json" || prefix == "application_error") << text;
        EXPECT_TRUE(json::accept(text.substr(json_start))) << text;
    }

    // The model serves as before.
    ASSERT_TRUE(AllOnline());
    EXPECT_EQ(GetJSON("/bral/frames").size(), 3u);
    EXPECT_EQ(GetJSON("/bral/channels").size(), channels.size());
}

}  // namespace
