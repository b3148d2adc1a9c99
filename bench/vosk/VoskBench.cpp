#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AmplifierInstance.hpp"
#include "OCAModel.hpp"
#include "SimulatedFleet.hpp"
#include "TemporaryHome.hpp"
#include "device/DeviceInstanceEvent.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFleetSize = 200;
constexpr const char* kModel = "VRA 7H99";
constexpr int kChannels = 8;
// The two attenuations the write benchmark alternates between, well inside the actuator's range.
constexpr float kGainA = -6.0f;
constexpr float kGainB = -12.0f;

// ---------------------------------------------------------------------------------------------
// Process figures.

// Resident set size of the process, from /proc/self/statm (second field, in pages).
std::uint64_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) throw std::runtime_error("cannot open /proc/self/statm");
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    if (read != 2) throw std::runtime_error("cannot read /proc/self/statm");
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Bytes the allocator has handed out and not yet got back, over all arenas.
std::uint64_t heapBytesInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// User plus system CPU time of all threads of the process.
std::chrono::microseconds processCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto time = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

using Bench::waitFor;

// ---------------------------------------------------------------------------------------------
// The fleet.

// The identifier of amplifier `index`.
std::string identifierOf(std::size_t index) {
    char text[32];
    std::snprintf(text, sizeof text, "bench-amp-%04zu", index + 1);
    return text;
}

// The attenuation of one channel of one amplifier, and the value it was last set to.
struct Attenuation {
    boost::uuids::uuid device;
    boost::uuids::uuid instance;
    std::shared_ptr<Common::IDevice> owner;
    std::shared_ptr<OCAModel::IOcaGain> gain;
    float value = 0.0f;
};

// The extension with a fleet of `size` amplifiers of kModel; job, soft reset and drift timing stay
// at their defaults.
class Fleet : public Bench::SimulatedFleet {
  public:
    explicit Fleet(std::size_t size) : size_(size) {
        for (std::size_t i = 0; i < size; ++i) {
            identifiers_.push_back(identifierOf(i));
            ids_.push_back(Common::deviceIdFromText(identifiers_.back()));
        }
    }

    void Start() { SimulatedFleet::Start(Bench::fleetSettings(identifiers_, kModel)); }

    bool AllDiscovered() { return Unmanaged() == size_; }

    // Every amplifier's instance has been updated from its hardware.
    bool AllInSync() {
        for (const auto& id : ids_) {
            if (layer->GetDevice(id)->GetState() != Common::DeviceStateCode::InSync) return false;
        }
        return true;
    }

    // The attenuations of every channel of every amplifier, device by device.
    std::vector<Attenuation> Attenuations() {
        std::vector<Attenuation> result;
        for (const auto& id : ids_) {
            auto device = layer->GetDevice(id);
            std::lock_guard lock(*device->GetLock());
            const auto active = device->GetActiveInstance();
            auto instance =
                std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(active.instance);
            if (!instance) throw std::runtime_error("an amplifier has no vosk instance");
            for (int channel = 0; channel < kChannels; ++channel) {
                const std::string role = "Dev.Channels." + std::to_string(channel) + ".Attenuation";
                auto gain =
                    std::dynamic_pointer_cast<OCAModel::IOcaGain>(instance->FindByRole(role));
                if (!gain) throw std::runtime_error("no gain object for " + role);
                float value = 0.0f, min = 0.0f, max = 0.0f;
                gain->GetGain(value, min, max);
                result.push_back({id, active.instanceId, device, std::move(gain), value});
            }
        }
        return result;
    }

  private:
    std::size_t size_;
    std::vector<std::string> identifiers_;
    std::vector<boost::uuids::uuid> ids_;
};

constexpr auto kBringUpTimeout = std::chrono::seconds(60);

// The fleet the steady-state benchmarks share: brought up once, on first use, and settled;
// released by main before the process ends.
std::unique_ptr<Fleet>& sharedFleetSlot() {
    static std::unique_ptr<Fleet> fleet;
    return fleet;
}

Fleet& sharedFleet() {
    auto& slot = sharedFleetSlot();
    if (!slot) {
        auto fleet = std::make_unique<Fleet>(kFleetSize);
        fleet->Start();
        if (!waitFor([&] { return fleet->AllDiscovered() && fleet->AllInSync(); }, kBringUpTimeout,
                     std::chrono::milliseconds(10))) {
            throw std::runtime_error("the fleet did not come up");
        }
        fleet->extension->Flush();
        // Let the device layer's update workers run dry before anything is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        slot = std::move(fleet);
    }
    return *slot;
}

// Counts the property-changed events of device instances delivered to it.
class EventCounter : public Common::IEventHandler {
  public:
    void handle(std::weak_ptr<Common::IEvent> event) override {
        auto instanceEvent = std::dynamic_pointer_cast<Common::IDeviceInstanceEvent>(event.lock());
        if (!instanceEvent) return;
        if (!std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(
                instanceEvent->GetEventData().lock())) {
            return;
        }
        count_.fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> count_{0};
};

// ---------------------------------------------------------------------------------------------
// Benchmarks.

// A fresh fleet of 200 amplifiers from the recall of the settings until every amplifier has been
// discovered (the reported time) and its instance has been updated from the hardware. The growth
// of the resident set and of the heap in use over the whole bring-up is reported in total and
// per amplifier; it includes the fixed cost of the device layer and of the extension's thread.
void BM_FleetBringUp(benchmark::State& state) {
    for (auto _ : state) {
        // Give memory freed by an earlier run back to the system so it does not hide the growth.
        ::malloc_trim(0);
        const auto rssBefore = residentBytes();
        const auto heapBefore = heapBytesInUse();

        const auto start = Clock::now();
        auto fleet = std::make_unique<Fleet>(kFleetSize);
        fleet->Start();
        if (!waitFor([&] { return fleet->AllDiscovered(); }, kBringUpTimeout)) {
            state.SkipWithError("not every amplifier was discovered");
            break;
        }
        const auto discovered = Clock::now();
        if (!waitFor([&] { return fleet->AllInSync(); }, kBringUpTimeout)) {
            state.SkipWithError("not every amplifier came in sync");
            break;
        }
        const auto inSync = Clock::now();
        fleet->extension->Flush();

        const auto rssGrowth =
            static_cast<double>(residentBytes()) - static_cast<double>(rssBefore);
        const auto heapGrowth =
            static_cast<double>(heapBytesInUse()) - static_cast<double>(heapBefore);
        state.SetIterationTime(std::chrono::duration<double>(discovered - start).count());
        state.counters["discovery_ms"] = milliseconds(discovered - start);
        state.counters["in_sync_ms"] = milliseconds(inSync - start);
        state.counters["rss_bytes"] = rssGrowth;
        state.counters["rss_bytes_per_amp"] = rssGrowth / kFleetSize;
        state.counters["heap_bytes"] = heapGrowth;
        state.counters["heap_bytes_per_amp"] = heapGrowth / kFleetSize;

        fleet.reset();
    }
}
BENCHMARK(BM_FleetBringUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The fleet up, with nobody asking anything: the CPU time of the whole process over a wall-clock
// window of three seconds, as a percentage of one core. The sensor drift runs at its default
// interval throughout.
void BM_FleetIdleCpu(benchmark::State& state) {
    sharedFleet();
    constexpr auto kWindow = std::chrono::seconds(3);
    for (auto _ : state) {
        const auto cpuBefore = processCpuTime();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const auto wall = Clock::now() - start;
        const auto cpu = processCpuTime() - cpuBefore;
        state.SetIterationTime(std::chrono::duration<double>(wall).count());
        state.counters["cpu_ms"] = std::chrono::duration<double, std::milli>(cpu).count();
        state.counters["cpu_percent"] = 100.0 * std::chrono::duration<double>(cpu).count() /
                                        std::chrono::duration<double>(wall).count();
    }
}
BENCHMARK(BM_FleetIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Attenuation writes with their events delivered. One handler is subscribed to the attenuation
// of every channel of every amplifier; an iteration writes each of them once, device by device,
// under the device's lock, each time to the other of two values so that every write changes the
// value, and ends when the handler has received the event of every write.
void BM_AttenuationWrites(benchmark::State& state) {
    Fleet& fleet = sharedFleet();
    auto targets = fleet.Attenuations();
    auto counter = std::make_shared<EventCounter>();
    const auto identifier = [](const Attenuation& target) {
        return Common::DeviceInstanceEventSubscriptionIdentifier(
            target.device, target.instance,
            {target.gain->GetObjectNumber(), OCAModel::OcaPropertyChangedEventID()});
    };
    for (const auto& target : targets) fleet.subscriptions.Subscribe(identifier(target), counter);

    std::uint64_t written = 0;
    for (auto _ : state) {
        bool refused = false;
        for (auto& target : targets) {
            const float next = target.value == kGainA ? kGainB : kGainA;
            std::lock_guard lock(*target.owner->GetLock());
            if (target.gain->SetGain(next) != OCAModel::OcaStatusOK) {
                refused = true;
                break;
            }
            target.value = next;
            ++written;
        }
        if (refused) {
            state.SkipWithError("an attenuation write was refused");
            break;
        }
        // The events are delivered on the extension's thread; wait until it has worked through
        // them, then (should one still be on its way) until the count is complete.
        fleet.extension->Flush();
        if (!waitFor([&] { return counter->Count() >= written; }, std::chrono::seconds(10),
                     std::chrono::milliseconds(1))) {
            state.SkipWithError("not every write came back as an event");
            break;
        }
    }

    for (const auto& target : targets) fleet.subscriptions.Unsubscribe(identifier(target), counter);
    state.SetItemsProcessed(static_cast<std::int64_t>(written));
    state.counters["writes"] = static_cast<double>(written);
    state.counters["events"] = static_cast<double>(counter->Count());
    state.counters["objects"] = static_cast<double>(targets.size());
}
BENCHMARK(BM_AttenuationWrites)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The extension and the device layer log; as in the service, debug and above are written, to a
// log file in a temporary home.
int main(int argc, char** argv) {
    return Bench::runWithTemporaryHome(argc, argv, "bench-vosk", [] { sharedFleetSlot().reset(); });
}
