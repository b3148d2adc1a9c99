#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "IJSONObject.hpp"
#include "data/Bytes.hpp"
#include "device/DeviceInstanceEntry.hpp"

namespace Common {

class IDeviceInstance;

// The state of a device as derived from its instances (the device manager turns it into the
// public device state).
enum class DeviceStateCode : std::uint8_t {
    // The active instance is not ready.
    NotReady = 0,
    // The active instance has no hardware behind it.
    Virtual = 1,
    // The active instance is offline.
    Offline = 2,
    // The active instance is ready and no incoming instance is.
    InSync = 3,
    // An incoming instance (or else the active one) is incompatible.
    Incompatible = 4,
    // An incoming instance is ready beside the active one.
    OutOfSync = 5,
};

// One amplifier as the service knows it: its UUID, type, and the list of its instances. Every
// operation except GetUUID, GetTypeID and GetLock holds the device lock while it runs.
class IDevice : public IJSONObject {
  public:
    class DeviceException : public std::runtime_error {
      public:
        explicit DeviceException(const std::string& message) : std::runtime_error(message) {}
    };

    class DeviceInstanceNotFoundException : public DeviceException {
      public:
        DeviceInstanceNotFoundException() : DeviceException("Device instance not found.") {}
    };

    virtual boost::uuids::uuid GetUUID() const = 0;
    virtual std::string GetTypeID() const = 0;
    // The device lock, shared with every entry and locked instance of the device.
    virtual std::shared_ptr<std::recursive_mutex> GetLock() const = 0;

    // Creates an instance through the device's factory and lists it with the classification.
    virtual DeviceInstanceEntry CreateInstance(InstanceClassification classification,
                                               std::int64_t creationTime) = 0;
    virtual DeviceStateCode GetState() = 0;
    // Removing the active instance raises; an instance that is not listed is ignored.
    virtual void RemoveInstance(const std::shared_ptr<IDeviceInstance>& instance) = 0;
    virtual void RemoveInstance(const boost::uuids::uuid& instanceId) = 0;
    // Keeps only the active entry.
    virtual void ResetToActiveInstance() = 0;
    virtual bool HasInstance(const IDeviceInstance& instance) = 0;
    // Lookups raise DeviceInstanceNotFoundException when no entry matches.
    virtual DeviceInstanceEntry GetInstance(const std::shared_ptr<IDeviceInstance>& instance) = 0;
    virtual DeviceInstanceEntry GetInstance(const boost::uuids::uuid& instanceId) = 0;
    virtual DeviceInstanceEntry GetInstance(const IDeviceInstance& instance) = 0;
    virtual std::vector<DeviceInstanceEntry> GetInstances(
        InstanceClassification classification) = 0;
    virtual std::vector<DeviceInstanceEntry> GetInstances() = 0;
    // Raises std::runtime_error when the device has no active entry.
    virtual DeviceInstanceEntry GetActiveInstance() = 0;
    // The first incoming entry whose instance is ready.
    virtual DeviceInstanceEntry GetReadyIncomingInstance() = 0;
    // Makes the instance the active one; the previously active instance is removed.
    virtual void ActivateInstance(const std::shared_ptr<IDeviceInstance>& instance) = 0;
    virtual void ActivateInstance(const boost::uuids::uuid& instanceId) = 0;
    virtual void ClassifyInstance(const std::shared_ptr<IDeviceInstance>& instance,
                                  InstanceClassification classification) = 0;
    virtual void ClassifyInstance(const boost::uuids::uuid& instanceId,
                                  InstanceClassification classification) = 0;
    // Lets the instance update itself and draws the consequences for an incoming instance:
    // activation when it became ready and fits, removal when it went away.
    virtual void UpdateInstance(const std::shared_ptr<IDeviceInstance>& instance,
                                bool unmanaged) = 0;
    // The device as a store block (compact JSON) and back.
    virtual Bytes Store() = 0;
    virtual void Recall(const Bytes& data) = 0;
    ~IDevice() override = default;
};

}  // namespace Common
