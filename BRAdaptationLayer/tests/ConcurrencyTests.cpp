#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>

#include "BRALExceptions.hpp"
#include "BRALTestSupport.hpp"

namespace {

using namespace BRALTests;
using nlohmann::json;

class FramesUnderLoad : public FrameFixture {
  protected:
    void SetUp() override { StartFleet({{"a", "VRA 7H99"}, {"b", "TX 6:9S"}}); }
};

// Readers and writers on several threads while the extension delivers events of another
// client's writes; then the devices go away under them. Every failure is one of the frame's own,
// and once the devices are gone every operation says so.
TEST_F(FramesUnderLoad, ReadsAndWritesWhileEventsFlowAndTheDeviceIsDropped) {
    auto a = MakeFrame("a");
    auto b = MakeFrame("b");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // Rounds each reader and writer has begun.
    std::array<std::atomic<int>, 4> rounds{};
    std::mutex failuresMutex;
    std::set<std::string> failures;
    const auto record = [&](const std::string& text) {
        std::lock_guard lock(failuresMutex);
        failures.insert(text);
    };
    const auto guarded = [&](auto&& body) {
        try {
            body();
        } catch (const BRAL::BRALObjectException& e) {
            record(e.message());
        } catch (const std::exception& e) {
            record(std::string("unexpected: ") + e.what());
        }
    };

    std::vector<std::thread> threads;
    std::size_t next = 0;
    for (const auto& frame : {a, b}) {
        threads.emplace_back([&, frame, started = &rounds[next++]] {
            while (!stop) {
                ++*started;
                guarded([&] {
                    frame->toJSON();
                    for (const auto& channel : frame->channels()) channel->toJSON();
                    ++reads;
                });
            }
        });
        threads.emplace_back([&, frame, started = &rounds[next++]] {
            int n = 0;
            while (!stop) {
                ++*started;
                guarded([&] {
                    const auto channels = frame->channels();
                    if (channels.empty()) return;
                    channels[n % channels.size()]->update(json{{"mute", n % 2 == 0}, {"zone", n}});
                    frame->update(json{{"selected", n % 3 == 0}, {"room", std::to_string(n)}});
                    frame->storeJSON();
                });
                ++n;
            }
        });
    }
    // Another client changes the devices meanwhile; each change comes back as an event.
    auto attenuation = Hardware<OCAModel::IOcaGain>("a", "Dev.Channels.3.Attenuation");
    auto mute = Hardware<OCAModel::IOcaBooleanActuator>("b", "Dev.Channels.1.Mute");
    threads.emplace_back([&] {
        int n = 0;
        while (!stop) {
            attenuation->SetGain(-static_cast<float>(n % 40));
            mute->SetSetting(n % 2 == 1);
            ++n;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    ASSERT_TRUE(waitFor([&] { return reads > 50 && listener->Changes().size() > 20; }));
    layer->DisposeDevices();
    // Operations in flight hold the device until they end; nothing holds it for longer.
    EXPECT_TRUE(waitFor([&] { return a->device().expired() && b->device().expired(); }));
    // Every reader and writer then runs a whole round against the dropped devices.
    std::array<int, 4> dropped{};
    for (std::size_t i = 0; i < rounds.size(); ++i) dropped[i] = rounds[i];
    EXPECT_TRUE(waitFor([&] {
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            if (rounds[i] < dropped[i] + 2) return false;
        }
        return true;
    }));
    stop = true;
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures, std::set<std::string>{"Frame no longer exist"});
    for (const auto& frame : {a, b}) {
        try {
            frame->toJSON();
            ADD_FAILURE() << "a dropped device still answers";
        } catch (const BRAL::BRALFrameException& e) {
            EXPECT_EQ(e.message(), "Frame no longer exist");
            EXPECT_EQ(e.id(), frame->id());
        }
        for (const auto& channel : frame->channels()) {
            EXPECT_THROW(channel->update(json{{"mute", true}}), BRAL::BRALFrameException);
        }
    }
    // Every event that reached the listener is well formed.
    for (const auto& text : listener->Texts()) {
        if (text == "project_dirty") continue;
        // Events of the devices that came in while they were dropped.
        if (text.rfind("application_error", 0) == 0) {
            EXPECT_EQ(json::parse(text.substr(17)), json({{"error", "Frame no longer exist"}}));
            continue;
        }
        ASSERT_EQ(text.rfind("application/json", 0), 0u) << text;
        const auto events = json::parse(text.substr(16)).at("events");
        for (const auto& e : events) EXPECT_EQ(e["obj"]["id"], e["path"]["id"]);
    }
}

}  // namespace
