/*
 * Events that tell handlers which device was found or lost, changed, or switched its active
 * instance. They share the device id through a common base, and GetName tells the kinds apart by
 * the constants below. They hold copies of ids and no device pointer, so an event can outlive its
 * device, and a handler has to look up the device's present state itself.
 */
#pragma once

#include <boost/uuid/uuid.hpp>

#include "system/IEvent.hpp"

namespace Common {

inline constexpr const char* kDeviceDiscoveryEventName = "DeviceManager.DeviceDiscovery";
inline constexpr const char* kDeviceUpdateEventName = "DeviceManager.DeviceUpdate";
inline constexpr const char* kDeviceInstanceActivationEventName =
    "DeviceManager.DeviceInstanceActivation";

// An event of the device manager about one device.
class IDeviceManagerEvent : public IEvent {
  public:
    // Enough for a handler that needs just the device, whatever the kind of event.
    virtual boost::uuids::uuid GetDeviceUUID() = 0;
};

// A device was found (or created as a virtual device) or lost.
class DeviceManagerDeviceDiscoveryEvent : public IDeviceManagerEvent {
  public:
    // Discovery and loss share one event name, so a handler must read the flag: true for found,
    // false for lost.
    DeviceManagerDeviceDiscoveryEvent(const boost::uuids::uuid& device, bool found)
        : device_(device), found_(found) {}
    std::string GetName() override { return kDeviceDiscoveryEventName; }
    boost::uuids::uuid GetDeviceUUID() override { return device_; }
    virtual bool GetFound() { return found_; }

  private:
    boost::uuids::uuid device_;
    bool found_;
};

// A device's state or management changed.
class DeviceManagerDeviceUpdateEvent : public IDeviceManagerEvent {
  public:
    // Carries no detail of what changed.
    explicit DeviceManagerDeviceUpdateEvent(const boost::uuids::uuid& device) : device_(device) {}
    std::string GetName() override { return kDeviceUpdateEventName; }
    boost::uuids::uuid GetDeviceUUID() override { return device_; }

  private:
    boost::uuids::uuid device_;
};

// Another instance of a device became its active instance.
class DeviceManagerDeviceInstanceActivationEvent : public IDeviceManagerEvent {
  public:
    // All three ids have the same type, so swapped arguments still compile: the device comes
    // first, then the new active instance, then the one it replaced.
    DeviceManagerDeviceInstanceActivationEvent(const boost::uuids::uuid& device,
                                               const boost::uuids::uuid& activeInstance,
                                               const boost::uuids::uuid& previousInstance)
        : device_(device), active_(activeInstance), previous_(previousInstance) {}
    std::string GetName() override { return kDeviceInstanceActivationEventName; }
    boost::uuids::uuid GetDeviceUUID() override { return device_; }
    virtual boost::uuids::uuid GetActiveInstanceUUID() { return active_; }
    virtual boost::uuids::uuid GetPreviousInstanceUUID() { return previous_; }

  private:
    boost::uuids::uuid device_;
    boost::uuids::uuid active_;
    boost::uuids::uuid previous_;
};

}  // namespace Common
