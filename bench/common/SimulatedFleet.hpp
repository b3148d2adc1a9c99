#pragma once

// The extension "vosk" with a fleet of simulated amplifiers, driven through the real device layer
// and subscription manager as the service drives them: what the benchmarks of the adaptation
// layer and of the extension bring their amplifiers up with.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceLayerImpl.hpp"
#include "VoskExtension.hpp"
#include "data/Bytes.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "subscriptions/ZeltoSubscriptionManager.hpp"

namespace Bench {

// Polls `condition` until it holds or `timeout` passed; whether it held. A condition that throws
// (a device not discovered yet) does not hold yet.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto holds = [&condition] {
        try {
            return condition();
        } catch (const std::exception&) {
            return false;
        }
    };
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// As waitFor, but a condition that does not come true ends the benchmark with `what`.
inline void waitUntil(const std::function<bool()>& condition, const char* what,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    if (!waitFor(condition, timeout, poll)) throw std::runtime_error(what);
}

// Settings of the extension with one amplifier of `model` per identifier on the loopback
// network; `driftMs` sets the sensors' drift interval (0 stops it), else it stays at its default
// as the job and soft reset timing do.
inline std::string fleetSettings(const std::vector<std::string>& identifiers,
                                 const std::string& model,
                                 std::optional<int> driftMs = std::nullopt) {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& identifier : identifiers) {
        devices.push_back({{"identifier", identifier}, {"model", model}});
    }
    nlohmann::json simulation = {{"devices", devices}};
    if (driftMs) simulation["drift_ms"] = *driftMs;
    return nlohmann::json{{"network", "127.0.0.1"}, {"simulation", simulation}}.dump();
}

// The extension, the device layer and the subscription manager, as the service wires them.
class SimulatedFleet {
  public:
    SimulatedFleet() = default;
    // The extension calls into the device layer from its own thread: it stops first.
    ~SimulatedFleet() {
        extension->shutdown();
        subscriptions.RemoveAllSubscriptions();
    }

    SimulatedFleet(const SimulatedFleet&) = delete;
    SimulatedFleet& operator=(const SimulatedFleet&) = delete;

    // Recalls the settings and the (empty) device list as the service does at start-up.
    void Start(const std::string& settings) {
        {
            auto lock = layer->AcquireInitializationLock();
            extension->recall(Common::bytesFromText(settings));
            extension->recallDevices(*layer, {});
        }
        extension->Flush();
    }

    // How many devices the layer lists as found and not managed.
    std::size_t Unmanaged() { return layer->GetUnmanagedDeviceUUIDs().size(); }

    std::shared_ptr<Common::IDevice> Device(const std::string& identifier) {
        return layer->GetDevice(Common::deviceIdFromText(identifier));
    }

    // Declared in the order they depend on each other.
    Common::ZeltoSubscriptionManager subscriptions{
        [this](const boost::uuids::uuid& uuid) { return layer->GetDevice(uuid); }};
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer =
        std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<VoskExtension::VoskExtension> extension =
        std::make_shared<VoskExtension::VoskExtension>();
};

}  // namespace Bench
