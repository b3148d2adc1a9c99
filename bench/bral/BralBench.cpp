#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Logger.hpp"
#include "SimulatedFleet.hpp"
#include "configuration/BremXMLProjectDataProvider.hpp"
#include "model/BRALPermMapSeqIDGenerator.hpp"
#include "objects/BRALFrame.hpp"
#include "objects/IBRALChannel.hpp"

namespace {

constexpr const char* kIdentifier = "bench-amp";
constexpr const char* kModel = "VRA 7H99";  // 8 channels, every feature

// One simulated amplifier, managed, as the service would have it.
class Amplifier : public Bench::SimulatedFleet {
  public:
    Amplifier() {
        Logger::setLogLevel(Logger::LogLevel::Warning);
        Start(Bench::fleetSettings({kIdentifier}, kModel, 0));
        Bench::waitUntil([&] { return Unmanaged() > 0; }, "no device", std::chrono::seconds(10),
                         std::chrono::milliseconds(5));
        layer->ManageDevice(Common::deviceIdFromText(kIdentifier));
        device = Device(kIdentifier);
        std::lock_guard lock(*device->GetLock());
        active = device->GetActiveInstance();
    }

    std::shared_ptr<BRAL::BRALFrame> Frame() {
        BRAL::BRALDeviceContext context;
        context.subscriptions = &subscriptions;
        context.devices = layer.get();
        return BRAL::BRALFrame::create(context, generator, device, active);
    }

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

// ---- Legacy project import ----

// A project of release 1.3 with `frames` amplifiers of 8 channels each, every channel calibrated
// and with one impedance sweep of the full 148 points in the history.
std::string legacyProject(int frames) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><settings><setting>"
        "<project>Bench</project></setting></settings><frames>";
    std::string channels;
    std::string sweeps;
    std::string points;
    for (int point = 0; point < 148; ++point) {
        if (point > 0) points += ' ';
        points += std::to_string(point);
    }
    int id = 0;
    for (int frame = 0; frame < frames; ++frame) {
        char deviceId[32];
        std::snprintf(deviceId, sizeof deviceId, "%X:%X", 0xB0000 + frame, 0x100 + frame);
        std::string ids;
        for (int channel = 0; channel < 8; ++channel) {
            const std::string channelId = std::to_string(++id);
            if (channel > 0) ids += ',';
            ids += channelId;
            channels += "<channel><id>" + channelId + "</id><name>Out " + channelId +
                        "</name><attenuation>-6.0</attenuation><mute>false</mute>"
                        "<last_calibrated>2019-03-07T14:05:09</last_calibrated></channel>";
            sweeps += "<impedance_sweep><channel_id>" + channelId +
                      "</channel_id><timestamp>2019-03-07T14:05:09</timestamp>"
                      "<dc_resistance>7.5</dc_resistance><reals>" +
                      points + "</reals><imags>" + points + "</imags></impedance_sweep>";
        }
        xml += std::string("<frame><frame_type>amplifier</frame_type><device_id>") + deviceId +
               "</device_id><channels>" + ids +
               "</channels><model>11</model><model_name>VRA 7H99</model_name><name>Amp " +
               std::to_string(frame) + "</name><standby>false</standby></frame>";
    }
    return xml + "</frames><channels>" + channels + "</channels><impedance_sweeps>" + sweeps +
           "</impedance_sweeps></configuration>";
}

// Everything a recall asks of the provider; returns the bytes it handed out.
std::size_t importLegacyProject(const std::string& xml) {
    const BRAL::BremXMLProjectDataProvider provider(xml);
    std::size_t bytes = 0;
    for (const auto& name : provider.componentNames()) {
        bytes += provider.componentSettings(name).size();
    }
    for (const auto& device : provider.devices()) bytes += provider.deviceSettings(device).size();
    return bytes;
}

long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
}

// How far the resident set grows above its size before `work` at its peak, in bytes; -1 where
// the peak cannot be reset (Linux resets it when 5 is written to /proc/self/clear_refs).
template <typename Work>
double peakResidentGrowth(Work work) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS:");
    if (statusKilobytes("VmHWM:") > before + 1024) return -1;
    work();
    return (statusKilobytes("VmHWM:") - before) * 1024.0;
}

// The whole import of 200 amplifiers: construction, both component settings, the device list and
// every device settings block.
void BM_LegacyImport(benchmark::State& state) {
    const std::string xml = legacyProject(200);
    std::size_t produced = 0;
    const double growth = peakResidentGrowth([&] { produced = importLegacyProject(xml); });
    for (auto _ : state) benchmark::DoNotOptimize(importLegacyProject(xml));
    state.counters["document_MB"] = static_cast<double>(xml.size()) / 1e6;
    state.counters["produced_MB"] = static_cast<double>(produced) / 1e6;
    state.counters["peak_rss_growth_MB"] = growth < 0 ? growth : growth / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LegacyImport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
