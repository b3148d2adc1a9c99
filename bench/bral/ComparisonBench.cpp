// The out-of-sync comparison of a whole project: 200 managed 8-channel amplifiers, each back on
// the network with one channel muted differently from the project, compared frame by frame as
// the "sync" request does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BRALFrame.hpp"
#include "BRALOutOfSyncComparison.hpp"
#include "BRALPermMapSeqIDGenerator.hpp"
#include "DeviceLayerImpl.hpp"
#include "IOcaActuators.hpp"
#include "Logger.hpp"
#include "VoskDeviceInstance.hpp"
#include "VoskExtension.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "subscriptions/ZeltoSubscriptionManager.hpp"

namespace {

constexpr int kAmplifiers = 200;
constexpr const char* kModel = "VRA 7H99";  // 8 channels, every feature

void waitFor(const std::function<bool()>& condition, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class OutOfSyncProject {
  public:
    OutOfSyncProject() {
        Logger::setLogLevel(Logger::LogLevel::Warning);
        nlohmann::json devices = nlohmann::json::array();
        for (int i = 0; i < kAmplifiers; ++i) {
            identifiers.push_back("sync-amp-" + std::to_string(i));
            devices.push_back({{"identifier", identifiers.back()}, {"model", kModel}});
        }
        const nlohmann::json settings = {{"network", "127.0.0.1"},
                                         {"simulation", {{"drift_ms", 0}, {"devices", devices}}}};
        {
            auto lock = layer->AcquireInitializationLock();
            extension->recall(Common::bytesFromText(settings.dump()));
            extension->recallDevices(*layer, {});
        }
        extension->Flush();
        waitFor([&] { return layer->GetUnmanagedDeviceUUIDs().size() == kAmplifiers; },
                "not every amplifier was found");
        for (const auto& id : identifiers) layer->ManageDevice(Common::deviceIdFromText(id));
        waitFor([&] { return Count(Common::DeviceStateCode::InSync) == kAmplifiers; },
                "not every amplifier came in sync");

        BRAL::BRALDeviceContext context = Context();
        for (const auto& id : identifiers) {
            auto device = layer->GetDevice(Common::deviceIdFromText(id));
            std::lock_guard lock(*device->GetLock());
            frames.push_back(
                BRAL::BRALFrame::create(context, generator, device, device->GetActiveInstance()));
        }
        // Away, changed in the project, back: every amplifier differs in one mute.
        for (const auto& id : identifiers) extension->SetDeviceOnline(id, false);
        waitFor([&] { return Count(Common::DeviceStateCode::Offline) == kAmplifiers; },
                "not every amplifier went away");
        for (const auto& id : identifiers) {
            auto device = layer->GetDevice(Common::deviceIdFromText(id));
            std::lock_guard lock(*device->GetLock());
            auto instance = std::dynamic_pointer_cast<VoskExtension::VoskDeviceInstance>(
                device->GetActiveInstance().instance);
            auto mute = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
                instance->FindByRole("Dev.Channels.0.Mute"));
            bool value = false;
            mute->GetSetting(value);
            mute->SetSetting(!value);
        }
        for (const auto& id : identifiers) extension->SetDeviceOnline(id, true);
        waitFor([&] { return Count(Common::DeviceStateCode::OutOfSync) == kAmplifiers; },
                "not every amplifier came back out of sync");
    }

    ~OutOfSyncProject() {
        frames.clear();
        extension->shutdown();
        subscriptions.RemoveAllSubscriptions();
    }

    BRAL::BRALDeviceContext Context() {
        BRAL::BRALDeviceContext context;
        context.subscriptions = &subscriptions;
        context.devices = layer.get();
        return context;
    }

    int Count(Common::DeviceStateCode state) {
        int count = 0;
        for (const auto& id : identifiers) {
            if (layer->GetDevice(Common::deviceIdFromText(id))->GetState() == state) ++count;
        }
        return count;
    }

    std::vector<std::string> identifiers;
    Common::ZeltoSubscriptionManager subscriptions{
        [this](const boost::uuids::uuid& uuid) { return layer->GetDevice(uuid); }};
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer =
        std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<VoskExtension::VoskExtension> extension =
        std::make_shared<VoskExtension::VoskExtension>();
    std::shared_ptr<BRAL::BRALPermMapSeqIDGenerator> generator =
        std::make_shared<BRAL::BRALPermMapSeqIDGenerator>(1);
    std::vector<std::shared_ptr<BRAL::BRALFrame>> frames;
};

void BM_CompareProject(benchmark::State& state) {
    static OutOfSyncProject project;
    const auto context = project.Context();
    std::size_t rowCount = 0;
    for (auto _ : state) {
        nlohmann::json rows;
        for (std::size_t i = 0; i < project.frames.size(); ++i) {
            const auto comparison = BRAL::createComparisonFrame(
                context, project.generator, Common::deviceIdFromText(project.identifiers[i]));
            if (comparison) BRAL::compareFrames(rows, *project.frames[i], *comparison);
        }
        rowCount = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    if (rowCount != kAmplifiers) state.SkipWithError("every amplifier should give one row");
    state.counters["frames"] = kAmplifiers;
    state.counters["rows"] = static_cast<double>(rowCount);
}
BENCHMARK(BM_CompareProject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
