/*
 * Tells subscriptions and published events apart by what they concern. Code that holds just the
 * base reference reads GetType first; for a device-manager identifier GetEventKind then names the
 * concrete class, whose getters give the UUIDs that narrow it down. The concrete classes keep
 * copies of their constructor arguments, so an identifier may outlive the values it was built
 * from.
 */
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <optional>

#include "OcaTypes.hpp"

namespace Common {

// What a subscription is for: a device instance's OCA event (type 1) or a device-manager event
// (type 2, with its kind).
class ISubscriptionIdentifier {
  public:
    // Apart from a dynamic_cast, this number is all the base offers to tell the families apart, so
    // a further family needs a number of its own.
    static constexpr std::int32_t kDeviceInstanceEvent = 1;
    static constexpr std::int32_t kDeviceManagerEvent = 2;

    virtual ~ISubscriptionIdentifier() = default;
    virtual std::int32_t GetType() const = 0;
};

class DeviceInstanceEventSubscriptionIdentifier : public ISubscriptionIdentifier {
  public:
    DeviceInstanceEventSubscriptionIdentifier(const boost::uuids::uuid& device,
                                              const boost::uuids::uuid& instance,
                                              const OCAModel::OcaEvent& event)
        : device_(device), instance_(instance), event_(event) {}
    std::int32_t GetType() const override { return kDeviceInstanceEvent; }
    const boost::uuids::uuid& GetDeviceUUID() const { return device_; }
    const boost::uuids::uuid& GetInstanceUUID() const { return instance_; }
    const OCAModel::OcaEvent& GetEvent() const { return event_; }

  private:
    boost::uuids::uuid device_;
    boost::uuids::uuid instance_;
    OCAModel::OcaEvent event_;
};

class DeviceManagerEventSubscriptionIdentifier : public ISubscriptionIdentifier {
  public:
    // Kinds are numbered separately from types: kDiscovery equals kDeviceInstanceEvent, and
    // kUpdate equals kDeviceManagerEvent. A kind therefore has a meaning only once GetType has
    // returned kDeviceManagerEvent.
    static constexpr std::int32_t kDiscovery = 1;
    static constexpr std::int32_t kUpdate = 2;
    static constexpr std::int32_t kInstanceActivation = 3;

    std::int32_t GetType() const override { return kDeviceManagerEvent; }
    virtual std::int32_t GetEventKind() const = 0;
};

class DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier
    : public DeviceManagerEventSubscriptionIdentifier {
  public:
    std::int32_t GetEventKind() const override { return kDiscovery; }
};

class DeviceManagerDeviceUpdateEventSubscriptionIdentifier
    : public DeviceManagerEventSubscriptionIdentifier {
  public:
    explicit DeviceManagerDeviceUpdateEventSubscriptionIdentifier(const boost::uuids::uuid& device)
        : device_(device) {}
    std::int32_t GetEventKind() const override { return kUpdate; }
    const boost::uuids::uuid& GetDeviceUUID() const { return device_; }

  private:
    boost::uuids::uuid device_;
};

// The instance activations of every device, or of one device.
class DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier
    : public DeviceManagerEventSubscriptionIdentifier {
  public:
    DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier() = default;
    explicit DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(
        const boost::uuids::uuid& device)
        : device_(device) {}
    std::int32_t GetEventKind() const override { return kInstanceActivation; }
    // Empty after default construction, which stands for every device, so test it before
    // dereferencing. A nil UUID passed to the other constructor still counts as one device.
    const std::optional<boost::uuids::uuid>& GetDeviceUUID() const { return device_; }

  private:
    std::optional<boost::uuids::uuid> device_;
};

}  // namespace Common
