/*
 * Measures the device layer on fake devices: the way of invalidated instances through the update
 * queue and the worker threads, the queue alone, and two getters of a device. In the worker
 * benchmark the main thread pushes handles into the queue, the workers apply them and report to a
 * counting handler, and the count releases the main thread for the next round. The queue benchmark
 * pushes and pops on one thread. The getters are timed on a device recalled from stored JSON.
 */
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "Device.hpp"
#include "DeviceInstanceHandle.hpp"
#include "DeviceInstanceUpdateWorker.hpp"
#include "FakeDeviceInstance.hpp"
#include "FakeDeviceManager.hpp"
#include "TemporaryHome.hpp"
#include "UniqueDeviceInstanceUpdateQueue.hpp"

namespace {

using Common::InstanceClassification;
using DeviceLayer::Device;
using DeviceLayer::DeviceInstanceHandle;
using DeviceLayer::DeviceInstanceUpdateWorker;
using DeviceLayer::UniqueDeviceInstanceUpdateQueue;
using DeviceLayerTests::FakeDeviceInstanceFactory;
using DeviceLayerTests::FakeDeviceManager;

// Counts processed updates; the benchmark waits until a target count is reached.
class CountingHandler : public DeviceLayer::IDeviceStateChangeHandler {
  public:
    // Runs on the worker threads, so the mutex guards both the count and the target. The count is
    // never reset.
    void OnDeviceStateChanged(const std::weak_ptr<Common::IDevice>&, const boost::uuids::uuid&,
                              Common::DeviceStateCode, const boost::uuids::uuid&,
                              Common::DeviceStateCode) override {
        std::lock_guard guard(mutex_);
        // While a new round is being pushed, the target is still that of the round before, so
        // updates may notify early; this does no harm, as the waiter tests the count itself.
        if (++count_ >= target_) reached_.notify_all();
    }

    // The target is a total since construction, not a number per round: with 100 devices the
    // rounds wait for 100, 200, 300. Setting it under the lock means the last update cannot slip
    // by unnoticed, and a target already reached returns at once.
    void WaitFor(std::uint64_t target) {
        std::unique_lock lock(mutex_);
        target_ = target;
        reached_.wait(lock, [&] { return count_ >= target_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::uint64_t count_ = 0;
    std::uint64_t target_ = 0;
};

// Invalidates every one of `range(0)` managed devices once per iteration and waits until the
// ten worker threads have applied all the updates. The instances' Update does nothing.
void BM_WorkerInvalidations(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    auto factory = std::make_shared<FakeDeviceInstanceFactory>("amp");
    FakeDeviceManager manager;
    CountingHandler handler;
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles;
    for (std::size_t i = 0; i < devices; ++i) {
        // Each device gets its own mutex, so workers busy with different devices do not compete
        // for one device lock.
        auto device = Device::Create(factory, std::make_shared<std::recursive_mutex>(),
                                     "amp " + std::to_string(i));
        manager.Managed().AddDevice(device);
        // Handles are made once and pushed again in every round, which keeps their creation out of
        // the measurement.
        handles.push_back(std::make_shared<DeviceInstanceHandle>(
            device->GetUUID(), device->GetLock(), device->GetActiveInstance().instance));
    }
    auto queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    auto worker = DeviceInstanceUpdateWorker::Create(
        DeviceInstanceUpdateWorker::kDefaultThreadCount, manager, handler);
    worker->SetQueue(queue);
    worker->Start();

    std::uint64_t processed = 0;
    for (auto _ : state) {
        // The queue drops duplicates, so a round may start only when the one before is through: a
        // handle pushed while still queued would give one update for two pushes, and the wait
        // below would never end.
        for (const auto& handle : handles) queue->Push(handle);
        processed += devices;
        handler.WaitFor(processed);
    }
    // Stops the workers while the handler and the manager they use still exist.
    worker->Stop();
    state.SetItemsProcessed(static_cast<std::int64_t>(processed));
}
// The updates run on other threads, whose CPU time is not in the main thread's figure, so
// wall-clock time is reported.
BENCHMARK(BM_WorkerInvalidations)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

// Queues `range(0)` handles of different devices and takes them out again, without a worker: the
// share of the queue's duplicate check in the invalidation figures above.
void BM_QueuePushDistinct(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    auto factory = std::make_shared<FakeDeviceInstanceFactory>("amp");
    // Keeps the devices alive during the run, since there is no manager here to add them to.
    std::vector<std::shared_ptr<Device>> owners;
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles;
    for (std::size_t i = 0; i < devices; ++i) {
        auto device = Device::Create(factory, std::make_shared<std::recursive_mutex>(),
                                     "amp " + std::to_string(i));
        handles.push_back(std::make_shared<DeviceInstanceHandle>(
            device->GetUUID(), device->GetLock(), device->GetActiveInstance().instance));
        owners.push_back(std::move(device));
    }
    UniqueDeviceInstanceUpdateQueue queue;
    for (auto _ : state) {
        for (const auto& handle : handles) queue.Push(handle);
        // An empty result ends the loop. Emptying the queue lets the next round's pushes all be
        // accepted again instead of being dropped as duplicates.
        while (queue.Pop()) {
        }
    }
    // One item is a push together with its pop.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * devices));
}
BENCHMARK(BM_QueuePushDistinct)->Arg(1)->Arg(100)->Arg(1000);

// A device with an active, an incoming and an unclassified instance.
std::shared_ptr<Device> deviceWithThreeInstances(
    const std::shared_ptr<FakeDeviceInstanceFactory>& factory) {
    auto device = Device::Create(factory, std::make_shared<std::recursive_mutex>());
    nlohmann::json instances = nlohmann::json::array();
    const std::pair<int, const char*> entries[] = {
        {1, "11111111-2222-4333-8444-555555555555"},
        {0, "66666666-7777-4888-9999-aaaaaaaaaaaa"},
        {2, "bbbbbbbb-cccc-4ddd-aeee-ffffffffffff"},
    };
    for (const auto& [classification, id] : entries) {
        instances.push_back({{"Classification", classification},
                             {"Descriptor", {{"CreationDateTime", 1700000000}}},
                             {"Instance", ""},
                             {"InstanceID", id}});
    }
    const nlohmann::json stored = {{"DeviceID", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0"},
                                   {"TypeID", "amp"},
                                   {"Instances", instances}};
    // Recall fills the device from its stored form, and the check after it stops the benchmark if
    // not all three entries arrive, so the getters are not timed on a smaller device.
    device->Recall(Common::bytesFromText(stored.dump()));
    if (device->GetInstances().size() != 3) throw std::logic_error("expected three instances");
    return device;
}

void BM_DeviceGetState(benchmark::State& state) {
    auto factory = std::make_shared<FakeDeviceInstanceFactory>("amp");
    const auto device = deviceWithThreeInstances(factory);
    for (auto _ : state) benchmark::DoNotOptimize(device->GetState());
}
BENCHMARK(BM_DeviceGetState);

// Uses the same three-instance device as the state benchmark, so the two figures can be compared.
void BM_DeviceGetActiveInstance(benchmark::State& state) {
    auto factory = std::make_shared<FakeDeviceInstanceFactory>("amp");
    const auto device = deviceWithThreeInstances(factory);
    for (auto _ : state) benchmark::DoNotOptimize(device->GetActiveInstance());
}
BENCHMARK(BM_DeviceGetActiveInstance);

}  // namespace

// The worker logs at trace level; as in the service, only debug and above are written, to a log
// file in a temporary home.
int main(int argc, char** argv) {
    // No release function is needed, as the benchmarks keep their devices in locals that are gone
    // before the log closes.
    return Bench::runWithTemporaryHome(argc, argv, "bench-devicelayer");
}
