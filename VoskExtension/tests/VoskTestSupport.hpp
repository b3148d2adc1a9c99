#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AmplifierInstance.hpp"
#include "DeviceLayerImpl.hpp"
#include "OCAModel.hpp"
#include "VoskExtension.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "subscriptions/ZeltoSubscriptionManager.hpp"

namespace VoskTests {

// Waits up to ten seconds for `condition`; whether it came true. A condition that throws (say,
// because the device it asks about has not been discovered yet) is not true yet.
inline bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto holds = [&condition] {
        try {
            return condition();
        } catch (const std::exception&) {
            return false;
        }
    };
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One OCA property change as a subscriber saw it.
struct SeenEvent {
    boost::uuids::uuid device;
    OCAModel::OcaONo emitter = 0;
    OCAModel::OcaPropertyID property;
    OCAModel::OcaDynamicValue value;
    std::thread::id thread;
};

// Records the device instance events delivered to it.
class EventRecorder : public Common::IEventHandler {
  public:
    void handle(std::weak_ptr<Common::IEvent> event) override {
        auto locked = event.lock();
        auto instanceEvent = std::dynamic_pointer_cast<Common::IDeviceInstanceEvent>(locked);
        if (!instanceEvent) return;
        auto data = std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(
            instanceEvent->GetEventData().lock());
        if (!data) return;
        std::lock_guard lock(mutex_);
        events_.push_back({instanceEvent->GetDeviceUUID(), data->EmitterONo, data->PropertyID,
                           data->PropertyValue, std::this_thread::get_id()});
    }
    std::vector<SeenEvent> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The values of the events of one emitter, in delivery order, as type T.
    template <class T>
    std::vector<T> Values(OCAModel::OcaONo emitter) {
        std::vector<T> values;
        for (const auto& event : Events()) {
            if (event.emitter != emitter) continue;
            if (const T* value = boost::any_cast<T>(&event.value)) values.push_back(*value);
        }
        return values;
    }

  private:
    std::mutex mutex_;
    std::vector<SeenEvent> events_;
};

// The extension driven through the real device layer and subscription manager.
class VoskFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        extension->shutdown();
        subscriptions.RemoveAllSubscriptions();
    }

    // Brings the extension up as the service does at start-up.
    void Start(const std::string& settings) {
        {
            auto lock = layer->AcquireInitializationLock();
            extension->recall(Common::bytesFromText(settings));
            extension->recallDevices(*layer, {});
        }
        extension->Flush();
    }

    static boost::uuids::uuid Id(const std::string& identifier) {
        return Common::deviceIdFromText(identifier);
    }

    std::vector<boost::uuids::uuid> Unmanaged() { return layer->GetUnmanagedDeviceUUIDs(); }

    Common::DeviceStateCode State(const std::string& identifier) {
        return layer->GetDevice(Id(identifier))->GetState();
    }

    // The active instance of the device, as ours.
    std::shared_ptr<SimulatedAmp::AmplifierInstance> Active(const std::string& identifier) {
        auto device = layer->GetDevice(Id(identifier));
        std::lock_guard lock(*device->GetLock());
        return std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
            device->GetActiveInstance().instance);
    }

    template <class T>
    std::shared_ptr<T> Object(const std::string& identifier, const std::string& role) {
        auto object = std::dynamic_pointer_cast<T>(Active(identifier)->FindByRole(role));
        EXPECT_NE(object, nullptr) << role;
        return object;
    }

    // Subscribes `recorder` to the property changes of an object of the device's active instance.
    void Subscribe(const std::string& identifier, OCAModel::OcaONo emitter,
                   const std::shared_ptr<EventRecorder>& recorder) {
        auto device = layer->GetDevice(Id(identifier));
        boost::uuids::uuid instance;
        {
            std::lock_guard lock(*device->GetLock());
            instance = device->GetActiveInstance().instanceId;
        }
        subscriptions.Subscribe(
            Common::DeviceInstanceEventSubscriptionIdentifier(
                Id(identifier), instance, {emitter, OCAModel::OcaPropertyChangedEventID()}),
            recorder);
    }

    // Declared in the order they depend on each other; the extension goes first.
    Common::ZeltoSubscriptionManager subscriptions{
        [this](const boost::uuids::uuid& uuid) { return layer->GetDevice(uuid); }};
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer =
        std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<VoskExtension::VoskExtension> extension =
        std::make_shared<VoskExtension::VoskExtension>();
};

// The fleet present without "simulation" settings.
inline const std::vector<std::pair<std::string, std::string>>& defaultDevices() {
    static const std::vector<std::pair<std::string, std::string>> devices{
        {"vosk-sim-0001", "TX 6:9S"},
        {"vosk-sim-0002", "TX 6:9S"},
        {"vosk-sim-0003", "VRA 3H99"},
        {"vosk-sim-0004", "VRA 7H99"}};
    return devices;
}

}  // namespace VoskTests
