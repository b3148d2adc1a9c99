#pragma once

#include <boost/uuid/uuid.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "device/IDevice.hpp"

namespace DeviceLayer {

// Devices by UUID, in the unsigned byte order of their UUIDs. Safe to call from any thread; its
// mutex is a leaf lock, so callers may hold the device layer lock or a device lock.
class IDeviceRepository {
  public:
    class DeviceNotFoundException : public std::runtime_error {
      public:
        DeviceNotFoundException() : std::runtime_error("Device not found.") {}
    };

    // Called for each device in ForEachDevice; returning false stops the iteration.
    using DeviceCallback = std::function<bool(const std::shared_ptr<Common::IDevice>&)>;

    virtual ~IDeviceRepository() = default;
    virtual void Initialize() = 0;
    virtual void Clear() = 0;
    // Raises DeviceNotFoundException when there is no entry.
    virtual std::shared_ptr<Common::IDevice> GetDevice(const boost::uuids::uuid& uuid) = 0;
    // Empty when there is no entry.
    virtual std::weak_ptr<Common::IDevice> FindDeviceReference(const boost::uuids::uuid& uuid) = 0;
    // The mutex that belongs to the UUID's entry for as long as the entry exists, whichever
    // device it holds; null when there is no entry.
    virtual std::shared_ptr<std::mutex> GetEntryMutex(const boost::uuids::uuid& uuid) = 0;
    virtual std::vector<boost::uuids::uuid> GetDeviceUUIDs() = 0;
    // Calls back, in entry order, for the devices present when the call began; the repository
    // is not locked while the callback runs.
    virtual void ForEachDevice(const DeviceCallback& callback) = 0;
    // Stores the device under its UUID, replacing the device of an existing entry. A null device
    // raises DeviceNotFoundException.
    virtual void AddDevice(const std::shared_ptr<Common::IDevice>& device) = 0;
    virtual void RemoveDevice(const boost::uuids::uuid& uuid) = 0;
};

}  // namespace DeviceLayer
