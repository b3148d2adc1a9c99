// The out-of-sync comparison of a whole project: 200 managed 8-channel amplifiers, each back on
// the network with one channel muted differently from the project, compared frame by frame as
// the "sync" request does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AmplifierInstance.hpp"
#include "IOcaActuators.hpp"
#include "Logger.hpp"
#include "SimulatedFleet.hpp"
#include "model/BRALOutOfSyncComparison.hpp"
#include "model/BRALPermMapSeqIDGenerator.hpp"
#include "objects/BRALFrame.hpp"

namespace {

constexpr int kAmplifiers = 200;
constexpr const char* kModel = "VRA 7H99";  // 8 channels, every feature

using Bench::waitUntil;

// The constructor does the whole setup and leaves every amplifier in state OutOfSync. Entry i of
// identifiers and entry i of frames belong to the same amplifier.
class OutOfSyncProject : public Bench::SimulatedFleet {
  public:
    OutOfSyncProject() {
        Logger::setLogLevel(Logger::LogLevel::Warning);
        for (int i = 0; i < kAmplifiers; ++i)
            identifiers.push_back("sync-amp-" + std::to_string(i));
        Start(Bench::fleetSettings(identifiers, kModel, 0));
        // All 200 amplifiers have to be listed before the loop below manages them by identifier; a
        // wait that fails throws out of the constructor.
        waitUntil([&] { return Unmanaged() == kAmplifiers; }, "not every amplifier was found");
        for (const auto& id : identifiers) layer->ManageDevice(Common::deviceIdFromText(id));
        waitUntil([&] { return Count(Common::DeviceStateCode::InSync) == kAmplifiers; },
                  "not every amplifier came in sync");

        BRAL::BRALDeviceContext context = Context();
        for (const auto& id : identifiers) {
            auto device = Device(id);
            std::lock_guard lock(*device->GetLock());
            // The frames are taken while the amplifiers are in sync and are reused in every
            // iteration as the project's side of the comparison.
            frames.push_back(
                BRAL::BRALFrame::create(context, generator, device, device->GetActiveInstance()));
        }
        // Away, changed in the project, back: every amplifier differs in one mute.
        for (const auto& id : identifiers) extension->SetDeviceOnline(id, false);
        // The mutes may change only once every amplifier is offline, so that the new value stays
        // in the project and the amplifier returns with its old one.
        waitUntil([&] { return Count(Common::DeviceStateCode::Offline) == kAmplifiers; },
                  "not every amplifier went away");
        for (const auto& id : identifiers) {
            auto device = Device(id);
            std::lock_guard lock(*device->GetLock());
            auto instance = std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
                device->GetActiveInstance().instance);
            auto mute = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
                instance->FindByRole("Dev.Channels.0.Mute"));
            bool value = false;
            mute->GetSetting(value);
            // Inverting the value read, not writing a fixed one, guarantees a difference whatever
            // the mute was.
            mute->SetSetting(!value);
        }
        for (const auto& id : identifiers) extension->SetDeviceOnline(id, true);
        waitUntil([&] { return Count(Common::DeviceStateCode::OutOfSync) == kAmplifiers; },
                  "not every amplifier came back out of sync");
    }

    // The context holds plain pointers to members of this fleet, so it is usable only while the
    // fleet lives.
    BRAL::BRALDeviceContext Context() {
        BRAL::BRALDeviceContext context;
        context.subscriptions = &subscriptions;
        context.devices = layer.get();
        return context;
    }

    int Count(Common::DeviceStateCode state) {
        int count = 0;
        for (const auto& id : identifiers) {
            if (Device(id)->GetState() == state) ++count;
        }
        return count;
    }

    std::vector<std::string> identifiers;
    std::shared_ptr<BRAL::BRALPermMapSeqIDGenerator> generator =
        std::make_shared<BRAL::BRALPermMapSeqIDGenerator>(1);
    // Members of this class are destroyed before the base destructor runs, so this vector lets go
    // of its frames before the extension shuts down.
    std::vector<std::shared_ptr<BRAL::BRALFrame>> frames;
};

void BM_CompareProject(benchmark::State& state) {
    // The library may call this function several times to settle the iteration count; a static
    // project is set up once, outside the timed loop.
    static OutOfSyncProject project;
    const auto context = project.Context();
    std::size_t rowCount = 0;
    for (auto _ : state) {
        // Starts as JSON null, whose size is 0, so a round without differences counts as 0 rows.
        nlohmann::json rows;
        for (std::size_t i = 0; i < project.frames.size(); ++i) {
            // The comparison frame is built anew each time, so building it is part of the measured
            // time.
            const auto comparison = BRAL::createComparisonFrame(
                context, project.generator, Common::deviceIdFromText(project.identifiers[i]));
            if (comparison) BRAL::compareFrames(rows, *project.frames[i], *comparison);
        }
        rowCount = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    // Checks the last iteration: 200 amplifiers with one changed mute each have to give 200 rows.
    if (rowCount != kAmplifiers) state.SkipWithError("every amplifier should give one row");
    state.counters["frames"] = kAmplifiers;
    state.counters["rows"] = static_cast<double>(rowCount);
}
BENCHMARK(BM_CompareProject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
