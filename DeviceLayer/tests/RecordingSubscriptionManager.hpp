/*
 * Captures the device-manager events that code under test publishes, flattened into plain records
 * a test can compare. Publish looks at the event and at the identifier it was published under,
 * fills the fields that apply and appends the record under a mutex. Tests read the records with
 * Events, which leaves them in place, or with Take, which starts afresh.
 */
#pragma once

#include <boost/uuid/uuid.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceManagerEvents.hpp"
#include "subscriptions/ISubscriptionManager.hpp"

namespace DeviceLayerTests {

// One published device-manager event as the device layer handed it over.
struct PublishedEvent {
    std::string name;
    boost::uuids::uuid device{};
    // Stays 0 if the identifier is not a device-manager one.
    int identifierKind = 0;
    bool found = false;                     // discovery events
    boost::uuids::uuid active{};            // activation events
    boost::uuids::uuid previous{};          // activation events
    boost::uuids::uuid identifierDevice{};  // update identifiers carry the device
};

// Records what is published; subscriptions are not expected.
class RecordingSubscriptionManager : public Common::ISubscriptionManager {
  public:
    void RemoveAllSubscriptions() override {}
    void Subscribe(const Common::ISubscriptionIdentifier&,
                   std::weak_ptr<Common::IEventHandler>) override {}
    void Unsubscribe(const Common::ISubscriptionIdentifier&,
                     std::weak_ptr<Common::IEventHandler>) override {}
    void UnsubscribeAll(std::weak_ptr<Common::IEventHandler>) override {}

    void Publish(const Common::ISubscriptionIdentifier& identifier,
                 std::weak_ptr<Common::IEvent> weak) override {
        auto event = std::dynamic_pointer_cast<Common::IDeviceManagerEvent>(weak.lock());
        // Leaves no record for an event that has already expired or is not a device-manager event,
        // so a test sees such a publication as a missing entry.
        if (!event) return;
        PublishedEvent record;
        record.name = event->GetName();
        record.device = event->GetDeviceUUID();
        // The identifier and the event are examined independently of each other. Fields of kinds
        // that do not apply keep their defaults, and an event published under the wrong identifier
        // shows as a record whose parts disagree.
        if (const auto* kind =
                dynamic_cast<const Common::DeviceManagerEventSubscriptionIdentifier*>(
                    &identifier)) {
            record.identifierKind = kind->GetEventKind();
        }
        if (const auto* update =
                dynamic_cast<const Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier*>(
                    &identifier)) {
            record.identifierDevice = update->GetDeviceUUID();
        }
        if (auto discovery =
                std::dynamic_pointer_cast<Common::DeviceManagerDeviceDiscoveryEvent>(event)) {
            record.found = discovery->GetFound();
        }
        if (auto activation =
                std::dynamic_pointer_cast<Common::DeviceManagerDeviceInstanceActivationEvent>(
                    event)) {
            record.active = activation->GetActiveInstanceUUID();
            record.previous = activation->GetPreviousInstanceUUID();
        }
        // Locked just for the append; the record is built from locals before that.
        std::lock_guard lock(mutex_);
        events_.push_back(record);
    }

    std::vector<PublishedEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Empties the record and returns what it held, in one locked step: an event published
    // meanwhile lands either in this result or in the next one, never in both or neither.
    std::vector<PublishedEvent> Take() {
        std::lock_guard lock(mutex_);
        auto events = std::move(events_);
        // A moved-from vector is valid but has no guaranteed content, so it is cleared explicitly.
        events_.clear();
        return events;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<PublishedEvent> events_;
};

}  // namespace DeviceLayerTests
