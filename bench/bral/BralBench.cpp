#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "BRALFrame.hpp"
#include "BRALPermMapSeqIDGenerator.hpp"
#include "DeviceLayerImpl.hpp"
#include "IBRALChannel.hpp"
#include "Logger.hpp"
#include "VoskExtension.hpp"
#include "ZeltoIDGenerator.hpp"
#include "ZeltoSubscriptionManager.hpp"

namespace {

constexpr const char* kIdentifier = "bench-amp";
constexpr const char* kModel = "VRA 7H99";  // 8 channels, every feature

// One simulated amplifier, managed, as the service would have it.
class Amplifier {
  public:
    Amplifier() {
        Logger::setLogLevel(Logger::LogLevel::Warning);
        const nlohmann::json settings = {
            {"network", "127.0.0.1"},
            {"simulation",
             {{"drift_ms", 0}, {"devices", {{{"identifier", kIdentifier}, {"model", kModel}}}}}}};
        {
            auto lock = layer->AcquireInitializationLock();
            extension->recall(Common::bytesFromText(settings.dump()));
            extension->recallDevices(*layer, {});
        }
        extension->Flush();
        const auto uuid = Common::deviceIdFromText(kIdentifier);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (layer->GetUnmanagedDeviceUUIDs().empty()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no device");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        layer->ManageDevice(uuid);
        device = layer->GetDevice(uuid);
        std::lock_guard lock(*device->GetLock());
        active = device->GetActiveInstance();
    }
    ~Amplifier() {
        extension->shutdown();
        subscriptions.RemoveAllSubscriptions();
    }

    std::shared_ptr<BRAL::BRALFrame> Frame() {
        BRAL::BRALDeviceContext context;
        context.subscriptions = &subscriptions;
        context.devices = layer.get();
        return BRAL::BRALFrame::create(context, generator, device, active);
    }

    Common::ZeltoSubscriptionManager subscriptions{
        [this](const boost::uuids::uuid& uuid) { return layer->GetDevice(uuid); }};
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer =
        std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<VoskExtension::VoskExtension> extension =
        std::make_shared<VoskExtension::VoskExtension>();
    std::shared_ptr<BRAL::BRALPermMapSeqIDGenerator> generator =
        std::make_shared<BRAL::BRALPermMapSeqIDGenerator>(1);
    std::shared_ptr<Common::IDevice> device;
    Common::DeviceInstanceEntry active;
};

Amplifier& amplifier() {
    static Amplifier instance;
    return instance;
}

// The whole frame: every frame binding, the channels' monitoring and bridge state.
void BM_FrameJSON(benchmark::State& state) {
    auto frame = amplifier().Frame();
    std::size_t members = 0;
    for (auto _ : state) {
        auto json = frame->toJSON();
        members = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["members"] = static_cast<double>(members);
}
BENCHMARK(BM_FrameJSON)->Unit(benchmark::kMicrosecond);

// One channel: the frame summary, every channel binding and the routing.
void BM_ChannelJSON(benchmark::State& state) {
    auto frame = amplifier().Frame();
    auto channel = frame->channels().at(3);
    std::size_t members = 0;
    for (auto _ : state) {
        auto json = channel->toJSON();
        members = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["members"] = static_cast<double>(members);
}
BENCHMARK(BM_ChannelJSON)->Unit(benchmark::kMicrosecond);

// Every channel of the frame, as the channel listing answers them.
void BM_AllChannelsJSON(benchmark::State& state) {
    auto frame = amplifier().Frame();
    const auto channels = frame->channels();
    for (auto _ : state) {
        for (const auto& channel : channels) benchmark::DoNotOptimize(channel->toJSON());
    }
    state.counters["channels"] = static_cast<double>(channels.size());
}
BENCHMARK(BM_AllChannelsJSON)->Unit(benchmark::kMicrosecond);

// A frame with its 8 channels: bindings, role maps, subscriptions; and its release.
void BM_BuildFrame(benchmark::State& state) {
    auto& amp = amplifier();
    std::size_t bindings = 0;
    for (auto _ : state) {
        auto frame = amp.Frame();
        bindings = frame->channels().size();
        benchmark::DoNotOptimize(frame);
    }
    state.counters["channels"] = static_cast<double>(bindings);
}
BENCHMARK(BM_BuildFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
