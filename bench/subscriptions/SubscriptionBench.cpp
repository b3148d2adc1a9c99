/*
 * Measures how the time of one Publish call depends on the number of subscribed handlers: 1, 10 or
 * 100. Each run builds its own manager, subscribes that many counting handlers to one device's
 * update identifier, and publishes the same event object in every iteration. The handlers' counts
 * are then summed and reported as deliveries per second.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "device/DeviceManagerEvents.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "subscriptions/ZeltoSubscriptionManager.hpp"

namespace {

class CountingHandler : public Common::IEventHandler {
  public:
    void handle(std::weak_ptr<Common::IEvent> event) override {
        // An event that has expired by the time it arrives is not counted, so the publisher has to
        // keep its own reference to it meanwhile.
        if (event.lock()) handled.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> handled{0};
};

// One device update event published to N subscribed handlers.
void BM_PublishUpdateEvent(benchmark::State& state) {
    Common::ZeltoSubscriptionManager manager(
        [](const boost::uuids::uuid&) -> std::shared_ptr<Common::IDevice> {
            throw std::runtime_error("no devices");
        });
    const auto device = Common::deviceIdFromText("bench-amp");
    const Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier identifier(device);
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (long i = 0; i < state.range(0); ++i) {
        handlers.push_back(std::make_shared<CountingHandler>());
        manager.Subscribe(identifier, handlers.back());
    }
    auto event = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(device);
    for (auto _ : state) manager.Publish(identifier, event);
    long delivered = 0;
    for (const auto& handler : handlers) delivered += handler->handled;
    state.counters["deliveries/s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PublishUpdateEvent)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
